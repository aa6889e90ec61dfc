// new_file_cost.exe FOLDER COUNT
//
// The reference for what a new app's heartbeat file costs when COUNT apps
// exist: fills the empty FOLDER with COUNT files, then creates 21 more, one
// at a time, the way the heartbeat storage creates a missing file (open
// always, append access, then close), and prints "COUNT median_us max_us" of
// those 21. On Windows the cost hardly depends on COUNT; under Wine a name
// that does not exist yet is looked for in the whole folder (without regard
// to case), so it grows with COUNT.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "base/unique_handle.h"

namespace {

bool CreateIfMissing(const std::wstring& path) {
  const kinly::UniqueHandle file(CreateFileW(
      path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  return file.IsValid();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: new_file_cost.exe FOLDER COUNT\n");
    return 2;
  }
  const std::wstring folder = argv[1];
  const long count = std::wcstol(argv[2], nullptr, 10);
  for (long i = 0; i < count; ++i) {
    if (!CreateIfMissing(folder + L"\\existing-" + std::to_wstring(i))) {
      std::fprintf(stderr, "new_file_cost: cannot create file %ld (error %lu)\n", i,
                   GetLastError());
      return 1;
    }
  }
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  constexpr int kSamples = 21;
  std::vector<long long> micros;
  for (int i = 0; i < kSamples; ++i) {
    LARGE_INTEGER start, end;
    QueryPerformanceCounter(&start);
    const bool created = CreateIfMissing(folder + L"\\new-" + std::to_wstring(i));
    QueryPerformanceCounter(&end);
    if (!created) {
      std::fprintf(stderr, "new_file_cost: cannot create a new file (error %lu)\n",
                   GetLastError());
      return 1;
    }
    micros.push_back((end.QuadPart - start.QuadPart) * 1000000 / frequency.QuadPart);
  }
  std::sort(micros.begin(), micros.end());
  std::printf("%ld %lld %lld\n", count, micros[kSamples / 2], micros.back());
  return 0;
}
