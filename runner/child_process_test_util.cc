/*
 * Helpers for tests that start real processes and touch the real file system and registry.
 * RunChild sends a child's output and errors to two temporary files, waits for the child to end,
 * then reads the files back and deletes them; unlike pipes, files do not fill up and block a child
 * while the parent only waits. The directory helpers recurse over FindFirstFileW listings.
 * ScopedUserDwordValue remembers a registry value of the current user and puts it back when
 * destroyed.
 */
#include "runner/child_process_test_util.h"

#include <vector>

namespace runner_test {
namespace {

// Only a guard against a hung child; results never depend on it.
constexpr DWORD kSafetyLimitMs = 120000;

std::wstring TemporaryFileName() {
  wchar_t folder[MAX_PATH];
  wchar_t file[MAX_PATH];
  GetTempPathW(MAX_PATH, folder);
  // With 0 as the number, Windows picks a unique name and also creates an empty file under it,
  // which the caller has to replace or delete.
  GetTempFileNameW(folder, L"knl", 0, file);
  return file;
}

UniqueHandle OpenInheritableForWriting(const std::wstring& path) {
  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof(attributes);
  // Works together with the TRUE for handle inheritance that RunChild passes to CreateProcessW;
  // the child gets the handle only with both.
  attributes.bInheritHandle = TRUE;
  return UniqueHandle(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  &attributes, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

}  // namespace

ChildResult RunChild(const std::wstring& command_line, const std::wstring& working_directory) {
  ChildResult result;
  const std::wstring out_path = TemporaryFileName();
  const std::wstring err_path = TemporaryFileName();
  {
    UniqueHandle out = OpenInheritableForWriting(out_path);
    UniqueHandle err = OpenInheritableForWriting(err_path);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = out.Get();
    startup.hStdError = err.Get();
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line, so it gets a writable copy with its own
    // terminating zero.
    std::vector<wchar_t> mutable_command(command_line.begin(), command_line.end());
    mutable_command.push_back(L'\0');
    result.started =
        CreateProcessW(nullptr, mutable_command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                       working_directory.empty() ? nullptr : working_directory.c_str(), &startup,
                       &process) != FALSE;
    if (result.started) {
      UniqueHandle process_handle(process.hProcess);
      UniqueHandle thread_handle(process.hThread);
      out.Reset();
      err.Reset();
      if (WaitForSingleObject(process_handle.Get(), kSafetyLimitMs) == WAIT_OBJECT_0) {
        result.finished = true;
        GetExitCodeProcess(process_handle.Get(), &result.exit_code);
      } else {
        TerminateProcess(process_handle.Get(), 255);
        // TerminateProcess only starts the ending; this wait makes sure the child is gone before
        // its files are read and deleted.
        WaitForSingleObject(process_handle.Get(), INFINITE);
      }
    }
  }
  result.output = ReadFileBytes(out_path);
  result.errors = ReadFileBytes(err_path);
  DeleteFileW(out_path.c_str());
  DeleteFileW(err_path.c_str());
  return result;
}

std::wstring ExecutableDirectory() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    // A result equal to the buffer size means the path was cut off, so the buffer doubles, from
    // 260 to 520 characters and on, until the path and its zero fit.
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  return path.substr(0, path.find_last_of(L"\\/"));
}

std::wstring MakeTemporaryDirectory() {
  const std::wstring path = TemporaryFileName();
  // TemporaryFileName left a file under this name, and a directory cannot be created while it
  // exists.
  DeleteFileW(path.c_str());
  CreateDirectoryW(path.c_str(), nullptr);
  return path;
}

void RemoveDirectoryTree(const std::wstring& directory) {
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW((directory + L"\\*").c_str(), &entry);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = entry.cFileName;
      // Following these two would recurse into the same directory or its parent. In a do-while
      // loop, continue still evaluates the condition, so the search moves on.
      if (name == L"." || name == L"..") continue;
      const std::wstring path = directory + L"\\" + name;
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveDirectoryTree(path);
      } else {
        DeleteFileW(path.c_str());
      }
    } while (FindNextFileW(find, &entry));
    FindClose(find);
  }
  // Only an empty directory can be removed, so this comes after the contents and after the search
  // handle is closed.
  RemoveDirectoryW(directory.c_str());
}

bool CopyTree(const std::wstring& source, const std::wstring& target) {
  const DWORD attributes = GetFileAttributesW(source.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return CopyFileW(source.c_str(), target.c_str(), FALSE) != FALSE;
  }
  CreateDirectoryW(target.c_str(), nullptr);
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW((source + L"\\*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return true;
  bool ok = true;
  do {
    const std::wstring name = entry.cFileName;
    if (name == L"." || name == L"..") continue;
    ok = CopyTree(source + L"\\" + name, target + L"\\" + name);
  } while (ok && FindNextFileW(find, &entry));
  FindClose(find);
  return ok;
}

std::string ReadFileBytes(const std::wstring& path) {
  UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.IsValid()) return std::string();
  std::string contents;
  char buffer[4096];
  DWORD read = 0;
  while (ReadFile(file.Get(), buffer, sizeof(buffer), &read, nullptr) && read > 0) {
    contents.append(buffer, read);
  }
  return contents;
}

bool WriteFileBytes(const std::wstring& path, const std::string& contents) {
  UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.IsValid()) return false;
  DWORD written = 0;
  // The length is passed as 32 bits: contents of 4 GiB plus 5 bytes would write 5, and the
  // comparison with the full size then returns false.
  return WriteFile(file.Get(), contents.data(), static_cast<DWORD>(contents.size()), &written,
                   nullptr) != FALSE &&
         written == contents.size();
}

ScopedUserDwordValue::ScopedUserDwordValue(const wchar_t* key, const wchar_t* name)
    : key_(key), name_(name) {
  DWORD size = sizeof(original_);
  had_value_ = RegGetValueW(HKEY_CURRENT_USER, key_.c_str(), name_.c_str(), RRF_RT_REG_DWORD,
                            nullptr, &original_, &size) == ERROR_SUCCESS;
}

ScopedUserDwordValue::~ScopedUserDwordValue() {
  // A value that was not found at the start is deleted again, not set to zero.
  Set(had_value_ ? &original_ : nullptr);
}

bool ScopedUserDwordValue::Set(const DWORD* value) {
  if (value == nullptr) {
    const LSTATUS status = RegDeleteKeyValueW(HKEY_CURRENT_USER, key_.c_str(), name_.c_str());
    // A value that is already missing counts as deleted.
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
  }
  return RegSetKeyValueW(HKEY_CURRENT_USER, key_.c_str(), name_.c_str(), REG_DWORD, value,
                         sizeof(*value)) == ERROR_SUCCESS;
}

}  // namespace runner_test
