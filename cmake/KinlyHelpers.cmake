# Helper functions shared by every component, so that a component's
# CMakeLists.txt is a few declarative lines.
#
#   kinly_library(NAME target [GLOB] [SRCS ...] [WINDOWS_SRCS ...] [POSIX_SRCS ...]
#                 [DEPS ...] [WINDOWS_ONLY] [SHARED])
#     A static library (or a DLL with SHARED). With GLOB every *.cc of the folder is
#     taken except tests (*_test.cc), fuzz entry points (*_fuzzer.cc) and the other
#     platform's seam files (*_windows.cc on POSIX, *_posix.cc on Windows).
#     WINDOWS_ONLY makes the call a no-op in the native configurations.
#
#   kinly_test(NAME target SRCS ... [DEPS ...] [WINDOWS_ONLY] [CONCURRENCY]
#              [GUI] [LABELS ...] [ARGS ...] [WORKING_DIRECTORY dir] [NO_GTEST_MAIN])
#     A GoogleTest executable registered with CTest. In the Windows configuration it
#     runs under Wine through the per-build-tree Wine server (cmake/wine-run); GUI
#     tests get the build tree's X display. CONCURRENCY marks suites that the
#     ThreadSanitizer configuration builds and runs; that configuration builds
#     nothing else.
#
#   In the fuzz configuration (KINLY_FUZZERS) libraries are built only when a
#   fuzz target needs them, and kinly_test builds only the fuzz targets' replay
#   tests (flag FUZZ_REPLAY, set by kinly_fuzzer in fuzz/).
#
#   kinly_tests_glob(DEPS ... [CONCURRENCY_PATTERN regex])
#     One kinly_test per *_test.cc of the folder (test name = file name without
#     .cc); files whose name ends in _windows_test.cc are Windows-only, those ending
#     in _posix_test.cc native-only, and those ending in _concurrency_test.cc are
#     CONCURRENCY suites.

set(KINLY_WARNINGS -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # The lock rules written as GUARDED_BY/REQUIRES (thread_annotations.h).
  list(APPEND KINLY_WARNINGS -Wthread-safety)
endif()
if(KINLY_WERROR)
  list(APPEND KINLY_WARNINGS -Werror)
endif()

if(WIN32)
  set(KINLY_PLATFORM_SUFFIX windows)
  set(KINLY_OTHER_PLATFORM_SUFFIX posix)
else()
  set(KINLY_PLATFORM_SUFFIX posix)
  set(KINLY_OTHER_PLATFORM_SUFFIX windows)
endif()

if(KINLY_SANITIZE STREQUAL "thread")
  set(KINLY_TSAN ON)
else()
  set(KINLY_TSAN OFF)
endif()

function(_kinly_glob_sources out)
  file(GLOB all CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cc")
  set(result)
  foreach(f IN LISTS all)
    get_filename_component(n "${f}" NAME)
    if(n MATCHES "_test\\.cc$" OR n MATCHES "_fuzzer\\.cc$" OR n MATCHES "_benchmark\\.cc$")
      continue()
    endif()
    if(n MATCHES "_${KINLY_OTHER_PLATFORM_SUFFIX}\\.cc$")
      continue()
    endif()
    list(APPEND result "${f}")
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

function(kinly_library)
  cmake_parse_arguments(A "GLOB;WINDOWS_ONLY;SHARED" "NAME" "SRCS;WINDOWS_SRCS;POSIX_SRCS;DEPS;PRIVATE_DEPS" ${ARGN})
  if(A_WINDOWS_ONLY AND NOT WIN32)
    return()
  endif()
  set(srcs ${A_SRCS})
  if(A_GLOB)
    _kinly_glob_sources(globbed)
    list(APPEND srcs ${globbed})
  endif()
  if(WIN32)
    list(APPEND srcs ${A_WINDOWS_SRCS})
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
  target_include_directories(${A_NAME} PUBLIC "${PROJECT_SOURCE_DIR}")
  target_compile_options(${A_NAME} PRIVATE ${KINLY_WARNINGS})
  if(WIN32)
    target_compile_definitions(${A_NAME} PUBLIC UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN)
  endif()
  target_link_libraries(${A_NAME} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
endfunction()

function(kinly_test)
  cmake_parse_arguments(A "WINDOWS_ONLY;POSIX_ONLY;CONCURRENCY;GUI;NO_GTEST_MAIN;FUZZ_REPLAY"
                        "NAME;WORKING_DIRECTORY" "SRCS;DEPS;LABELS;ARGS" ${ARGN})
  if(A_WINDOWS_ONLY AND NOT WIN32)
    return()
  endif()
  if(A_POSIX_ONLY AND WIN32)
    return()
  endif()
  if(KINLY_TSAN AND NOT A_CONCURRENCY)
    return()
  endif()
  if(KINLY_FUZZERS AND NOT A_FUZZ_REPLAY)
    return()
  endif()
  add_executable(${A_NAME} ${A_SRCS})
  target_compile_options(${A_NAME} PRIVATE ${KINLY_WARNINGS})
  target_include_directories(${A_NAME} PRIVATE "${PROJECT_SOURCE_DIR}")
  if(WIN32)
    target_compile_definitions(${A_NAME} PRIVATE UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN)
  endif()
  if(A_NO_GTEST_MAIN)
    target_link_libraries(${A_NAME} PRIVATE ${A_DEPS})
  else()
    target_link_libraries(${A_NAME} PRIVATE ${A_DEPS} GTest::gmock GTest::gtest_main)
  endif()
  set(wd "${CMAKE_CURRENT_BINARY_DIR}")
  if(A_WORKING_DIRECTORY)
    set(wd "${A_WORKING_DIRECTORY}")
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
endfunction()

function(kinly_tests_glob)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_test.cc")
  foreach(f IN LISTS tests)
    get_filename_component(n "${f}" NAME_WE)
    set(flags)
    if(n MATCHES "_windows_test$")
      list(APPEND flags WINDOWS_ONLY)
    elseif(n MATCHES "_posix_test$")
      list(APPEND flags POSIX_ONLY)
    endif()
    if(n MATCHES "_concurrency_test$")
      list(APPEND flags CONCURRENCY)
    endif()
    kinly_test(NAME ${n} SRCS "${f}" DEPS ${A_DEPS} ${flags})
  endforeach()
endfunction()

# Copies a built DLL next to an executable that needs it at load time (Windows).
function(kinly_copy_dll_next_to target dll_target)
  if(WIN32)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${dll_target}> $<TARGET_FILE_DIR:${target}>)
  endif()
endfunction()
