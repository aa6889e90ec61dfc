# Nimbus app model: options and configuration loading, library versions and the
# user agent, app initializers, the app registry, App, and the heartbeat
# storage and controller. Paths are relative to this folder.

# Generated sources: the flatc readers of the configuration file and of the
# heartbeat file, and the configuration schema as program text. They land in
# the build tree under the same relative paths as their sources, so they are
# included as "nimbus/app/...".
set(_nimbus_app_gen "${PROJECT_BINARY_DIR}/generated/nimbus/app")
if(NOT KINLY_FLATC)
  message(FATAL_ERROR "flatc not found; run scripts/setup")
endif()
add_custom_command(
  OUTPUT "${_nimbus_app_gen}/nimbus_services_generated.h"
  COMMAND "${KINLY_FLATC}" --cpp -o "${_nimbus_app_gen}"
          "${CMAKE_CURRENT_SOURCE_DIR}/nimbus_services.fbs"
  DEPENDS nimbus_services.fbs
  COMMENT "flatc nimbus_services.fbs")
add_custom_command(
  OUTPUT "${_nimbus_app_gen}/heartbeat/heartbeat_file_generated.h"
  COMMAND "${KINLY_FLATC}" --cpp -o "${_nimbus_app_gen}/heartbeat"
          "${CMAKE_CURRENT_SOURCE_DIR}/heartbeat/heartbeat_file.fbs"
  DEPENDS heartbeat/heartbeat_file.fbs
  COMMENT "flatc heartbeat_file.fbs")
add_custom_command(
  OUTPUT "${_nimbus_app_gen}/nimbus_services_schema.cc"
  COMMAND "${CMAKE_COMMAND}"
          "-DINPUT=${CMAKE_CURRENT_SOURCE_DIR}/nimbus_services.fbs"
          "-DOUTPUT=${_nimbus_app_gen}/nimbus_services_schema.cc"
          -DNAMESPACE=nimbus -DSYMBOL=kNimbusServicesSchema
          -P "${CMAKE_CURRENT_SOURCE_DIR}/embed_text.cmake"
  DEPENDS nimbus_services.fbs embed_text.cmake
  COMMENT "Embedding nimbus_services.fbs")

kinly_library(NAME nimbus_app
  SRCS
    app.cc
    app_initializer.cc
    app_options.cc
    app_options_json.cc
    app_registry.cc
    library_registry.cc
    registry_lock.cc
    heartbeat/date_provider.cc
    heartbeat/heartbeat_controller.cc
    heartbeat/heartbeat_storage.cc
    "${_nimbus_app_gen}/nimbus_services_generated.h"
    "${_nimbus_app_gen}/heartbeat/heartbeat_file_generated.h"
    "${_nimbus_app_gen}/nimbus_services_schema.cc"
  DEPS nimbus_runtime_core flatbuffers::flatbuffers)
target_include_directories(nimbus_app PUBLIC "${PROJECT_BINARY_DIR}/generated")

# Test helpers: log capture and a private application-data folder.
kinly_library(NAME nimbus_app_test_support
  SRCS app_test_support.cc
  DEPS nimbus_app nimbus_runtime_test_support kinly_test_support GTest::gtest)

set(_nimbus_app_test_deps nimbus_app nimbus_app_test_support)
kinly_test(NAME nimbus_app_library_registry_test
  SRCS library_registry_test.cc DEPS ${_nimbus_app_test_deps})
set(_nimbus_app_testdata KINLY_APP_TESTDATA="${CMAKE_CURRENT_SOURCE_DIR}/testdata")
kinly_test(NAME nimbus_app_options_test
  SRCS app_options_test.cc DEPS ${_nimbus_app_test_deps} DEFINITIONS ${_nimbus_app_testdata})
kinly_test(NAME nimbus_app_initializer_test
  SRCS app_initializer_test.cc DEPS ${_nimbus_app_test_deps})
kinly_test(NAME nimbus_app_test
  SRCS app_test.cc DEPS ${_nimbus_app_test_deps} DEFINITIONS ${_nimbus_app_testdata})
kinly_test(NAME nimbus_app_heartbeat_storage_test
  SRCS heartbeat/heartbeat_storage_test.cc heartbeat/heartbeat_storage_fault_test.cc
  DEPS ${_nimbus_app_test_deps})
kinly_test(NAME nimbus_app_heartbeat_storage_disk_full_posix_test
  SRCS heartbeat/heartbeat_storage_disk_full_posix_test.cc
  DEPS ${_nimbus_app_test_deps} POSIX_ONLY)
kinly_test(NAME nimbus_app_heartbeat_controller_test
  SRCS heartbeat/heartbeat_controller_test.cc DEPS ${_nimbus_app_test_deps})
kinly_test(NAME nimbus_app_heartbeat_local_folder_windows_test
  SRCS heartbeat/heartbeat_local_folder_windows_test.cc
  DEPS ${_nimbus_app_test_deps} WINDOWS_ONLY)
kinly_test(NAME nimbus_app_heartbeat_storage_sharing_windows_test
  SRCS heartbeat/heartbeat_storage_sharing_windows_test.cc
  DEPS ${_nimbus_app_test_deps} kinly_windows_test_support WINDOWS_ONLY)
# Tests that start a child program of their own, named to the test by a
# definition (the child's path). The kill loop: the test starts the child again
# and again and kills it while it writes heartbeats. Writers of one heartbeat
# file in two processes: the child stops in the middle of its write.
kinly_executable(NAME nimbus_heartbeat_kill_loop_child
  SRCS heartbeat/heartbeat_kill_loop_child.cc DEPS nimbus_app)
kinly_test(NAME nimbus_app_heartbeat_kill_loop_test SRCS heartbeat/heartbeat_kill_loop_test.cc
  DEPS ${_nimbus_app_test_deps} WINDOWS_DEPS kinly_windows_test_support
  NEEDS nimbus_heartbeat_kill_loop_child
  DEFINITIONS KINLY_KILL_LOOP_CHILD="$<TARGET_FILE:nimbus_heartbeat_kill_loop_child>")
kinly_executable(NAME nimbus_heartbeat_storage_writer_child
  SRCS heartbeat/heartbeat_storage_writer_child.cc DEPS nimbus_app)
kinly_test(NAME nimbus_app_heartbeat_storage_writers_test
  SRCS heartbeat/heartbeat_storage_writers_test.cc
  DEPS ${_nimbus_app_test_deps} WINDOWS_DEPS kinly_windows_test_support
  NEEDS nimbus_heartbeat_storage_writer_child
  DEFINITIONS KINLY_WRITER_CHILD="$<TARGET_FILE:nimbus_heartbeat_storage_writer_child>")
kinly_test(NAME nimbus_app_concurrency_test
  SRCS app_concurrency_test.cc DEPS ${_nimbus_app_test_deps} CONCURRENCY)
