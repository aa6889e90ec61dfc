// Fuzz target: the app options loader on arbitrary configuration-file content
// (the JSON read against the embedded schema, verified and copied into the
// options). Besides memory errors (sanitizers) it checks that the loader
// answers consistently: a record it fills on success is the same record it
// gives back, a fresh record is made only on success, and an internal
// consistency check (an assert-level log line) never fires. Other log lines
// are dropped.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "nimbus/app/app_options.h"
#include "nimbus/runtime/log.h"

namespace {

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "options json fuzzer: %s\n", what);
    std::abort();
  }
}

void FailOnAssert(nimbus::LogLevel level, const char* message, void*) {
  if (level >= nimbus::kLogLevelAssert) {
    std::fprintf(stderr, "options json fuzzer: assertion: %s\n", message);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool installed = [] {
    nimbus::LogSetCallback(&FailOnAssert, nullptr);
    return true;
  }();
  (void)installed;
  const std::string json(reinterpret_cast<const char*>(data), size);

  nimbus::AppOptions options;
  nimbus::AppOptions* const loaded = nimbus::AppOptions::LoadOptionsFromJson(json, &options);
  Check(loaded == nullptr || loaded == &options, "success answers another record");

  std::unique_ptr<nimbus::AppOptions> fresh = nimbus::AppOptions::LoadOptionsFromJson(json);
  Check((fresh != nullptr) == (loaded != nullptr), "the two overloads disagree");
  if (fresh) {
    Check(fresh->api_key == options.api_key && fresh->app_id == options.app_id &&
              fresh->project_id == options.project_id &&
              fresh->database_url == options.database_url &&
              fresh->storage_bucket == options.storage_bucket &&
              fresh->messaging_sender_id == options.messaging_sender_id &&
              fresh->tracking_id == options.tracking_id &&
              fresh->package_name == options.package_name,
          "the two overloads load different options");
  }
  return 0;
}
