# Tests of built Windows binaries, read back by cmake/check_pe_files.cmake
# (Windows configuration only: the native ones build no PE files). Files may
# be generator expressions; the tests are labelled "pe".
#
#   kinly_pe_interface_test(NAME test ALLOW dll... [NEEDS dll...]
#                           CHECK file=export[,export...]...)
#     Each file's export and import tables (objdump -p): the file exports
#     exactly the names given for it, imports every DLL named by NEEDS and
#     nothing outside ALLOW and NEEDS.
#
#   kinly_split_debug_info_test(NAME test FILES file...)
#     Each file has its debug info split off (kinly_split_debug_info): no
#     debug sections in the file, a debug link to a file beside it that holds
#     them, and sections page-aligned in the file as the toolchain file links
#     them.
#
# KINLY_SYSTEM_DLLS: the system DLLs a deliverable may import; every other
# library is linked statically or is one of our own DLLs, named in NEEDS.

set(KINLY_SYSTEM_DLLS kernel32.dll user32.dll gdi32.dll advapi32.dll shell32.dll ole32.dll
    oleaut32.dll dwmapi.dll msvcrt.dll shlwapi.dll comctl32.dll shcore.dll version.dll ws2_32.dll)

# The test `name` running check_pe_files.cmake with CHECK=`check`, the
# definitions in `definitions` and the arguments `arguments`.
function(_kinly_pe_test name check definitions arguments)
  _kinly_return_if_other_platform(${name} TRUE FALSE)
  if(NOT arguments)
    message(FATAL_ERROR "${name}: nothing to check")
  endif()
  list(TRANSFORM definitions PREPEND "-D")
  add_test(NAME ${name}
    COMMAND "${CMAKE_COMMAND}" "-DCHECK=${check}" "-DOBJDUMP=${CMAKE_OBJDUMP}" ${definitions}
            -P "${PROJECT_SOURCE_DIR}/cmake/check_pe_files.cmake" -- ${arguments})
  set_tests_properties(${name} PROPERTIES LABELS "pe")
endfunction()

function(kinly_pe_interface_test)
  cmake_parse_arguments(A "" "NAME" "ALLOW;NEEDS;CHECK" ${ARGN})
  if(NOT A_ALLOW)
    message(FATAL_ERROR "kinly_pe_interface_test(${A_NAME}): ALLOW is required")
  endif()
  list(JOIN A_ALLOW "," allow)
  list(JOIN A_NEEDS "," needs)
  _kinly_pe_test(${A_NAME} interface "ALLOW=${allow};NEEDS=${needs}" "${A_CHECK}")
endfunction()

function(kinly_split_debug_info_test)
  cmake_parse_arguments(A "" "NAME" "FILES" ${ARGN})
  _kinly_pe_test(${A_NAME} split-debug-info
    "OBJCOPY=${CMAKE_OBJCOPY};WORK=${CMAKE_CURRENT_BINARY_DIR}/${A_NAME}.work" "${A_FILES}")
endfunction()
