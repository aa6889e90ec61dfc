// NimbusCorePlugin: the Flutter plugin through which the Dart side initialises
// Nimbus. It implements both host interfaces (host_api.h) on top of the app
// model: it creates apps with the options the Dart side sends, lists the live
// apps with their options, and answers the per-app requests.
//
// The plugin keeps no state of its own (only the file system through which
// the apps it creates reach their heartbeat files); every answer comes from
// the app registry. Apps are never destroyed here: `delete` leaves the app registered.
//
// Options travel as follows (texts, app names included, are cut at their
// first NUL character in both directions):
//
//   request -> app options:  api_key, app_id, messaging_sender_id, project_id
//                            always; database_url, storage_bucket, tracking_id
//                            when present. package_name stays empty; the
//                            `extra_*` fields are not used.
//   app options -> reply:    api_key, app_id, messaging_sender_id, project_id;
//                            database_url and storage_bucket only when
//                            non-empty. tracking_id and every other optional
//                            field are sent absent.
//
// Every operation answers through its reply function exactly once, before it
// returns. The two error answers:
//
//   initializeApp, when the app cannot be created because App ID, API key or
//     Project ID is missing from the request and from the configuration file:
//     code kInvalidOptionsCode ("invalid-options").
//   optionsFromResource, always: code kOptionsFromResourceUnsupportedCode
//     ("options-from-resource-unsupported"); this platform keeps no Nimbus
//     options among its resources.
//
// Threads: the operations run on the platform thread, the thread that made the
// plugin (checked, see base/thread_checker.h). Creating an app starts heartbeat
// work on the app's own scheduler thread, which is not waited for.

#ifndef NIMBUS_CORE_WINDOWS_NIMBUS_CORE_PLUGIN_H_
#define NIMBUS_CORE_WINDOWS_NIMBUS_CORE_PLUGIN_H_

#include <functional>
#include <memory>
#include <string>

#include "base/thread_checker.h"
#include "flutter/binary_messenger.h"
#include "flutter/encodable_value.h"
#include "flutter/plugin.h"
#include "nimbus/app/app_options.h"
#include "nimbus/runtime/file_system.h"
#include "nimbus_core_windows/host_api.h"
#include "nimbus_core_windows/messages.h"

namespace nimbus {
class App;
}  // namespace nimbus

namespace nimbus_core_windows {

class NimbusCorePlugin : public flutter::Plugin,
                         public NimbusCoreHostApi,
                         public NimbusAppHostApi {
 public:
  // The bridge's entry in the user-agent string.
  static constexpr char kLibraryName[] = "nimbus-flutter-core";
  static constexpr char kLibraryVersion[] = "3.8.1";

  static constexpr char kInvalidOptionsCode[] = "invalid-options";
  static constexpr char kOptionsFromResourceUnsupportedCode[] =
      "options-from-resource-unsupported";

  // Receives the new plugin once its handlers are installed; it must keep the
  // plugin alive for as long as `messenger` may deliver messages (in the host,
  // the registrar takes it).
  using HandOver = std::function<void(std::unique_ptr<NimbusCorePlugin> plugin)>;

  // Registers the bridge on `messenger`: makes a plugin, installs the handlers
  // of NimbusCoreHostApi and then of NimbusAppHostApi bound to it, hands it to
  // `hand_over`, and records the bridge's library version for the user-agent
  // string. `messenger` is borrowed. Platform thread only.
  static void Register(flutter::BinaryMessenger* messenger, const HandOver& hand_over);
  // As above; the apps the plugin creates reach their heartbeat files
  // through `file_system`, which must outlive them (apps live until the
  // process ends or DestroyAllApps()).
  static void Register(flutter::BinaryMessenger* messenger, const HandOver& hand_over,
                       nimbus::FileSystem& file_system);

  // The request's options as app options (see the top of this file).
  static nimbus::AppOptions ToAppOptions(const PigeonNimbusOptions& request);
  // An app's options as sent to the Dart side (see the top of this file).
  static PigeonNimbusOptions FromAppOptions(const nimbus::AppOptions& options);
  // The reply record of `app`: its name and mapped options, flag absent, no
  // extra values.
  static PigeonInitializeResponse ResponseFor(const nimbus::App& app);

  explicit NimbusCorePlugin(nimbus::FileSystem& file_system = nimbus::FileSystem::Default())
      : file_system_(file_system) {}
  ~NimbusCorePlugin() override = default;

  // NimbusCoreHostApi.
  void initializeApp(const std::string& app_name,
                     const PigeonNimbusOptions& initialize_app_request,
                     ReplyWith<PigeonInitializeResponse> result) override;
  void initializeCore(ReplyWith<flutter::EncodableList> result) override;
  void optionsFromResource(ReplyWith<PigeonNimbusOptions> result) override;

  // NimbusAppHostApi. None of them changes anything; each answers success,
  // also for a name under which no app is registered.
  void setAutomaticDataCollectionEnabled(const std::string& app_name, bool enabled,
                                         ReplyDone result) override;
  void setAutomaticResourceManagementEnabled(const std::string& app_name, bool enabled,
                                             ReplyDone result) override;
  void Delete(const std::string& app_name, ReplyDone result) override;

 private:
  nimbus::FileSystem& file_system_;
  kinly::ThreadChecker thread_checker_;
};

}  // namespace nimbus_core_windows

#endif  // NIMBUS_CORE_WINDOWS_NIMBUS_CORE_PLUGIN_H_
