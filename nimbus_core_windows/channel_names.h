// The names of the six message channels the Dart side calls the bridge on,
// one per operation of the two host interfaces (host_api.h). The host
// installs its handlers under these names; tests, benchmarks and the fuzzer
// send on them.

#ifndef NIMBUS_CORE_WINDOWS_CHANNEL_NAMES_H_
#define NIMBUS_CORE_WINDOWS_CHANNEL_NAMES_H_

namespace nimbus_core_windows {

// NimbusCoreHostApi
inline constexpr char kInitializeAppChannel[] =
    "dev.flutter.pigeon.NimbusCoreHostApi.initializeApp";
inline constexpr char kInitializeCoreChannel[] =
    "dev.flutter.pigeon.NimbusCoreHostApi.initializeCore";
inline constexpr char kOptionsFromResourceChannel[] =
    "dev.flutter.pigeon.NimbusCoreHostApi.optionsFromResource";

// NimbusAppHostApi
inline constexpr char kSetDataCollectionChannel[] =
    "dev.flutter.pigeon.NimbusAppHostApi.setAutomaticDataCollectionEnabled";
inline constexpr char kSetResourceManagementChannel[] =
    "dev.flutter.pigeon.NimbusAppHostApi.setAutomaticResourceManagementEnabled";
inline constexpr char kDeleteChannel[] = "dev.flutter.pigeon.NimbusAppHostApi.delete";

// All six, the core interface's first.
inline constexpr const char* kChannelNames[] = {
    kInitializeAppChannel,     kInitializeCoreChannel,        kOptionsFromResourceChannel,
    kSetDataCollectionChannel, kSetResourceManagementChannel, kDeleteChannel,
};

}  // namespace nimbus_core_windows

#endif  // NIMBUS_CORE_WINDOWS_CHANNEL_NAMES_H_
