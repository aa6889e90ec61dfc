// The host's last line of defence: when the process fails, a minidump for the
// developer, then a quick end with a telling exit code -- no dialog, no hang.
//
// `InstallCrashHandler` is called first thing in the entry point. It prepares
// everything a crash needs while the process is still sound -- the dump
// folder's path, a file name buffer, `MiniDumpWriteDump` from the system's
// dbghelp.dll -- and then routes every way a process fails to one handler:
//
//   an unhandled SEH exception (any thread)   its own exception code
//   abort() (any module: msvcrt's SIGABRT)    kCrashCodeAbort
//   std::terminate in kinly.exe's runtime     kCrashCodeTerminate
//     (GCC's pure virtual call ends there too)
//   msvcrt's pure virtual call (_purecall)    kCrashCodePureCall
//   msvcrt's invalid parameter check          kCrashCodeInvalidParameter
//
// The handler gives the exit hook (`SetCrashExitHook`: the log file's last
// lines) a bounded moment, writes
// `<folder>\kinly-<UTC yyyymmddThhmmss.mmmZ>-<pid>.dmp` (threads with their
// stacks, modules, the exception: no heap; written under a `.partial` name
// and renamed when complete, so a cut-off dump never counts), deletes the
// oldest dumps beyond `kMaxCrashDumps` (skipping any that cannot be deleted,
// such as one a viewer holds open), and ends the process with the code above
// as its exit code. Our code in the handler allocates nothing (static buffers
// only), so a damaged heap does not stop it before the system calls it makes.
//
// That work runs on a handler thread started at install time, with a stack of
// its own: the failing thread only signals it and waits, so a stack overflow
// on any thread leaves a dump. A second failure inside the handler ends the
// process at once with the first failure's code; a failure on another thread
// while the first is handled (a second abort() too) waits for that (bounded)
// and then ends the process too.
//
// Failures other than SEH exceptions have no exception context of their own:
// the handler captures the failing thread's context and unwinds it past its
// own frames and those of the system's C runtime, so the dump's exception
// address is the code that called abort() (or the C++ runtime's terminate
// path) and the stack above it is the caller's.
//
// Windows only; main thread, once, before other threads exist.

#ifndef RUNNER_CRASH_HANDLER_H_
#define RUNNER_CRASH_HANDLER_H_

#include <cstdint>
#include <string>

namespace kinly {

// Exception codes (and exit codes) of failures that are not SEH exceptions.
// STATUS_FATAL_APP_EXIT: the system's own code for an application that
// ended itself on purpose.
inline constexpr uint32_t kCrashCodeAbort = 0x40000015u;
// Application codes (customer bit set, severity error), "K" in the middle.
inline constexpr uint32_t kCrashCodeTerminate = 0xE04B0001u;
inline constexpr uint32_t kCrashCodePureCall = 0xE04B0002u;
// STATUS_INVALID_CRUNTIME_PARAMETER, as Microsoft's own C runtime reports it.
inline constexpr uint32_t kCrashCodeInvalidParameter = 0xC0000417u;

// How many dumps the crash folder keeps (the newest ones).
inline constexpr int kMaxCrashDumps = 10;

// `<LocalAppData>\kinly\crashes`, created (with `kinly`) when missing. Empty
// when the local application-data folder is unknown or the folders cannot be
// made (see app_data_folder.h).
std::wstring PrepareCrashDumpFolder();

// Called by the handler before the dump is written, once, with at most
// `budget_ms` to take. It must not wait without a limit for anything the
// failing thread may hold (a lock, the heap's lock by allocating). Set before
// the first failure; null: none.
using CrashExitHook = void (*)(void* data, uint32_t budget_ms);
void SetCrashExitHook(CrashExitHook hook, void* data);

// Installs the handler (see above), which writes its dumps into
// `dump_folder` (an existing folder; empty: no dumps, the process still ends
// with the failure's code). Returns false when dumps cannot be written (no
// folder, a path too long for the fixed buffer, or no dbghelp); the routing
// is installed either way. Call once.
bool InstallCrashHandler(const std::wstring& dump_folder);

}  // namespace kinly

#endif  // RUNNER_CRASH_HANDLER_H_
