#include "runner/crash_handler.h"

#include <windows.h>
// After windows.h:
#include <dbghelp.h>

#include <csignal>
#include <cstdlib>
#include <cwchar>
#include <exception>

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

// The thread inside the handler (0: none) and the code it ends the process with.
volatile LONG g_handling_thread = 0;
volatile LONG g_first_code = 0;

// How long a failing thread waits for another thread's dump to be written.
constexpr DWORD kOtherDumpWaitMs = 60000;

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

void WriteDump(EXCEPTION_POINTERS* pointers) {
  BuildDumpFileName();
  UniqueHandle file(::CreateFileW(g_dump_path, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.IsValid()) return;
  MINIDUMP_EXCEPTION_INFORMATION exception;
  exception.ThreadId = ::GetCurrentThreadId();
  exception.ExceptionPointers = pointers;
  exception.ClientPointers = FALSE;
  // Threads with their stacks, the module list and the exception; no heap.
  const BOOL written = g_write_dump(::GetCurrentProcess(), ::GetCurrentProcessId(), file.Get(),
                                    MiniDumpNormal, &exception, nullptr, nullptr);
  file.Reset();
  // A dump that stopped half-way cannot be read; do not let it push out a
  // good one.
  if (!written) ::DeleteFileW(g_dump_path);
}

// Deletes the oldest dumps (by last write, then by name) until at most
// kMaxCrashDumps are left. One scan per deletion keeps to fixed buffers.
void PruneDumps() {
  for (int pass = 0; pass < 1000; ++pass) {
    WIN32_FIND_DATAW entry;
    kinly::UniqueFindHandle find(::FindFirstFileW(g_dump_pattern, &entry));
    if (!find.IsValid()) return;
    int count = 0;
    FILETIME oldest{};
    do {
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
      const LONG order = count == 0 ? -1 : ::CompareFileTime(&entry.ftLastWriteTime, &oldest);
      if (order < 0 || (order == 0 && std::wcscmp(entry.cFileName, g_oldest_name) < 0)) {
        oldest = entry.ftLastWriteTime;
        std::wcsncpy(g_oldest_name, entry.cFileName, MAX_PATH - 1);
        g_oldest_name[MAX_PATH - 1] = L'\0';
      }
      ++count;
    } while (::FindNextFileW(find.Get(), &entry));
    find.Reset();
    if (count <= kMaxCrashDumps) return;
    size_t position = g_folder_length;
    if (position + std::wcslen(g_oldest_name) + 1 > kPathCapacity) return;
    AppendText(g_prune_path, &position, g_oldest_name);
    g_prune_path[position] = L'\0';
    if (!::DeleteFileW(g_prune_path)) return;
  }
}

// The one way out of a failure: a dump (when possible), then the end of the
// process with `pointers`' exception code.
[[noreturn]] void HandleFailure(EXCEPTION_POINTERS* pointers) {
  const DWORD code = pointers->ExceptionRecord->ExceptionCode;
  const LONG self = static_cast<LONG>(::GetCurrentThreadId());
  const LONG owner = ::InterlockedCompareExchange(&g_handling_thread, self, 0);
  if (owner == self) {
    // A failure inside the handler: end with the first failure's code.
    ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(g_first_code));
  } else if (owner != 0) {
    // Another thread is writing its dump and will end the process.
    ::Sleep(kOtherDumpWaitMs);
    ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(g_first_code));
  }
  ::InterlockedExchange(&g_first_code, static_cast<LONG>(code));
  if (g_dumps_ready) {
    WriteDump(pointers);
    PruneDumps();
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

__attribute__((noinline)) void OnAbortSignal(int) { ReportFailure(kCrashCodeAbort); }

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

  ::SetUnhandledExceptionFilter(&OnUnhandledException);
  std::signal(SIGABRT, &OnAbortSignal);
  std::set_terminate(&OnTerminate);
  _set_purecall_handler(&OnPureCall);
  _set_invalid_parameter_handler(&OnInvalidParameter);
  return g_dumps_ready;
}

}  // namespace kinly
