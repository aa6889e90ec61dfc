/*
 * Runs RegisterAllPlugins against a registry that logs each request, then compares the log with
 * the plugin table and with the registrations the plugin functions recorded. One test uses a
 * running engine, so real handles can be matched by name; the other has no engine, so every handle
 * is null. The registration record belongs to the process rather than to a test, so both tests
 * empty it just before calling the registrant.
 */
#include "runner/plugin_registrant.h"

#include <gtest/gtest.h>

#include "flutter/plugin_registry.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "flutter/flutter_windows.h"
#include "runner/registration_record_test_support.h"

namespace {

using kinly::test_support::RecordedRegistration;

// Records every registrar request and answers it through `answer`.
class RecordingRegistry : public flutter::PluginRegistry {
 public:
  // The engine is borrowed, not owned, and must outlive the registry. Null is a valid value and
  // makes every request answer null.
  explicit RecordingRegistry(FlutterDesktopEngineRef engine) : engine_(engine) {}

  FlutterDesktopPluginRegistrarRef GetRegistrarForPlugin(const std::string& plugin_name) override {
    FlutterDesktopPluginRegistrarRef registrar =
        engine_ != nullptr ? FlutterDesktopEngineGetPluginRegistrar(engine_, plugin_name.c_str())
                           : nullptr;
    // The vector keeps order and repeats, so a plugin requested twice shows up; the map holds only
    // the latest handle for a name.
    requests.push_back(plugin_name);
    // Stored as an integer because the record gives handles back as numbers parsed from hex.
    handles[plugin_name] = reinterpret_cast<uintptr_t>(registrar);
    return registrar;
  }

  std::vector<std::string> requests;
  std::map<std::string, uintptr_t> handles;

 private:
  FlutterDesktopEngineRef engine_;
};

std::vector<std::string> AllNames() { return kinly::test_support::RequestedRegistrarNames(); }

std::vector<std::string> RegisteredNames() { return kinly::test_support::RegisteringPluginNames(); }

// A running headless engine on the data/ folder next to the test.
class RunningEngine {
 public:
  RunningEngine() {
    FlutterDesktopEngineProperties properties{};
    properties.assets_path = L"data\\flutter_assets";
    properties.icu_data_path = L"data\\icudtl.dat";
    properties.aot_library_path = L"data\\app.so";
    engine_ = FlutterDesktopEngineCreate(&properties);
    // The engine is run only if it was created, so running() is false for either failure. The null
    // entry point selects Dart's default main.
    running_ = engine_ != nullptr && FlutterDesktopEngineRun(engine_, nullptr);
  }
  ~RunningEngine() { FlutterDesktopEngineDestroy(engine_); }
  // A copy would destroy the same engine a second time.
  RunningEngine(const RunningEngine&) = delete;
  RunningEngine& operator=(const RunningEngine&) = delete;

  FlutterDesktopEngineRef get() const { return engine_; }
  bool running() const { return running_; }

 private:
  FlutterDesktopEngineRef engine_ = nullptr;
  bool running_ = false;
};

TEST(PluginRegistrantTest, RequestsEveryRegistrarInOrderAndRegistersWithIt) {
  RunningEngine engine;
  // Without a running engine the handle checks below would say nothing about the registrant.
  ASSERT_TRUE(engine.running());
  kinly::test_support::ClearRegistrationRecord();
  RecordingRegistry registry(engine.get());

  RegisterAllPlugins(&registry);

  EXPECT_EQ(registry.requests, AllNames());
  const std::vector<RecordedRegistration> record = kinly::test_support::RegistrationRecord();
  std::vector<std::string> registered;
  for (const RecordedRegistration& registration : record) {
    registered.push_back(registration.name);
    // Each function got the registrar that was requested for its own name.
    EXPECT_NE(registration.registrar, 0u) << registration.name;
    // For a name that was never requested, the map lookup inserts 0, which cannot equal a non-null
    // handle, so that case fails too.
    EXPECT_EQ(registration.registrar, registry.handles[registration.name]) << registration.name;
  }
  EXPECT_EQ(registered, RegisteredNames());
}

TEST(PluginRegistrantTest, PassesNullRegistrarsOnUnchanged) {
  // Without an engine every request answers null; the registrant still makes
  // every request and call, and nothing crashes.
  kinly::test_support::ClearRegistrationRecord();
  RecordingRegistry registry(nullptr);

  RegisterAllPlugins(&registry);

  EXPECT_EQ(registry.requests, AllNames());
  const std::vector<RecordedRegistration> record = kinly::test_support::RegistrationRecord();
  // Stops here on a wrong count; otherwise an empty record would pass the loop without a single
  // check.
  ASSERT_EQ(record.size(), RegisteredNames().size());
  for (const RecordedRegistration& registration : record) {
    EXPECT_EQ(registration.registrar, 0u) << registration.name;
  }
}

}  // namespace
