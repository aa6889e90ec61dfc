#include "runner/crash_handler.h"

#include <windows.h>
// After windows.h:
#include <dbghelp.h>

#include <csignal>
#include <cstdlib>
#include <cwchar>
#include <exception>
#include <iterator>
#include <memory>

#include "base/unique_handle.h"
#include "runner/app_data_folder.h"

namespace kinly {
namespace {

using WriteDumpFunction = BOOL(WINAPI*)(HANDLE process, DWORD process_id, HANDLE file,
                                        MINIDUMP_TYPE type,
                                        PMINIDUMP_EXCEPTION_INFORMATION exception,
                                        PMINIDUMP_USER_STREAM_INFORMATION user_streams,
                                        PMINIDUMP_CALLBACK_INFORMATION callback);

// Everything the handler touches is prepared by InstallCrashHandler and lives
// in static storage: no allocation once the process fails.
constexpr size_t kPathCapacity = 1024;
// "kinly-20261218T012345.678Z-4294967295.dmp" and the terminating NUL.
constexpr size_t kFileNameCapacity = 48;

WriteDumpFunction g_write_dump = nullptr;
wchar_t g_dump_path[kPathCapacity];     // folder + '\' + the file name, built at crash time
size_t g_folder_length = 0;             // of the folder + '\' in g_dump_path
wchar_t g_dump_pattern[kPathCapacity];  // folder\kinly-*.dmp, for pruning
wchar_t g_prune_path[kPathCapacity];    // folder + '\' + a dump to delete
wchar_t g_oldest_name[MAX_PATH];
bool g_dumps_ready = false;

// The C runtime and system modules whose frames a captured context is unwound
// past, so that the dump's exception address is the caller's code.
HMODULE g_runtime_modules[5];

// The thread whose failure is handled (0: none) and the code the process
// ends with.
volatile LONG g_handling_thread = 0;
volatile LONG g_first_code = 0;

// How long a failing thread waits for the dump of its own or of another
// thread's failure to be written.
constexpr DWORD kOtherDumpWaitMs = 60000;
// How long the exit hook (the log file's last lines) may take.
constexpr uint32_t kExitHookBudgetMs = 200;

// The handler thread, started at install time with a stack of its own: it
// does the work for a failing thread, which only signals and waits, so that a
// thread whose stack is used up (a stack overflow) still gets its dump.
HANDLE g_handler_thread = nullptr;
DWORD g_handler_thread_id = 0;
HANDLE g_failure_signalled = nullptr;  // auto-reset: a failure waits
EXCEPTION_POINTERS* g_failure_pointers = nullptr;
DWORD g_failure_thread_id = 0;
constexpr SIZE_T kHandlerStackBytes = 256 * 1024;

CrashExitHook g_exit_hook = nullptr;
void* g_exit_hook_data = nullptr;

// A dump is written under a name that does not match the dump pattern and
// renamed when it is complete, so a dump cut off by the end of the process
// never counts as one. Such leftovers are deleted at the next start once they
// are this old (a younger one may be another kinly.exe's dump in progress).
constexpr wchar_t kPartialSuffix[] = L".partial";
constexpr ULONGLONG kStalePartialAge100ns = 10ull * 60 * 10000000;  // ten minutes
wchar_t g_partial_path[kPathCapacity];

void AppendDecimal(wchar_t* buffer, size_t* position, unsigned value, int min_digits) {
  wchar_t digits[10];
  int count = 0;
  do {
    digits[count++] = static_cast<wchar_t>(L'0' + value % 10);
    value /= 10;
  } while (value != 0 && count < 10);
  while (count < min_digits) digits[count++] = L'0';
  while (count > 0) buffer[(*position)++] = digits[--count];
}

void AppendText(wchar_t* buffer, size_t* position, const wchar_t* text) {
  while (*text != L'\0') buffer[(*position)++] = *text++;
}

// Completes g_dump_path with "kinly-<UTC time>-<pid>.dmp".
void BuildDumpFileName() {
  SYSTEMTIME now;
  ::GetSystemTime(&now);
  size_t position = g_folder_length;
  AppendText(g_dump_path, &position, L"kinly-");
  AppendDecimal(g_dump_path, &position, now.wYear, 4);
  AppendDecimal(g_dump_path, &position, now.wMonth, 2);
  AppendDecimal(g_dump_path, &position, now.wDay, 2);
  g_dump_path[position++] = L'T';
  AppendDecimal(g_dump_path, &position, now.wHour, 2);
  AppendDecimal(g_dump_path, &position, now.wMinute, 2);
  AppendDecimal(g_dump_path, &position, now.wSecond, 2);
  g_dump_path[position++] = L'.';
  AppendDecimal(g_dump_path, &position, now.wMilliseconds, 3);
  AppendText(g_dump_path, &position, L"Z-");
  AppendDecimal(g_dump_path, &position, ::GetCurrentProcessId(), 1);
  AppendText(g_dump_path, &position, L".dmp");
  g_dump_path[position] = L'\0';
}

// Writes the dump of the failure of thread `thread_id` (which may be another
// thread than the calling one).
void WriteDump(EXCEPTION_POINTERS* pointers, DWORD thread_id) {
  BuildDumpFileName();
  const size_t length = std::wcslen(g_dump_path);
  std::wmemcpy(g_partial_path, g_dump_path, length);
  std::wmemcpy(g_partial_path + length, kPartialSuffix, std::size(kPartialSuffix));
  UniqueHandle file(::CreateFileW(g_partial_path, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.IsValid()) return;
  MINIDUMP_EXCEPTION_INFORMATION exception;
  exception.ThreadId = thread_id;
  exception.ExceptionPointers = pointers;
  exception.ClientPointers = FALSE;
  // Threads with their stacks, the module list and the exception; no heap.
  const BOOL written = g_write_dump(::GetCurrentProcess(), ::GetCurrentProcessId(), file.Get(),
                                    MiniDumpNormal, &exception, nullptr, nullptr);
  file.Reset();
  // A dump that stopped half-way cannot be read; do not let it push out a
  // good one.
  if (!written || !::MoveFileExW(g_partial_path, g_dump_path, 0)) ::DeleteFileW(g_partial_path);
}

// Dumps that could not be deleted in this pruning (held open by a viewer,
// read-only): skipped, so that the bound is kept with the others.
constexpr int kMaxUndeletable = 16;
wchar_t g_undeletable[kMaxUndeletable][MAX_PATH];
int g_undeletable_count = 0;

bool IsUndeletable(const wchar_t* name) {
  for (int i = 0; i < g_undeletable_count; ++i) {
    if (std::wcscmp(g_undeletable[i], name) == 0) return true;
  }
  return false;
}

// Deletes the oldest dumps (by last write, then by name) until at most
// kMaxCrashDumps are left, skipping those that cannot be deleted. One scan
// per deletion keeps to fixed buffers.
void PruneDumps() {
  g_undeletable_count = 0;
  for (int pass = 0; pass < 1000; ++pass) {
    WIN32_FIND_DATAW entry;
    kinly::UniqueFindHandle find(::FindFirstFileW(g_dump_pattern, &entry));
    if (!find.IsValid()) return;
    int count = 0;
    bool have_oldest = false;
    FILETIME oldest{};
    do {
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
      ++count;
      if (IsUndeletable(entry.cFileName)) continue;
      const LONG order =
          have_oldest ? ::CompareFileTime(&entry.ftLastWriteTime, &oldest) : -1;
      if (order < 0 || (order == 0 && std::wcscmp(entry.cFileName, g_oldest_name) < 0)) {
        oldest = entry.ftLastWriteTime;
        std::wcsncpy(g_oldest_name, entry.cFileName, MAX_PATH - 1);
        g_oldest_name[MAX_PATH - 1] = L'\0';
        have_oldest = true;
      }
    } while (::FindNextFileW(find.Get(), &entry));
    find.Reset();
    if (count <= kMaxCrashDumps || !have_oldest) return;
    size_t position = g_folder_length;
    if (position + std::wcslen(g_oldest_name) + 1 > kPathCapacity) return;
    AppendText(g_prune_path, &position, g_oldest_name);
    g_prune_path[position] = L'\0';
    if (!::DeleteFileW(g_prune_path)) {
      if (g_undeletable_count == kMaxUndeletable) return;
      std::wcscpy(g_undeletable[g_undeletable_count++], g_oldest_name);
    }
  }
}

// Deletes dumps of earlier processes that were cut off while being written.
// At install time, so it may allocate.
void DeleteStalePartialDumps(const std::wstring& folder) {
  WIN32_FIND_DATAW entry;
  kinly::UniqueFindHandle find(
      ::FindFirstFileW((folder + L"\\kinly-*.dmp" + kPartialSuffix).c_str(), &entry));
  if (!find.IsValid()) return;
  FILETIME now_time;
  ::GetSystemTimeAsFileTime(&now_time);
  const ULONGLONG now = (static_cast<ULONGLONG>(now_time.dwHighDateTime) << 32) |
                        now_time.dwLowDateTime;
  do {
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    const ULONGLONG written =
        (static_cast<ULONGLONG>(entry.ftLastWriteTime.dwHighDateTime) << 32) |
        entry.ftLastWriteTime.dwLowDateTime;
    if (now > written && now - written >= kStalePartialAge100ns) {
      ::DeleteFileW((folder + L"\\" + entry.cFileName).c_str());
    }
  } while (::FindNextFileW(find.Get(), &entry));
}

// Everything a failure gets before the process ends: the exit hook's last
// words (bounded), the dump, the pruning.
void RecordFailure(EXCEPTION_POINTERS* pointers, DWORD thread_id) {
  if (g_exit_hook != nullptr) g_exit_hook(g_exit_hook_data, kExitHookBudgetMs);
  if (g_dumps_ready) {
    WriteDump(pointers, thread_id);
    PruneDumps();
  }
}

// `stale_folder`: a folder whose cut-off dumps the thread deletes first (an
// owned copy), or null. That clean-up lists a folder, so it runs here rather
// than in the program's start on the platform thread.
DWORD WINAPI HandlerThread(void* stale_folder) {
  if (stale_folder != nullptr) {
    const std::unique_ptr<std::wstring> folder(static_cast<std::wstring*>(stale_folder));
    DeleteStalePartialDumps(*folder);
  }
  ::WaitForSingleObject(g_failure_signalled, INFINITE);
  RecordFailure(g_failure_pointers, g_failure_thread_id);
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(g_first_code));
  return 0;
}

// The one way out of a failure: a dump (when possible), then the end of the
// process with `pointers`' exception code.
// Runs on the failing thread, whose stack may be all but used up (a stack
// overflow): with a handler thread it only signals it and waits.
[[noreturn]] void HandleFailure(EXCEPTION_POINTERS* pointers) {
  const DWORD code = pointers->ExceptionRecord->ExceptionCode;
  const DWORD self = ::GetCurrentThreadId();
  const LONG owner = ::InterlockedCompareExchange(&g_handling_thread, static_cast<LONG>(self), 0);
  if (owner == static_cast<LONG>(self) || (owner != 0 && self == g_handler_thread_id)) {
    // A failure inside the handler: end with the first failure's code.
    ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(g_first_code));
  } else if (owner != 0) {
    // Another thread's failure is being handled; that ends the process.
    ::Sleep(kOtherDumpWaitMs);
    ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(g_first_code));
  }
  ::InterlockedExchange(&g_first_code, static_cast<LONG>(code));
  if (g_handler_thread != nullptr && self != g_handler_thread_id) {
    g_failure_pointers = pointers;
    g_failure_thread_id = self;
    ::SetEvent(g_failure_signalled);
    // The handler thread ends the process; should it never get to that, the
    // failing thread does.
    ::WaitForSingleObject(g_handler_thread, kOtherDumpWaitMs);
  } else {
    RecordFailure(pointers, self);
  }
  ::TerminateProcess(::GetCurrentProcess(), code);
  // TerminateProcess does not return for the calling process.
  for (;;) ::Sleep(INFINITE);
}

bool IsRuntimeAddress(DWORD64 address) {
  HMODULE module = nullptr;
  if (!::GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(address), &module)) {
    return false;
  }
  for (HMODULE runtime : g_runtime_modules) {
    if (runtime != nullptr && runtime == module) return true;
  }
  return false;
}

// Moves `context` to its caller's frame. False when that frame is unknown.
bool UnwindOneFrame(CONTEXT* context) {
  DWORD64 image_base = 0;
  PRUNTIME_FUNCTION function = ::RtlLookupFunctionEntry(context->Rip, &image_base, nullptr);
  if (function == nullptr) {
    // A leaf function: the return address is on top of the stack.
    context->Rip = *reinterpret_cast<const DWORD64*>(context->Rsp);
    context->Rsp += sizeof(DWORD64);
  } else {
    void* handler_data = nullptr;
    DWORD64 establisher_frame = 0;
    ::RtlVirtualUnwind(UNW_FLAG_NHANDLER, image_base, context->Rip, function, context,
                       &handler_data, &establisher_frame, nullptr);
  }
  return context->Rip != 0;
}

// A failure without an exception of its own (abort, terminate, ...): the
// calling thread's context, unwound past ReportFailure, the routing function
// that called it and the C runtime's frames, stands for the exception's.
[[noreturn]] __attribute__((noinline)) void ReportFailure(DWORD code) {
  alignas(16) CONTEXT captured;
  ::RtlCaptureContext(&captured);
  alignas(16) CONTEXT context = captured;
  constexpr int kOwnFrames = 2;
  constexpr int kMaxFrames = 32;
  bool found = false;
  for (int frame = 0; frame < kMaxFrames; ++frame) {
    if (!UnwindOneFrame(&context)) break;
    if (frame + 1 >= kOwnFrames && !IsRuntimeAddress(context.Rip)) {
      found = true;
      break;
    }
  }
  if (!found) context = captured;
  EXCEPTION_RECORD record{};
  record.ExceptionCode = code;
  record.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
  // The caller's frame holds a return address; one byte back is inside the
  // call, so the address names the calling line even when the call was the
  // function's last instruction.
  record.ExceptionAddress = reinterpret_cast<void*>(found ? context.Rip - 1 : context.Rip);
  EXCEPTION_POINTERS pointers{&record, &context};
  HandleFailure(&pointers);
}

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* pointers) { HandleFailure(pointers); }

// A stack overflow is taken first, before the frame-based handlers are
// searched: that search and the unhandled-exception filter need more stack
// than what is left after the guard page (Wine then ends the thread without
// a word). Nothing can handle it anyway: the thread has no stack to go on.
LONG WINAPI OnStackOverflow(EXCEPTION_POINTERS* pointers) {
  if (pointers->ExceptionRecord->ExceptionCode != EXCEPTION_STACK_OVERFLOW) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  HandleFailure(pointers);
}

__attribute__((noinline)) void OnAbortSignal(int) {
  // The C runtime puts back the default action before it calls the handler;
  // a second abort() on another thread must come here too, not end the
  // process while this failure's dump is written.
  std::signal(SIGABRT, &OnAbortSignal);
  ReportFailure(kCrashCodeAbort);
}

__attribute__((noinline)) void OnTerminate() { ReportFailure(kCrashCodeTerminate); }

__attribute__((noinline)) void OnPureCall() { ReportFailure(kCrashCodePureCall); }

__attribute__((noinline)) void OnInvalidParameter(const wchar_t*, const wchar_t*,
                                                  const wchar_t*, unsigned int, uintptr_t) {
  ReportFailure(kCrashCodeInvalidParameter);
}

bool CopyPath(wchar_t* target, const std::wstring& folder, const wchar_t* suffix) {
  const size_t suffix_length = std::wcslen(suffix);
  if (folder.size() + suffix_length + kFileNameCapacity > kPathCapacity) return false;
  std::wmemcpy(target, folder.data(), folder.size());
  std::wmemcpy(target + folder.size(), suffix, suffix_length + 1);
  return true;
}

}  // namespace

void SetCrashExitHook(CrashExitHook hook, void* data) {
  g_exit_hook_data = data;
  g_exit_hook = hook;
}

std::wstring PrepareCrashDumpFolder() { return PrepareAppDataFolder(L"crashes"); }

bool InstallCrashHandler(const std::wstring& dump_folder) {
  // No system error box for a failure, and abort() reports on standard error
  // instead of in a message box (msvcrt shows one for GUI programs).
  ::SetErrorMode(::GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  _set_error_mode(_OUT_TO_STDERR);
  // Room for the handler after a stack overflow on the main thread.
  ULONG guarantee = 64 * 1024;
  ::SetThreadStackGuarantee(&guarantee);

  int index = 0;
  for (const wchar_t* name :
       {L"msvcrt.dll", L"ucrtbase.dll", L"ntdll.dll", L"kernelbase.dll", L"kernel32.dll"}) {
    g_runtime_modules[index++] = ::GetModuleHandleW(name);
  }

  // Only the system's copy: a dbghelp.dll next to kinly.exe is never loaded.
  // Loaded for good; the handler needs it until the process ends.
  HMODULE dbghelp = ::LoadLibraryExW(L"dbghelp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (dbghelp != nullptr) {
    g_write_dump =
        reinterpret_cast<WriteDumpFunction>(
        reinterpret_cast<void*>(::GetProcAddress(dbghelp, "MiniDumpWriteDump")));
  }
  const bool paths_ready = !dump_folder.empty() &&
                           CopyPath(g_dump_path, dump_folder, L"\\") &&
                           CopyPath(g_prune_path, dump_folder, L"\\") &&
                           CopyPath(g_dump_pattern, dump_folder, L"\\kinly-*.dmp");
  g_folder_length = dump_folder.size() + 1;
  g_dumps_ready = paths_ready && g_write_dump != nullptr;
  // Without the handler thread a failure is handled on the failing thread,
  // as far as its stack allows.
  auto stale_folder = g_dumps_ready ? std::make_unique<std::wstring>(dump_folder) : nullptr;
  g_failure_signalled = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (g_failure_signalled != nullptr) {
    g_handler_thread = ::CreateThread(nullptr, kHandlerStackBytes, &HandlerThread,
                                      stale_folder.get(), STACK_SIZE_PARAM_IS_A_RESERVATION,
                                      &g_handler_thread_id);
  }
  if (g_handler_thread != nullptr) {
    stale_folder.release();  // the handler thread owns it now
  } else if (stale_folder != nullptr) {
    DeleteStalePartialDumps(*stale_folder);
  }

  ::SetUnhandledExceptionFilter(&OnUnhandledException);
  ::AddVectoredExceptionHandler(1, &OnStackOverflow);
  std::signal(SIGABRT, &OnAbortSignal);
  std::set_terminate(&OnTerminate);
  _set_purecall_handler(&OnPureCall);
  _set_invalid_parameter_handler(&OnInvalidParameter);
  return g_dumps_ready;
}

}  // namespace kinly
