/*
 * Answers the Dart side's requests by translating between message records and the app registry.
 * Each operation checks its thread, does its work and calls `result` before returning, so no reply
 * is left pending. Options go in through ToAppOptions and come back through FromAppOptions;
 * ResponseFor builds the reply record for both initializeApp and initializeCore, so an app is
 * described the same way in either. Register connects a plugin to the messenger before requests
 * can reach it.
 */
#include "nimbus_core_windows/nimbus_core_plugin.h"

#include <optional>
#include <utility>
#include <vector>

#include "nimbus/app/app.h"
#include "nimbus/app/app_registry.h"
#include "nimbus/app/library_registry.h"

namespace nimbus_core_windows {
namespace {

// Texts cross between the Dart side and the app model as NUL-terminated
// texts, so everything from the first NUL on is dropped.
std::string CutAtNul(const std::string& text) { return std::string(text.c_str()); }

// Cuts before testing for emptiness, so a text that starts with a NUL counts as absent, while
// "ab", NUL, "c" gives "ab".
std::optional<std::string> NonEmpty(const std::string& text) {
  std::string cut = CutAtNul(text);
  if (cut.empty()) return std::nullopt;
  return cut;
}

// The message tells the Dart developer what to fix: the three required
// options, and where they may come from instead.
std::string MissingOptionsMessage(const std::string& app_name) {
  // The name is inserted as given, so initializeApp passes it already cut.
  return "Cannot initialize Nimbus app '" + app_name +
         "': App ID, API key and Project ID are required, and they were not found in "
         "the options given nor in the configuration file (nimbus-services-desktop.json "
         "or nimbus-services.json in the working directory).";
}

}  // namespace

void NimbusCorePlugin::Register(flutter::BinaryMessenger* messenger, const HandOver& hand_over) {
  Register(messenger, hand_over, nimbus::FileSystem::Default());
}

void NimbusCorePlugin::Register(flutter::BinaryMessenger* messenger, const HandOver& hand_over,
                                nimbus::FileSystem& file_system) {
  auto plugin = std::make_unique<NimbusCorePlugin>(file_system);
  // The handlers receive a raw pointer, which stays valid when ownership moves below because the
  // object itself does not move. Both installs must precede `hand_over`: after the std::move,
  // `plugin` is null.
  NimbusCoreHostApi::InstallHandlers(messenger, plugin.get());
  NimbusAppHostApi::InstallHandlers(messenger, plugin.get());
  hand_over(std::move(plugin));
  nimbus::SetLibraryVersion(kLibraryName, kLibraryVersion);
}

nimbus::AppOptions NimbusCorePlugin::ToAppOptions(const PigeonNimbusOptions& request) {
  nimbus::AppOptions options;
  options.api_key = CutAtNul(request.api_key());
  options.app_id = CutAtNul(request.app_id());
  options.messaging_sender_id = CutAtNul(request.messaging_sender_id());
  options.project_id = CutAtNul(request.project_id());
  // These tests ask for presence, not content: a present empty text is assigned, while an absent
  // one leaves the default of AppOptions in place.
  if (request.database_url()) options.database_url = CutAtNul(*request.database_url());
  if (request.storage_bucket()) options.storage_bucket = CutAtNul(*request.storage_bucket());
  if (request.tracking_id()) options.tracking_id = CutAtNul(*request.tracking_id());
  return options;
}

PigeonNimbusOptions NimbusCorePlugin::FromAppOptions(const nimbus::AppOptions& options) {
  PigeonNimbusOptions message(CutAtNul(options.api_key), CutAtNul(options.app_id),
                              CutAtNul(options.messaging_sender_id),
                              CutAtNul(options.project_id));
  // Emptiness stands for absence on this side, so a `database_url` of "" passed through
  // ToAppOptions and then this function comes back absent. The required texts above are sent even
  // when empty.
  message.set_database_url(NonEmpty(options.database_url));
  message.set_storage_bucket(NonEmpty(options.storage_bucket));
  return message;
}

PigeonInitializeResponse NimbusCorePlugin::ResponseFor(const nimbus::App& app) {
  // Reads the name and options from the app itself and not from a request, so the reply shows what
  // the app holds.
  return PigeonInitializeResponse(CutAtNul(app.name()), FromAppOptions(app.options()));
}

void NimbusCorePlugin::initializeApp(const std::string& app_name,
                                     const PigeonNimbusOptions& initialize_app_request,
                                     ReplyWith<PigeonInitializeResponse> result) {
  KINLY_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
  // Cut once and used for both creation and the error text, so the two agree: "a", NUL, "b"
  // becomes "a" in each.
  const std::string name = CutAtNul(app_name);
  nimbus::App* app = nimbus::App::Create(ToAppOptions(initialize_app_request), name, file_system_);
  // A null app is reported as missing options. The early return keeps the null pointer from being
  // dereferenced below and prevents a second reply.
  if (app == nullptr) {
    result(FlutterError(kInvalidOptionsCode, MissingOptionsMessage(name)));
    return;
  }
  result(ResponseFor(*app));
}

void NimbusCorePlugin::initializeCore(ReplyWith<flutter::EncodableList> result) {
  KINLY_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
  // With no apps registered the loop adds nothing and the reply is an empty list, not an error.
  const std::vector<nimbus::App*> apps = nimbus::ListApps();
  flutter::EncodableList list;
  list.reserve(apps.size());
  for (const nimbus::App* app : apps) {
    // Each record is wrapped as a custom value, whereas the options inside it are encoded as a
    // plain list.
    list.emplace_back(flutter::CustomEncodableValue(ResponseFor(*app)));
  }
  result(std::move(list));
}

void NimbusCorePlugin::optionsFromResource(ReplyWith<PigeonNimbusOptions> result) {
  KINLY_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
  // Consults neither the registry nor the file system, so the answer does not depend on which apps
  // exist.
  result(FlutterError(kOptionsFromResourceUnsupportedCode,
                      "This platform keeps no Nimbus options among its resources; pass the "
                      "options to initializeApp instead."));
}

void NimbusCorePlugin::setAutomaticDataCollectionEnabled(const std::string& app_name,
                                                         bool /*enabled*/, ReplyDone result) {
  KINLY_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
  // The setting has no effect on this platform; an unknown name is not an error.
  nimbus::LookupApp(CutAtNul(app_name));
  result(std::nullopt);
}

// Follows the same path as setAutomaticDataCollectionEnabled: the flag is ignored, and the
// lookup's outcome does not affect the reply.
void NimbusCorePlugin::setAutomaticResourceManagementEnabled(const std::string& app_name,
                                                             bool /*enabled*/,
                                                             ReplyDone result) {
  KINLY_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
  nimbus::LookupApp(CutAtNul(app_name));
  result(std::nullopt);
}

void NimbusCorePlugin::Delete(const std::string& app_name, ReplyDone result) {
  KINLY_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
  // Apps live until the process ends: the app stays registered.
  nimbus::LookupApp(CutAtNul(app_name));
  // Success here does not mean the name is free again: initializeCore still lists the app
  // afterwards.
  result(std::nullopt);
}

}  // namespace nimbus_core_windows
