# Interface tests of built Windows binaries (Windows configuration only: the
# native ones build no PE files).
#
#   kinly_pe_interface_test(NAME test ALLOW dll... [NEEDS dll...]
#                           CHECK file=export[,export...]...)
#     A test that reads each file's export and import tables (objdump -p, see
#     check_pe_interface.cmake): the file exports exactly the names given for
#     it, imports every DLL named by NEEDS and nothing outside ALLOW and NEEDS.
#     Files may be generator expressions. Labelled "pe".
#
# KINLY_SYSTEM_DLLS: the system DLLs a deliverable may import; every other
# library is linked statically or is one of our own DLLs, named in NEEDS.

set(KINLY_SYSTEM_DLLS kernel32.dll user32.dll gdi32.dll advapi32.dll shell32.dll ole32.dll
    oleaut32.dll dwmapi.dll msvcrt.dll shlwapi.dll comctl32.dll shcore.dll version.dll ws2_32.dll)

function(kinly_pe_interface_test)
  cmake_parse_arguments(A "" "NAME" "ALLOW;NEEDS;CHECK" ${ARGN})
  _kinly_platform_skip(${A_NAME} TRUE FALSE skip)
  if(skip)
    return()
  endif()
  if(NOT A_ALLOW OR NOT A_CHECK)
    message(FATAL_ERROR "kinly_pe_interface_test(${A_NAME}): ALLOW and CHECK are required")
  endif()
  list(JOIN A_ALLOW "," allow)
  list(JOIN A_NEEDS "," needs)
  add_test(NAME ${A_NAME}
    COMMAND "${CMAKE_COMMAND}" "-DOBJDUMP=${CMAKE_OBJDUMP}" "-DALLOW=${allow}" "-DNEEDS=${needs}"
            -P "${PROJECT_SOURCE_DIR}/cmake/check_pe_interface.cmake" -- ${A_CHECK})
  set_tests_properties(${A_NAME} PROPERTIES LABELS "pe")
endfunction()

#   kinly_split_debug_info_test(NAME test FILES file...)
#     A test that each file has its debug info split off (kinly_split_debug_info):
#     no debug sections in the file, a debug link to a file beside it that holds
#     them, and sections page-aligned in the file as the toolchain file links
#     them (see check_split_debug_info.cmake). Files may be generator
#     expressions. Labelled "pe".
function(kinly_split_debug_info_test)
  cmake_parse_arguments(A "" "NAME" "FILES" ${ARGN})
  _kinly_platform_skip(${A_NAME} TRUE FALSE skip)
  if(skip)
    return()
  endif()
  if(NOT A_FILES)
    message(FATAL_ERROR "kinly_split_debug_info_test(${A_NAME}): FILES is required")
  endif()
  add_test(NAME ${A_NAME}
    COMMAND "${CMAKE_COMMAND}" "-DOBJDUMP=${CMAKE_OBJDUMP}" "-DOBJCOPY=${CMAKE_OBJCOPY}"
            "-DWORK=${CMAKE_CURRENT_BINARY_DIR}/${A_NAME}.work"
            -P "${PROJECT_SOURCE_DIR}/cmake/check_split_debug_info.cmake" -- ${A_FILES})
  set_tests_properties(${A_NAME} PROPERTIES LABELS "pe")
endfunction()
