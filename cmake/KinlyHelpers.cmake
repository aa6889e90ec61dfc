# Helper functions shared by every component, so that a component's
# CMakeLists.txt is a few declarative lines.
#
# What is built where is said by one word at the call: WINDOWS_ONLY (left out
# of the native configurations) or POSIX_ONLY (left out of the Windows one),
# for a whole component folder or for one target. What a configuration leaves
# out is listed at the end of the configure output (kinly_report_skipped).
#
#   kinly_component(folder [WINDOWS_ONLY])
#     add_subdirectory, unless the folder is Windows only and this is a native
#     configuration.
#
#   kinly_library(NAME target [SRCS ...] [WINDOWS_SRCS ...] [POSIX_SRCS ...]
#                 [DEPS ...] [WINDOWS_DEPS ...] [PRIVATE_DEPS ...] [DEFINITIONS ...]
#                 [WINDOWS_ONLY] [SHARED] [EXPORTS_ONLY_MARKED] [SPLIT_DEBUG_INFO]
#                 [BENCHMARK])
#     A static library (or a DLL with SHARED, named exactly NAME.dll).
#     WINDOWS_SRCS and WINDOWS_DEPS are used only in the Windows configuration.
#     DEFINITIONS are private compile definitions. EXPORTS_ONLY_MARKED: the
#     DLL exports only what its sources mark, nothing the static libraries
#     bring along. SPLIT_DEBUG_INFO: see kinly_split_debug_info. BENCHMARK:
#     built only by the target `benchmarks`, not by the default build.
#
#   kinly_executable(NAME target SRCS ... [DEPS ...] [DEFINITIONS ...]
#                    [WINDOWS_ONLY] [POSIX_ONLY] [WIN32_GUI] [WIDE_MAIN] [SHIP_NEXT_TO ...]
#                    [FLUTTER_DATA] [SPLIT_DEBUG_INFO] [BENCHMARK])
#     A program. WIN32_GUI: a Windows GUI program with wWinMain; WIDE_MAIN: a
#     console program with wmain (both Windows only). SHIP_NEXT_TO
#     copies the named DLL targets next to it after each build (with their
#     separate debug files); FLUTTER_DATA copies the stand-in engine's data/
#     folder there (see flutter/engine). SPLIT_DEBUG_INFO: see
#     kinly_split_debug_info. BENCHMARK: as for libraries.
#
#   kinly_split_debug_info(target)
#     For the binaries we ship (Windows only): after each link the target's
#     debug info moves to FILE.debug beside it (e.g. kinly.exe.debug), and the
#     binary keeps a .gnu_debuglink to it, by which debuggers find the symbols.
#     A binary without its debug sections is a fraction of the size and loads
#     faster; exports and imports are untouched.
#
#   kinly_test(NAME target SRCS ... [DEPS ...] [WINDOWS_DEPS ...] [DEFINITIONS ...] [WINDOWS_ONLY]
#              [POSIX_ONLY] [CONCURRENCY] [GUI] [LABELS ...] [ARGS ...]
#              [WORKING_DIRECTORY dir] [NO_GTEST_MAIN] [NEEDS ...]
#              [SHIP_NEXT_TO ...] [FLUTTER_DATA] [NOT_UNDER_TSAN reason]
#              [NOT_UNDER_TSAN_CASES Suite.Case ...])
#     A GoogleTest executable registered with CTest. In the Windows configuration it
#     runs under Wine through the per-build-tree Wine server (cmake/wine-run); GUI
#     tests get the build tree's X display. CONCURRENCY marks suites whose job
#     is to race threads (label `concurrency`). The ThreadSanitizer
#     configuration builds and runs every test, with lock-order (deadlock)
#     detection on and any report failing the test (KINLY_TSAN_OPTIONS);
#     NOT_UNDER_TSAN leaves a test out of it and says why in one line;
#     NOT_UNDER_TSAN_CASES leaves single GoogleTest cases out of it (a comment
#     at the call says why).
#     NEEDS names targets (programs it starts) built before it.
#
#   In the fuzz configuration (KINLY_FUZZERS) libraries and programs are built
#   only when a fuzz target needs them, and kinly_test builds only the fuzz
#   targets' replay tests (flag FUZZ_REPLAY, set by kinly_fuzzer in fuzz/).

set(KINLY_WARNINGS -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # The lock rules written as GUARDED_BY/REQUIRES (thread_annotations.h).
  list(APPEND KINLY_WARNINGS -Wthread-safety)
endif()
if(KINLY_WERROR)
  list(APPEND KINLY_WARNINGS -Werror)
endif()

if(KINLY_SANITIZE STREQUAL "thread")
  set(KINLY_TSAN ON)
else()
  set(KINLY_TSAN OFF)
endif()

# The run-time options of every test in the ThreadSanitizer configuration (and
# of the programs a test starts, which inherit them): lock-order inversions are
# reported like races (with the stacks of both acquisitions), the first report
# ends the process, and its exit code fails the test.
set(KINLY_TSAN_OPTIONS
    "detect_deadlocks=1 second_deadlock_stack=1 halt_on_error=1 exitcode=66 report_mutex_bugs=1")

# Notes that `what` is not built in this configuration, and why.
function(_kinly_skip what reason)
  set_property(GLOBAL APPEND PROPERTY KINLY_SKIPPED_REASONS "${reason}")
  set_property(GLOBAL APPEND PROPERTY "KINLY_SKIPPED_${reason}" "${what}")
endfunction()

# True in `out` when a call marked WINDOWS_ONLY or POSIX_ONLY (the parsed
# flags `windows_only` and `posix_only`) is left out here; notes the skip.
function(_kinly_platform_skip what windows_only posix_only out)
  set(skip FALSE)
  if(windows_only AND NOT WIN32)
    _kinly_skip("${what}" "Windows only")
    set(skip TRUE)
  elseif(posix_only AND WIN32)
    _kinly_skip("${what}" "POSIX only")
    set(skip TRUE)
  endif()
  set(${out} ${skip} PARENT_SCOPE)
endfunction()

function(kinly_component folder)
  cmake_parse_arguments(A "WINDOWS_ONLY" "" "" ${ARGN})
  file(RELATIVE_PATH path "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}/${folder}")
  _kinly_platform_skip("${path}/" "${A_WINDOWS_ONLY}" FALSE skip)
  if(NOT skip)
    add_subdirectory(${folder})
  endif()
endfunction()

# Prints what this configuration left out, one line per reason.
function(kinly_report_skipped)
  get_property(reasons GLOBAL PROPERTY KINLY_SKIPPED_REASONS)
  list(REMOVE_DUPLICATES reasons)
  foreach(reason IN LISTS reasons)
    get_property(what GLOBAL PROPERTY "KINLY_SKIPPED_${reason}")
    list(LENGTH what count)
    if(count GREATER 20)
      list(SUBLIST what 0 20 what)
      list(APPEND what "...")
    endif()
    list(JOIN what ", " what)
    message(STATUS "Not built here (${reason}), ${count}: ${what}")
  endforeach()
endfunction()

# Programs and libraries that only benchmarks use: out of the default build,
# built by the target `benchmarks`.
function(_kinly_benchmark target)
  set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL ON)
  if(NOT TARGET benchmarks)
    add_custom_target(benchmarks)
  endif()
  add_dependencies(benchmarks ${target})
endfunction()

# Warnings, the include root and the Windows API settings of every target of ours.
function(_kinly_common target scope)
  target_compile_options(${target} PRIVATE ${KINLY_WARNINGS})
  target_include_directories(${target} ${scope} "${PROJECT_SOURCE_DIR}")
  if(WIN32)
    target_compile_definitions(${target} ${scope} UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN)
  endif()
endfunction()

# The files that must sit next to a program at run time.
function(_kinly_ship target)
  cmake_parse_arguments(A "FLUTTER_DATA" "" "SHIP_NEXT_TO" ${ARGN})
  foreach(dll IN LISTS A_SHIP_NEXT_TO)
    kinly_copy_dll_next_to(${target} ${dll})
  endforeach()
  if(A_FLUTTER_DATA)
    kinly_add_flutter_data(${target})
  endif()
endfunction()

function(kinly_library)
  cmake_parse_arguments(A "WINDOWS_ONLY;SHARED;EXPORTS_ONLY_MARKED;SPLIT_DEBUG_INFO;BENCHMARK"
                        "NAME" "SRCS;WINDOWS_SRCS;POSIX_SRCS;DEPS;WINDOWS_DEPS;PRIVATE_DEPS;DEFINITIONS"
                        ${ARGN})
  _kinly_platform_skip(${A_NAME} "${A_WINDOWS_ONLY}" FALSE skip)
  if(skip)
    return()
  endif()
  set(srcs ${A_SRCS})
  if(WIN32)
    list(APPEND srcs ${A_WINDOWS_SRCS})
    list(APPEND A_DEPS ${A_WINDOWS_DEPS})
  else()
    list(APPEND srcs ${A_POSIX_SRCS})
  endif()
  if(A_SHARED)
    add_library(${A_NAME} SHARED ${srcs})
    set_target_properties(${A_NAME} PROPERTIES PREFIX "")
  else()
    add_library(${A_NAME} STATIC ${srcs})
  endif()
  if(KINLY_FUZZERS)
    set_target_properties(${A_NAME} PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
  _kinly_common(${A_NAME} PUBLIC)
  target_compile_definitions(${A_NAME} PRIVATE ${A_DEFINITIONS})
  if(A_EXPORTS_ONLY_MARKED)
    target_link_options(${A_NAME} PRIVATE -Wl,--exclude-all-symbols)
  endif()
  target_link_libraries(${A_NAME} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
  if(A_SPLIT_DEBUG_INFO)
    if(NOT A_SHARED)
      message(FATAL_ERROR "kinly_library(${A_NAME}): SPLIT_DEBUG_INFO is for DLLs (SHARED)")
    endif()
    kinly_split_debug_info(${A_NAME})
  endif()
  if(A_BENCHMARK)
    _kinly_benchmark(${A_NAME})
  endif()
endfunction()

function(kinly_executable)
  cmake_parse_arguments(A "WINDOWS_ONLY;POSIX_ONLY;WIN32_GUI;WIDE_MAIN;FLUTTER_DATA;SPLIT_DEBUG_INFO;BENCHMARK"
                        "NAME" "SRCS;DEPS;DEFINITIONS;SHIP_NEXT_TO" ${ARGN})
  _kinly_platform_skip(${A_NAME} "${A_WINDOWS_ONLY}" "${A_POSIX_ONLY}" skip)
  if(skip)
    return()
  endif()
  if(A_WIN32_GUI)
    add_executable(${A_NAME} WIN32 ${A_SRCS})
    target_link_options(${A_NAME} PRIVATE -municode)
  else()
    add_executable(${A_NAME} ${A_SRCS})
  endif()
  if(A_WIDE_MAIN)
    target_link_options(${A_NAME} PRIVATE -municode)
  endif()
  if(KINLY_FUZZERS)
    set_target_properties(${A_NAME} PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
  _kinly_common(${A_NAME} PRIVATE)
  target_compile_definitions(${A_NAME} PRIVATE ${A_DEFINITIONS})
  target_link_libraries(${A_NAME} PRIVATE ${A_DEPS})
  set(ship SHIP_NEXT_TO ${A_SHIP_NEXT_TO})
  if(A_FLUTTER_DATA)
    list(APPEND ship FLUTTER_DATA)
  endif()
  _kinly_ship(${A_NAME} ${ship})
  if(A_SPLIT_DEBUG_INFO)
    kinly_split_debug_info(${A_NAME})
  endif()
  if(A_BENCHMARK)
    _kinly_benchmark(${A_NAME})
  endif()
endfunction()

function(kinly_test)
  cmake_parse_arguments(A "WINDOWS_ONLY;POSIX_ONLY;CONCURRENCY;GUI;NO_GTEST_MAIN;FUZZ_REPLAY;FLUTTER_DATA"
                        "NAME;WORKING_DIRECTORY;NOT_UNDER_TSAN"
                        "SRCS;DEPS;WINDOWS_DEPS;LABELS;ARGS;DEFINITIONS;NEEDS;SHIP_NEXT_TO;NOT_UNDER_TSAN_CASES"
                        ${ARGN})
  _kinly_platform_skip(${A_NAME} "${A_WINDOWS_ONLY}" "${A_POSIX_ONLY}" skip)
  if(skip)
    return()
  endif()
  if(KINLY_TSAN AND A_NOT_UNDER_TSAN)
    _kinly_skip(${A_NAME} "ThreadSanitizer: ${A_NOT_UNDER_TSAN}")
    return()
  endif()
  if(KINLY_FUZZERS AND NOT A_FUZZ_REPLAY)
    _kinly_skip(${A_NAME} "the fuzz configuration builds only the corpus replays")
    return()
  endif()
  if(WIN32)
    list(APPEND A_DEPS ${A_WINDOWS_DEPS})
  endif()
  add_executable(${A_NAME} ${A_SRCS})
  _kinly_common(${A_NAME} PRIVATE)
  target_compile_definitions(${A_NAME} PRIVATE ${A_DEFINITIONS})
  if(A_NO_GTEST_MAIN)
    target_link_libraries(${A_NAME} PRIVATE ${A_DEPS})
  else()
    target_link_libraries(${A_NAME} PRIVATE ${A_DEPS} GTest::gmock GTest::gtest_main)
  endif()
  if(A_NEEDS)
    add_dependencies(${A_NAME} ${A_NEEDS})
  endif()
  set(ship SHIP_NEXT_TO ${A_SHIP_NEXT_TO})
  if(A_FLUTTER_DATA)
    list(APPEND ship FLUTTER_DATA)
  endif()
  _kinly_ship(${A_NAME} ${ship})
  set(wd "${CMAKE_CURRENT_BINARY_DIR}")
  if(A_WORKING_DIRECTORY)
    set(wd "${A_WORKING_DIRECTORY}")
  endif()
  if(KINLY_TSAN AND A_NOT_UNDER_TSAN_CASES)
    list(JOIN A_NOT_UNDER_TSAN_CASES ":" cases)
    list(APPEND A_ARGS "--gtest_filter=-${cases}")
  endif()
  add_test(NAME ${A_NAME} COMMAND ${A_NAME} ${A_ARGS} WORKING_DIRECTORY "${wd}")
  set(labels ${A_LABELS})
  if(A_CONCURRENCY)
    list(APPEND labels concurrency)
  endif()
  if(A_GUI)
    list(APPEND labels gui)
  endif()
  if(WIN32)
    list(APPEND labels wine)
    set_tests_properties(${A_NAME} PROPERTIES FIXTURES_REQUIRED wine)
  endif()
  if(labels)
    set_tests_properties(${A_NAME} PROPERTIES LABELS "${labels}")
  endif()
  if(KINLY_TSAN)
    set_tests_properties(${A_NAME} PROPERTIES ENVIRONMENT "TSAN_OPTIONS=${KINLY_TSAN_OPTIONS}")
  endif()
endfunction()

# Copies a built DLL next to an executable that needs it at load time
# (Windows), with its separate debug file when it has one, so that a debugger
# of the copy finds the symbols too.
function(kinly_copy_dll_next_to target dll_target)
  if(WIN32)
    add_dependencies(${target} ${dll_target})
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${dll_target}>
              $<$<BOOL:$<TARGET_PROPERTY:${dll_target},KINLY_SPLIT_DEBUG_INFO>>:$<TARGET_FILE:${dll_target}>.debug>
              $<TARGET_FILE_DIR:${target}>
      COMMAND_EXPAND_LISTS VERBATIM)
  endif()
endfunction()

function(kinly_split_debug_info target)
  if(NOT WIN32)
    return()
  endif()
  if(NOT CMAKE_OBJCOPY)
    message(FATAL_ERROR "kinly_split_debug_info(${target}): no objcopy for the target platform "
                        "(CMAKE_OBJCOPY, found from the toolchain's compiler prefix)")
  endif()
  set(binary "$<TARGET_FILE:${target}>")
  set(debug "$<TARGET_FILE:${target}>.debug")
  # The debug file first (everything but the code and data), then the binary
  # without its debug sections, then the link: objcopy stores the debug file's
  # name without its folder and its CRC, so the pair may move together.
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_OBJCOPY}" --only-keep-debug "${binary}" "${debug}"
    COMMAND "${CMAKE_OBJCOPY}" --strip-debug "${binary}"
    COMMAND "${CMAKE_OBJCOPY}" "--add-gnu-debuglink=${debug}" "${binary}"
    VERBATIM)
  set_property(TARGET ${target} PROPERTY KINLY_SPLIT_DEBUG_INFO ON)
endfunction()
