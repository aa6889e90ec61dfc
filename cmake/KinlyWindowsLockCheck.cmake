# Lock rules in Windows-only sources.
#
#   kinly_windows_lock_check(NAME target SRCS ...)
#     In the native clang configuration (host-clang), checks SRCS with clang
#     aimed at 64-bit Windows against the mingw-w64 headers, syntax only:
#     nothing is linked or run, but a guarded member used without its lock
#     fails the build (-Wthread-safety with our warnings, so -Werror too).
#     The native build cannot compile these sources, and the Windows build
#     uses gcc, which does not check the rules. A no-op in every other
#     configuration, and (with a note) where the mingw-w64 headers are missing.

function(kinly_windows_lock_check)
  cmake_parse_arguments(A "" "NAME" "SRCS" ${ARGN})
  if(WIN32 OR KINLY_FUZZERS OR NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    return()
  endif()
  set(mingw_root /usr/x86_64-w64-mingw32/include)
  file(GLOB mingw_cxx LIST_DIRECTORIES true "/usr/lib/gcc/x86_64-w64-mingw32/*-posix/include/c++")
  list(SORT mingw_cxx COMPARE NATURAL ORDER DESCENDING)
  list(LENGTH mingw_cxx found)
  if(NOT EXISTS "${mingw_root}/windows.h" OR found EQUAL 0)
    message(STATUS "${A_NAME}: no mingw-w64 headers, Windows-only lock rules not checked")
    return()
  endif()
  list(GET mingw_cxx 0 mingw_cxx)

  set(flags --target=x86_64-w64-mingw32 -std=c++17 -fsyntax-only ${KINLY_WARNINGS}
    -DUNICODE -D_UNICODE -DNOMINMAX -DWIN32_LEAN_AND_MEAN
    -I "${PROJECT_SOURCE_DIR}"
    -isystem "${mingw_cxx}" -isystem "${mingw_cxx}/x86_64-w64-mingw32" -isystem "${mingw_root}")
  set(stamps)
  foreach(src IN LISTS A_SRCS)
    get_filename_component(path "${src}" ABSOLUTE)
    get_filename_component(stem "${src}" NAME_WE)
    set(stamp "${CMAKE_CURRENT_BINARY_DIR}/${A_NAME}/${stem}.checked")
    add_custom_command(OUTPUT "${stamp}"
      COMMAND "${CMAKE_CXX_COMPILER}" ${flags} -MD -MF "${stamp}.d" -MT "${stamp}" "${path}"
      COMMAND "${CMAKE_COMMAND}" -E touch "${stamp}"
      DEPENDS "${path}" DEPFILE "${stamp}.d"
      COMMENT "Checking lock rules of ${src} (Windows, clang)"
      VERBATIM)
    list(APPEND stamps "${stamp}")
  endforeach()
  add_custom_target(${A_NAME} ALL DEPENDS ${stamps})
endfunction()
