// Loading AppOptions from the text of a configuration file.

#include <memory>
#include <string>

#include "flatbuffers/flatbuffers.h"
#include "flatbuffers/idl.h"
#include "nimbus/app/app_options.h"
#include "nimbus/app/nimbus_services_generated.h"
#include "nimbus/runtime/log.h"

namespace nimbus {

// The configuration schema as text (embedded at build time from
// nimbus_services.fbs).
extern const char kNimbusServicesSchema[];

namespace {

// Limits of the buffer verification.
constexpr flatbuffers::uoffset_t kMaxVerifyDepth = 64;
constexpr flatbuffers::uoffset_t kMaxVerifyTables = 1000000;
// Below this size a buffer cannot hold a root offset and a table.
constexpr size_t kMinBufferSize = 5;

// An absent value leaves the field as it was, so a record passed in with values keeps them
// wherever the config has none.
void CopyIfPresent(const flatbuffers::String* value, std::string* field) {
  if (value != nullptr) *field = value->str();
}

// A client counts when it names an Android package.
const flatbuffers::String* ClientPackageName(const fbs::Client* client) {
  // The name sits below two optional tables; a gap at either gives null, which makes
  // CopyChosenClient pass over the entry.
  if (client == nullptr || client->client_info() == nullptr) return nullptr;
  const fbs::AndroidClientInfo* android =
      client->client_info()->android_client_info();
  return android == nullptr ? nullptr : android->package_name();
}

// Runs before CopyChosenClient, so these fields stay filled in the record even when no client is
// found and the load answers null.
bool CopyProjectInfo(const fbs::NimbusServices* root, AppOptions* options) {
  const fbs::ProjectInfo* project = root->project_info();
  if (project == nullptr) {
    LogError("'project_info' not found in Nimbus config.");
    return false;
  }
  CopyIfPresent(project->nimbus_url(), &options->database_url);
  CopyIfPresent(project->project_number(), &options->messaging_sender_id);
  CopyIfPresent(project->storage_bucket(), &options->storage_bucket);
  CopyIfPresent(project->project_id(), &options->project_id);
  return true;
}

// Takes the first client entry that has a package name and ignores later ones: with the entries
// (no package, package A, package B) the values come from A.
bool CopyChosenClient(const fbs::NimbusServices* root, AppOptions* options) {
  const fbs::Client* chosen = nullptr;
  if (root->client() != nullptr) {
    for (const fbs::Client* client : *root->client()) {
      if (ClientPackageName(client) != nullptr) {
        chosen = client;
        break;
      }
    }
  }
  if (chosen == nullptr) {
    LogError(
        "'client' data (oauth client ID, API key etc.) not found in Nimbus "
        "config.");
    return false;
  }
  options->package_name = ClientPackageName(chosen)->str();
  if (chosen->api_key() != nullptr) {
    for (const fbs::ApiKey* key : *chosen->api_key()) {
      // The first entry with a current_key wins; if none has one, api_key stays unchanged and the
      // load still succeeds.
      if (key->current_key() != nullptr) {
        options->api_key = key->current_key()->str();
        break;
      }
    }
  }
  // client_info() needs no null check here: ClientPackageName went through it to reach a non-null
  // name.
  CopyIfPresent(chosen->client_info()->mobilesdk_app_id(), &options->app_id);
  const fbs::Services* services = chosen->services();
  if (services != nullptr && services->analytics_service() != nullptr &&
      services->analytics_service()->analytics_property() != nullptr) {
    CopyIfPresent(
        services->analytics_service()->analytics_property()->tracking_id(),
        &options->tracking_id);
  }
  return true;
}

// The sender ID and tracking ID are not in this table, so a config without them gives no warning.
// Warnings come out in table order, which the tests match exactly.
void WarnAboutEmptyOptions(const AppOptions& options) {
  const struct {
    const std::string& value;
    const char* label;
  } kChecked[] = {
      {options.database_url, "Database URL"},
      {options.storage_bucket, "Storage bucket"},
      {options.project_id, "Project ID"},
      {options.api_key, "API key"},
      {options.app_id, "App ID"},
  };
  for (const auto& checked : kChecked) {
    if (checked.value.empty()) {
      LogWarning("%s not set in the Nimbus config.", checked.label);
    }
  }
}

}  // namespace

AppOptions* AppOptions::LoadOptionsFromJson(const std::string& json,
                                            AppOptions* options) {
  // The other overload calls back with a record of its own, so this goes one level deep. release()
  // then hands that record to the caller, who must delete it.
  if (options == nullptr) return LoadOptionsFromJson(json).release();
  flatbuffers::IDLOptions parser_options;
  // Members the schema does not know are skipped instead of failing the parse.
  parser_options.skip_unexpected_fields_in_json = true;
  flatbuffers::Parser parser(parser_options);
  // The same parser must take the schema first, since the schema tells it how to turn the JSON
  // into a binary buffer.
  if (!parser.Parse(kNimbusServicesSchema)) {
    LogError("parse_schema_ok");
    LogAssert("Failed to load Nimbus resource schema: %s.",
              parser.error_.c_str());
    return nullptr;
  }
  if (!parser.Parse(json.c_str())) {
    LogError(
        "Failed to parse Nimbus config: %s. Check the config string passed to "
        "App::CreateFromJsonConfig()",
        parser.error_.c_str());
    return nullptr;
  }
  // The buffer belongs to the parser and root points into it. The copy functions store std::string
  // copies, so the record does not depend on the parser after the return.
  const uint8_t* buffer = parser.builder_.GetBufferPointer();
  const size_t size = parser.builder_.GetSize();
  flatbuffers::Verifier verifier(buffer, size, kMaxVerifyDepth,
                                 kMaxVerifyTables, /*check_alignment=*/true);
  if (size < kMinBufferSize || !fbs::VerifyNimbusServicesBuffer(verifier)) {
    LogError(
        "Failed to parse Nimbus config: integrity check failed. Check the "
        "config string passed to App::CreateFromJsonConfig()");
    return nullptr;
  }
  const fbs::NimbusServices* root = fbs::GetNimbusServices(buffer);
  const bool loaded =
      CopyProjectInfo(root, options) && CopyChosenClient(root, options);
  // Runs after a failed copy too, so one error may be followed by warnings; a parse or integrity
  // failure has already returned.
  WarnAboutEmptyOptions(*options);
  return loaded ? options : nullptr;
}

std::unique_ptr<AppOptions> AppOptions::LoadOptionsFromJson(
    const std::string& json) {
  auto options = std::make_unique<AppOptions>();
  if (LoadOptionsFromJson(json, options.get()) == nullptr) return nullptr;
  return options;
}

}  // namespace nimbus
