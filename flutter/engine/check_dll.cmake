# Checks the built engine DLL (cmake -DDLL=... -DHEADER=... -DOBJDUMP=... -P):
# it exports exactly the functions the C header declares, and imports only
# system DLLs (everything else is linked in statically).
cmake_minimum_required(VERSION 3.25)

foreach(var DLL HEADER OBJDUMP)
  if(NOT ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

get_filename_component(name "${DLL}" NAME)
if(NOT name STREQUAL "flutter_windows.dll")
  message(FATAL_ERROR "the engine DLL is named ${name}, not flutter_windows.dll")
endif()

execute_process(COMMAND "${OBJDUMP}" -p "${DLL}" OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} failed on ${DLL}")
endif()

# Declared: every FLUTTER_EXPORT function of the header.
file(READ "${HEADER}" header)
string(REGEX MATCHALL "FLUTTER_EXPORT[^(]*[ *](FlutterDesktop[A-Za-z]+)\\(" declarations "${header}")
set(declared)
foreach(declaration IN LISTS declarations)
  string(REGEX REPLACE ".*[ *](FlutterDesktop[A-Za-z]+)\\($" "\\1" function "${declaration}")
  list(APPEND declared "${function}")
endforeach()
list(SORT declared)

# Exported: the name table of the export directory.
string(REGEX MATCHALL "\n\t\\[ *[0-9]+\\] [A-Za-z_][A-Za-z0-9_@]*" export_lines "${dump}")
set(exported)
foreach(line IN LISTS export_lines)
  string(REGEX REPLACE ".*\\] " "" function "${line}")
  list(APPEND exported "${function}")
endforeach()
list(SORT exported)

if(NOT declared)
  message(FATAL_ERROR "no FLUTTER_EXPORT declarations found in ${HEADER}")
endif()
if(NOT exported STREQUAL declared)
  message(FATAL_ERROR "exports differ from the header\n  exported: ${exported}\n  declared: ${declared}")
endif()

set(allowed KERNEL32.dll USER32.dll GDI32.dll msvcrt.dll)
string(REGEX MATCHALL "DLL Name: [^\n]+" import_lines "${dump}")
foreach(line IN LISTS import_lines)
  string(REPLACE "DLL Name: " "" imported "${line}")
  if(NOT imported IN_LIST allowed)
    message(FATAL_ERROR "flutter_windows.dll imports ${imported}, which is not a system DLL we allow")
  endif()
endforeach()
list(LENGTH exported count)
message(STATUS "flutter_windows.dll: ${count} exports as declared; imports only ${allowed}")
