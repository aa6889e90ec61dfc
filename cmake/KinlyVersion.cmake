# The product version, from the file VERSION at the top of the tree (the one
# place it is written): MAJOR.MINOR.PATCH+BUILD, each part a number.
#
#   KINLY_VERSION          the text, e.g. 1.0.47+724
#   KINLY_VERSION_NUMBERS  the four numbers, e.g. 1,0,47,724
#   <build>/generated/kinly_version.h   KINLY_VERSION_STRING and
#                          KINLY_VERSION_NUMBERS for resource scripts
#
#   kinly_add_version_resource(target)
#     A version block for a shipped DLL (Windows): file and product version
#     from VERSION, the DLL's own file name, the maker's name.
#
# scripts/package reads the same file for the installer and the feed entry.

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/VERSION")
file(STRINGS "${PROJECT_SOURCE_DIR}/VERSION" KINLY_VERSION LIMIT_COUNT 1)
if(NOT KINLY_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)\\+([0-9]+)$")
  message(FATAL_ERROR "VERSION holds '${KINLY_VERSION}'; expected MAJOR.MINOR.PATCH+BUILD")
endif()
foreach(part 1 2 3 4)
  if(CMAKE_MATCH_${part} GREATER 65535)
    message(FATAL_ERROR "VERSION '${KINLY_VERSION}': every part must be at most 65535")
  endif()
endforeach()
set(KINLY_VERSION_NUMBERS "${CMAKE_MATCH_1},${CMAKE_MATCH_2},${CMAKE_MATCH_3},${CMAKE_MATCH_4}")
set(KINLY_VERSION_HEADER "${PROJECT_BINARY_DIR}/generated/kinly_version.h")
file(CONFIGURE OUTPUT "${KINLY_VERSION_HEADER}" CONTENT
"// Generated from VERSION by cmake/KinlyVersion.cmake.
#define KINLY_VERSION_NUMBERS ${KINLY_VERSION_NUMBERS}
#define KINLY_VERSION_STRING \"${KINLY_VERSION}\"
")

function(kinly_add_version_resource target)
  if(NOT WIN32)
    return()
  endif()
  set(KINLY_VERSION_FILE_NAME "${target}.dll")
  set(rc "${PROJECT_BINARY_DIR}/generated/version/${target}.rc")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/version.rc.in" "${rc}" @ONLY)
  set_source_files_properties("${rc}" PROPERTIES OBJECT_DEPENDS "${KINLY_VERSION_HEADER}")
  target_sources(${target} PRIVATE "${rc}")
  target_include_directories(${target} PRIVATE "${PROJECT_BINARY_DIR}/generated")
endfunction()
