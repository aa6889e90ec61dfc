// Soak of the Nimbus core bridge through its real channels: the core plugin
// registered on an in-process messenger, the real app model behind it, and a
// long stream of mixed messages (valid, malformed, truncated, oversized,
// deeply nested) over all six channels, with apps deleted and re-created
// along the way.
//
// Checks: every message is answered exactly once before its handler returns,
// every reply is the channel's envelope (kinly::soak::SoakReplyFault),
// nothing crashes, no internal assertion fires, (with --max-rss-growth) the
// resident memory at the end is within the given fraction of its value
// after the first 10,000 messages, and (with --max-heap-growth-mib) the heap
// in use at the end exceeds its value then by at most that many MiB (the
// check that also holds under a sanitizer, whose quarantine and shadow
// memory make resident memory meaningless). Resident memory is measured after
// malloc_trim, so that free heap the allocator keeps does not count; the
// untrimmed figures and the heap in use are printed beside it.
//
//   nimbus_bridge_soak [--messages N] [--seed S] [--max-rss-growth F]
//                      [--max-heap-growth-mib M]
//
// The full soak (1,000,000 messages, growth at most 0.10) runs from the
// optimised build; the test command runs a short form.

#include <malloc.h>
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KINLY_SANITIZED_ALLOCATOR 1
// The sanitizer runtime's count of the bytes its allocator has handed out
// and not taken back (declared here: gcc installs no sanitizer headers).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#define KINLY_SANITIZED_ALLOCATOR 0
#endif
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/bridge_soak_messages.h"
#include "flutter/encodable_value.h"
#include "nimbus/app/app.h"
#include "nimbus/app/app_options.h"
#include "nimbus/app/app_registry.h"
#include "nimbus/app/app_test_support.h"
#include "nimbus/runtime/log.h"
#include "nimbus_core_windows/bridge_test_support.h"
#include "nimbus_core_windows/nimbus_core_plugin.h"
#include "testing/in_process_messenger.h"

namespace {

using kinly::soak::SoakKind;
using kinly::soak::SoakMessage;
using kinly::soak::SoakMessageSource;

constexpr uint64_t kBaselineMessages = 10000;
// One app of the pool is deleted every this many messages; all apps go every
// kDestroyAllEvery messages.
constexpr uint64_t kDeleteEvery = 250;
constexpr uint64_t kDestroyAllEvery = 50000;

// Resident memory of this process in bytes.
uint64_t ResidentBytes() {
  std::FILE* file = std::fopen("/proc/self/statm", "r");
  if (file == nullptr) return 0;
  unsigned long long size = 0;
  unsigned long long resident = 0;
  const int read = std::fscanf(file, "%llu %llu", &size, &resident);
  std::fclose(file);
  if (read != 2) return 0;
  return resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

struct LogCounts {
  uint64_t errors = 0;
  uint64_t asserts = 0;
  std::string first_assert;
};

void CountLog(nimbus::LogLevel level, const char* message, void* data) {
  auto* counts = static_cast<LogCounts*>(data);
  if (level >= nimbus::kLogLevelAssert) {
    if (counts->asserts++ == 0) counts->first_assert = message;
  } else {
    ++counts->errors;
  }
}

// Resident memory once the allocator has given its free memory back to the
// system: what the process holds, without what malloc keeps for reuse (with
// messages of up to 1 MiB, glibc keeps a few MiB of freed heap that plain RSS
// counts and that comes and goes with the traffic).
uint64_t TrimmedResidentBytes() {
  malloc_trim(0);
  return ResidentBytes();
}

// Heap bytes in use (allocated and not yet freed), apart from what the
// allocator keeps for reuse. Under a sanitizer, whose allocator glibc does
// not see, its own count (freed memory it holds in quarantine is not in use).
uint64_t HeapInUseBytes() {
#if KINLY_SANITIZED_ALLOCATOR
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks + mallinfo2().hblkhd;
#endif
}

double Mib(uint64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

}  // namespace

int main(int argc, char** argv) {
  uint64_t messages = 1000000;
  uint64_t seed = 20261215;
  double max_growth = -1;
  double max_heap_growth_mib = -1;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--messages") == 0) {
      messages = std::strtoull(argv[i + 1], nullptr, 10);
    } else if (std::strcmp(argv[i], "--seed") == 0) {
      seed = std::strtoull(argv[i + 1], nullptr, 10);
    } else if (std::strcmp(argv[i], "--max-rss-growth") == 0) {
      max_growth = std::strtod(argv[i + 1], nullptr);
    } else if (std::strcmp(argv[i], "--max-heap-growth-mib") == 0) {
      max_heap_growth_mib = std::strtod(argv[i + 1], nullptr);
    } else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return 2;
    }
  }

  // Heartbeat files go to a private folder; no configuration file is found.
  nimbus::test_support::ScopedAppDataFolder folder;
  kinly::test_support::TempDir config;
  nimbus::AppOptions::SetDefaultConfigDirectory(config.utf8_with_slash());
  LogCounts log_counts;
  nimbus::LogSetLevel(nimbus::kLogLevelError);
  nimbus::LogSetCallback(&CountLog, &log_counts);

  kinly::test_support::InProcessMessenger messenger;
  std::vector<std::unique_ptr<nimbus_core_windows::NimbusCorePlugin>> plugins;
  nimbus_core_windows::NimbusCorePlugin::Register(
      &messenger, [&plugins](std::unique_ptr<nimbus_core_windows::NimbusCorePlugin> plugin) {
        plugins.push_back(std::move(plugin));
      },
      folder);

  SoakMessageSource source(seed);
  const std::vector<std::string>& names = kinly::soak::SoakAppNames();
  uint64_t by_kind[5] = {};
  uint64_t unanswered = 0;
  uint64_t answered_twice = 0;
  uint64_t bad_replies = 0;
  uint64_t deletions = 0;
  uint64_t baseline_rss = 0;
  uint64_t baseline_raw_rss = 0;
  uint64_t baseline_heap = 0;
  const auto start = std::chrono::steady_clock::now();

  for (uint64_t n = 1; n <= messages; ++n) {
    const SoakMessage message = source.Next();
    ++by_kind[static_cast<int>(message.kind)];
    const auto delivery = messenger.Deliver(message.channel, message.bytes);
    if (!delivery->handled || delivery->replies.empty()) {
      if (unanswered++ < 5) {
        std::fprintf(stderr, "message %llu on %s was not answered\n",
                     static_cast<unsigned long long>(n), message.channel.c_str());
      }
    } else if (delivery->replies.size() > 1) {
      ++answered_twice;
    } else {
      const std::string fault =
          kinly::soak::SoakReplyFault(message.channel, message.kind, delivery->replies[0]);
      if (!fault.empty() && bad_replies++ < 5) {
        std::fprintf(stderr, "message %llu on %s: %s\n", static_cast<unsigned long long>(n),
                     message.channel.c_str(), fault.c_str());
      }
    }

    // App churn through the app model (the bridge itself never deletes).
    if (n % kDestroyAllEvery == 0) {
      nimbus::DestroyAllApps();
      ++deletions;
    } else if (n % kDeleteEvery == 0) {
      if (nimbus::App* app = nimbus::LookupApp(names[source.Below(static_cast<uint32_t>(names.size()))])) {
        delete app;
        ++deletions;
      }
    }
    if (n == kBaselineMessages) {
      baseline_raw_rss = ResidentBytes();
      baseline_rss = TrimmedResidentBytes();
      baseline_heap = HeapInUseBytes();
    }
    if (n % 100000 == 0) {
      const uint64_t raw = ResidentBytes();
      std::printf("after %llu messages: resident %.1f MiB (trimmed %.1f MiB), heap in use %.1f MiB\n",
                  static_cast<unsigned long long>(n), Mib(raw), Mib(TrimmedResidentBytes()),
                  Mib(HeapInUseBytes()));
      std::fflush(stdout);
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const uint64_t final_raw_rss = ResidentBytes();
  const uint64_t final_rss = TrimmedResidentBytes();
  const uint64_t final_heap = HeapInUseBytes();
  const size_t live_apps = nimbus::ListApps().size();
  nimbus::DestroyAllApps();
  nimbus::LogSetCallback(nullptr, nullptr);
  nimbus::AppOptions::SetDefaultConfigDirectory("");

  std::printf("messages %llu (valid %llu, malformed %llu, truncated %llu, oversized %llu, "
              "nested %llu) in %.1f s\n",
              static_cast<unsigned long long>(messages),
              static_cast<unsigned long long>(by_kind[0]),
              static_cast<unsigned long long>(by_kind[1]),
              static_cast<unsigned long long>(by_kind[2]),
              static_cast<unsigned long long>(by_kind[3]),
              static_cast<unsigned long long>(by_kind[4]), seconds);
  std::printf("app deletions %llu, apps live at the end %zu, error log lines %llu\n",
              static_cast<unsigned long long>(deletions), live_apps,
              static_cast<unsigned long long>(log_counts.errors));
  std::printf("resident memory after %llu messages %.1f MiB, at the end %.1f MiB (untrimmed "
              "%.1f MiB and %.1f MiB)",
              static_cast<unsigned long long>(kBaselineMessages), Mib(baseline_rss),
              Mib(final_rss), Mib(baseline_raw_rss), Mib(final_raw_rss));
  if (baseline_rss != 0) {
    std::printf(" (%+.1f%%)", 100.0 * (static_cast<double>(final_rss) / baseline_rss - 1.0));
  }
  std::printf("\nheap in use after %llu messages %.1f MiB, at the end %.1f MiB\n",
              static_cast<unsigned long long>(kBaselineMessages), Mib(baseline_heap),
              Mib(final_heap));

  bool ok = true;
  if (unanswered != 0 || answered_twice != 0) {
    std::printf("FAILED: %llu messages unanswered, %llu answered more than once\n",
                static_cast<unsigned long long>(unanswered),
                static_cast<unsigned long long>(answered_twice));
    ok = false;
  }
  if (bad_replies != 0) {
    std::printf("FAILED: %llu replies were not the channel's envelope\n",
                static_cast<unsigned long long>(bad_replies));
    ok = false;
  }
  if (log_counts.asserts != 0) {
    std::printf("FAILED: %llu assertions, the first: %s\n",
                static_cast<unsigned long long>(log_counts.asserts),
                log_counts.first_assert.c_str());
    ok = false;
  }
  if (max_growth >= 0 && messages > kBaselineMessages && baseline_rss != 0 &&
      static_cast<double>(final_rss) > static_cast<double>(baseline_rss) * (1.0 + max_growth)) {
    std::printf("FAILED: resident memory grew by more than %.0f%%\n", 100.0 * max_growth);
    ok = false;
  }
  if (max_heap_growth_mib >= 0 && messages > kBaselineMessages &&
      Mib(final_heap) > Mib(baseline_heap) + max_heap_growth_mib) {
    std::printf("FAILED: heap in use grew by more than %.1f MiB\n", max_heap_growth_mib);
    ok = false;
  }
  std::printf("%s\n", ok ? "soak passed" : "soak FAILED");
  return ok ? 0 : 1;
}
