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
#     bring along. SPLIT_DEBUG_INFO (for what we ship, Windows only): after
#     each link the debug info moves to FILE.debug beside it (kinly.exe.debug)
#     and the binary keeps a .gnu_debuglink to it, by which debuggers find the
#     symbols; the binary is a fraction of the size and loads faster. A
#     SHARED library with it is shipped and so also gets the product's version
#     block (kinly_add_version_resource).
#     BENCHMARK: built only by the target `benchmarks`, not by the default build.
#
#   kinly_executable(NAME target SRCS ... [DEPS ...] [DEFINITIONS ...]
#                    [WINDOWS_ONLY] [POSIX_ONLY] [WIN32_GUI] [WIDE_MAIN] [SHIP_NEXT_TO ...]
#                    [FLUTTER_DATA] [SPLIT_DEBUG_INFO] [BENCHMARK])
#     A program. WIN32_GUI: a Windows GUI program with wWinMain; WIDE_MAIN: a
#     console program with wmain (both Windows only). SHIP_NEXT_TO
#     copies the named DLL targets next to it after each build (with their
#     separate debug files); FLUTTER_DATA copies the stand-in engine's data/
#     folder there (see flutter/engine). SPLIT_DEBUG_INFO, BENCHMARK: as for
#     libraries.
#
#   kinly_test(NAME target SRCS ... [DEPS ...] [WINDOWS_DEPS ...] [DEFINITIONS ...]
#              [WINDOWS_ONLY] [POSIX_ONLY] [LABELS ...] [ARGS ...]
#              [NO_GTEST_MAIN] [NEEDS ...] [SHIP_NEXT_TO ...] [FLUTTER_DATA]
#              [NOT_UNDER_TSAN_CASES Suite.Case ...])
#     A GoogleTest executable registered with CTest. In the Windows configuration it
#     runs under Wine through the per-build-tree Wine server and X display
#     (cmake/wine-run; label `wine`). Labels in use: `gui` (opens windows),
#     `concurrency` (races threads on purpose), `soak`, `pe`. The ThreadSanitizer
#     configuration builds and runs every test, with lock-order (deadlock)
#     detection on and any report failing the test (KINLY_TSAN_OPTIONS);
#     NOT_UNDER_TSAN_CASES leaves single GoogleTest cases out of it (a comment
#     at the call says why).
#     NEEDS names targets (programs it starts) built before it.
#
#   kinly_explore_variant(target [REPLACE old.cc new.cc])
#     The interleaving explorer's compile (nimbus/explore/) of a library made
#     above: `target_explore`, from the same sources (with REPLACE: one swapped
#     for another) with KINLY_EXPLORE defined, linked to the explorer's
#     compiles of its dependencies instead of theirs. Shipped code never links
#     it. Built in the native configurations without TSan and fuzzers
#     (KINLY_EXPLORER).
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

string(COMPARE EQUAL "${KINLY_SANITIZE}" thread KINLY_TSAN)
# The interleaving explorer runs every logical thread under its own baton, so
# the race detector would only slow it down, and the fuzz configuration
# builds fuzz targets alone.
if(NOT WIN32 AND NOT KINLY_TSAN AND NOT KINLY_FUZZERS)
  set(KINLY_EXPLORER ON)
else()
  set(KINLY_EXPLORER OFF)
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

# Returns from the calling helper, noting the skip, when `what` is marked for
# the other platform (`windows_only`, `posix_only`: the parsed flags).
macro(_kinly_return_if_other_platform what windows_only posix_only)
  if(${windows_only} AND NOT WIN32)
    _kinly_skip("${what}" "Windows only")
    return()
  elseif(${posix_only} AND WIN32)
    _kinly_skip("${what}" "POSIX only")
    return()
  endif()
endmacro()

function(kinly_component folder)
  cmake_parse_arguments(A "WINDOWS_ONLY" "" "" ${ARGN})
  file(RELATIVE_PATH path "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}/${folder}")
  _kinly_return_if_other_platform("${path}/" A_WINDOWS_ONLY FALSE)
  add_subdirectory(${folder})
endfunction()

# What only benchmarks use (BENCHMARK): built by this target, not by default.
add_custom_target(benchmarks)

# Prints what this configuration left out, one line per reason.
function(kinly_report_skipped)
  get_property(reasons GLOBAL PROPERTY KINLY_SKIPPED_REASONS)
  list(REMOVE_DUPLICATES reasons)
  foreach(reason IN LISTS reasons)
    get_property(what GLOBAL PROPERTY "KINLY_SKIPPED_${reason}")
    list(LENGTH what count)
    list(JOIN what ", " what)
    message(STATUS "Not built here (${reason}), ${count}: ${what}")
  endforeach()
endfunction()

# What every target of ours gets (warnings, the include root, the Windows API
# settings), and what the caller's flags (arg_*) ask for after the target exists.
function(_kinly_finish target scope)
  target_compile_options(${target} PRIVATE ${KINLY_WARNINGS})
  target_include_directories(${target} ${scope} "${PROJECT_SOURCE_DIR}")
  target_compile_definitions(${target} PRIVATE ${arg_DEFINITIONS})
  if(WIN32)
    target_compile_definitions(${target} ${scope} UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN)
  endif()
  if((KINLY_FUZZERS AND NOT arg_FUZZ_REPLAY) OR arg_BENCHMARK)
    # Fuzz configuration: built only when a fuzz target needs it. Benchmark
    # pieces: built by the target `benchmarks`.
    set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
  if(arg_BENCHMARK)
    add_dependencies(benchmarks ${target})
  endif()
  if(arg_WIN32_GUI OR arg_WIDE_MAIN)
    target_link_options(${target} PRIVATE -municode)
  endif()
  if(arg_NEEDS)
    add_dependencies(${target} ${arg_NEEDS})
  endif()
  foreach(dll IN LISTS arg_SHIP_NEXT_TO)
    _kinly_copy_dll_next_to(${target} ${dll})
  endforeach()
  if(arg_FLUTTER_DATA)
    kinly_add_flutter_data(${target})
  endif()
  if(arg_SPLIT_DEBUG_INFO)
    _kinly_split_debug_info(${target})
  endif()
endfunction()

function(kinly_library)
  cmake_parse_arguments(arg "WINDOWS_ONLY;SHARED;EXPORTS_ONLY_MARKED;SPLIT_DEBUG_INFO;BENCHMARK"
                        "NAME" "SRCS;WINDOWS_SRCS;POSIX_SRCS;DEPS;WINDOWS_DEPS;PRIVATE_DEPS;DEFINITIONS"
                        ${ARGN})
  _kinly_return_if_other_platform(${arg_NAME} arg_WINDOWS_ONLY FALSE)
  if(WIN32)
    list(APPEND arg_SRCS ${arg_WINDOWS_SRCS})
    list(APPEND arg_DEPS ${arg_WINDOWS_DEPS})
  else()
    list(APPEND arg_SRCS ${arg_POSIX_SRCS})
  endif()
  if(arg_SHARED)
    add_library(${arg_NAME} SHARED ${arg_SRCS})
    set_target_properties(${arg_NAME} PROPERTIES PREFIX "")
  elseif(arg_SPLIT_DEBUG_INFO)
    message(FATAL_ERROR "kinly_library(${arg_NAME}): SPLIT_DEBUG_INFO is for DLLs (SHARED)")
  else()
    add_library(${arg_NAME} STATIC ${arg_SRCS})
  endif()
  if(arg_EXPORTS_ONLY_MARKED)
    target_link_options(${arg_NAME} PRIVATE -Wl,--exclude-all-symbols)
  endif()
  target_link_libraries(${arg_NAME} PUBLIC ${arg_DEPS} PRIVATE ${arg_PRIVATE_DEPS})
  if(arg_SHARED AND arg_SPLIT_DEBUG_INFO)
    # A shipped DLL: it carries the product's version block (cmake/KinlyVersion.cmake).
    kinly_add_version_resource(${arg_NAME})
  endif()
  _kinly_finish(${arg_NAME} PUBLIC)
endfunction()

function(kinly_executable)
  cmake_parse_arguments(arg "WINDOWS_ONLY;POSIX_ONLY;WIN32_GUI;WIDE_MAIN;FLUTTER_DATA;SPLIT_DEBUG_INFO;BENCHMARK"
                        "NAME" "SRCS;DEPS;DEFINITIONS;SHIP_NEXT_TO" ${ARGN})
  _kinly_return_if_other_platform(${arg_NAME} arg_WINDOWS_ONLY arg_POSIX_ONLY)
  if(arg_WIN32_GUI)
    add_executable(${arg_NAME} WIN32 ${arg_SRCS})
  else()
    add_executable(${arg_NAME} ${arg_SRCS})
  endif()
  target_link_libraries(${arg_NAME} PRIVATE ${arg_DEPS})
  _kinly_finish(${arg_NAME} PRIVATE)
endfunction()

function(kinly_test)
  cmake_parse_arguments(arg "WINDOWS_ONLY;POSIX_ONLY;NO_GTEST_MAIN;FUZZ_REPLAY;FLUTTER_DATA"
                        "NAME" "SRCS;DEPS;WINDOWS_DEPS;LABELS;ARGS;DEFINITIONS;NEEDS;SHIP_NEXT_TO;NOT_UNDER_TSAN_CASES"
                        ${ARGN})
  _kinly_return_if_other_platform(${arg_NAME} arg_WINDOWS_ONLY arg_POSIX_ONLY)
  if(KINLY_FUZZERS AND NOT arg_FUZZ_REPLAY)
    _kinly_skip(${arg_NAME} "the fuzz configuration builds only the corpus replays")
    return()
  endif()
  if(WIN32)
    list(APPEND arg_DEPS ${arg_WINDOWS_DEPS})
  endif()
  if(NOT arg_NO_GTEST_MAIN)
    list(APPEND arg_DEPS GTest::gmock GTest::gtest_main)
  endif()
  add_executable(${arg_NAME} ${arg_SRCS})
  target_link_libraries(${arg_NAME} PRIVATE ${arg_DEPS})
  _kinly_finish(${arg_NAME} PRIVATE)
  if(KINLY_TSAN AND arg_NOT_UNDER_TSAN_CASES)
    list(JOIN arg_NOT_UNDER_TSAN_CASES ":" cases)
    list(APPEND arg_ARGS "--gtest_filter=-${cases}")
  endif()
  add_test(NAME ${arg_NAME} COMMAND ${arg_NAME} ${arg_ARGS})
  set(labels ${arg_LABELS})
  if(WIN32)
    list(APPEND labels wine)
    set_tests_properties(${arg_NAME} PROPERTIES FIXTURES_REQUIRED wine)
  endif()
  if(labels)
    set_tests_properties(${arg_NAME} PROPERTIES LABELS "${labels}")
  endif()
  if(KINLY_TSAN)
    set_tests_properties(${arg_NAME} PROPERTIES ENVIRONMENT "TSAN_OPTIONS=${KINLY_TSAN_OPTIONS}")
  endif()
endfunction()

# Copies a built DLL next to an executable that needs it at load time
# (Windows), with its separate debug file when it has one, so that a debugger
# of the copy finds the symbols too.
function(_kinly_copy_dll_next_to target dll_target)
  if(WIN32)
    add_dependencies(${target} ${dll_target})
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${dll_target}>
              $<$<BOOL:$<TARGET_PROPERTY:${dll_target},KINLY_SPLIT_DEBUG_INFO>>:$<TARGET_FILE:${dll_target}>.debug>
              $<TARGET_FILE_DIR:${target}>
      COMMAND_EXPAND_LISTS VERBATIM)
  endif()
endfunction()

# Moves a shipped binary's debug info beside it (SPLIT_DEBUG_INFO, see the top).
function(_kinly_split_debug_info target)
  if(NOT WIN32)
    return()
  endif()
  if(NOT CMAKE_OBJCOPY)
    message(FATAL_ERROR "${target}: SPLIT_DEBUG_INFO needs objcopy for the target platform "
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

function(kinly_explore_variant target)
  cmake_parse_arguments(arg "" "" "REPLACE" ${ARGN})
  if(NOT KINLY_EXPLORER)
    _kinly_skip(${target}_explore "the explorer's compile: native configurations without TSan or fuzzers")
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  set(variant_sources)
  foreach(source IN LISTS sources)
    if(arg_REPLACE)
      list(GET arg_REPLACE 0 old)
      list(GET arg_REPLACE 1 new)
      if(source STREQUAL old)
        set(source ${new})
      endif()
    endif()
    if(NOT IS_ABSOLUTE "${source}")
      set(source "${CMAKE_CURRENT_SOURCE_DIR}/${source}")
    endif()
    list(APPEND variant_sources "${source}")
  endforeach()
  get_property(variants GLOBAL PROPERTY KINLY_EXPLORE_VARIANTS)
  get_target_property(libraries ${target} LINK_LIBRARIES)
  set(variant_libraries)
  foreach(library IN LISTS libraries)
    if(library IN_LIST variants)
      set(library ${library}_explore)
    endif()
    list(APPEND variant_libraries ${library})
  endforeach()
  add_library(${target}_explore STATIC ${variant_sources})
  target_link_libraries(${target}_explore PUBLIC ${variant_libraries})
  get_target_property(includes ${target} INCLUDE_DIRECTORIES)
  target_include_directories(${target}_explore PUBLIC ${includes})
  get_target_property(definitions ${target} COMPILE_DEFINITIONS)
  if(definitions)
    target_compile_definitions(${target}_explore PRIVATE ${definitions})
  endif()
  target_compile_definitions(${target}_explore PUBLIC KINLY_EXPLORE=1)
  _kinly_finish(${target}_explore PUBLIC)
  set_property(GLOBAL APPEND PROPERTY KINLY_EXPLORE_VARIANTS ${target})
endfunction()
