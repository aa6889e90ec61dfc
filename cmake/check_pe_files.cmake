# Checks built Windows binaries, read back with objdump (and objcopy):
#
#   cmake -DCHECK=interface -DOBJDUMP=objdump -DALLOW=a.dll,b.dll [-DNEEDS=c.dll,d.dll]
#         -P check_pe_files.cmake -- FILE=EXPORT[,EXPORT...]...
#     Each FILE must export exactly the names after its '=' (none when
#     nothing follows it), import every DLL named by NEEDS, and import nothing
#     but those and the DLLs named by ALLOW. DLL names compare without regard
#     to case.
#
#   cmake -DCHECK=split-debug-info -DOBJDUMP=objdump -DOBJCOPY=objcopy -DWORK=dir
#         -P check_pe_files.cmake -- FILE...
#     Each FILE must have no .debug_* section and a .gnu_debuglink section
#     naming a file that sits beside FILE and holds the debug sections
#     (.debug_info and .debug_line), so that a debugger started on FILE finds
#     its symbols. Each FILE must also keep its sections page-aligned in the
#     file (FileAlignment equal to SectionAlignment), so that a loader maps the
#     image's pages from the file instead of copying them. WORK is a scratch
#     folder.
#
# Prints "ok FILE: ..." or "FAIL FILE: ..." lines and fails when any file
# fails. Called through kinly_pe_interface_test and
# kinly_split_debug_info_test (KinlyPeInterface.cmake).
cmake_minimum_required(VERSION 3.25)

set(tools OBJDUMP)
if(CHECK STREQUAL "split-debug-info")
  list(APPEND tools OBJCOPY WORK)
elseif(NOT CHECK STREQUAL "interface")
  message(FATAL_ERROR "CHECK is '${CHECK}'; use interface or split-debug-info")
endif()
foreach(tool IN LISTS tools)
  if(NOT ${tool})
    message(FATAL_ERROR "${tool} is not set")
  endif()
endforeach()

include("${CMAKE_CURRENT_LIST_DIR}/script_arguments.cmake")
kinly_script_arguments(arguments)

# `objdump <flag> file` into `out`; on a failure says so and leaves it empty.
function(_objdump out flag file)
  execute_process(COMMAND "${OBJDUMP}" ${flag} "${file}" OUTPUT_VARIABLE dump
                  ERROR_VARIABLE error RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message("FAIL ${file}: ${OBJDUMP} failed: ${error}")
    set(dump "")
  endif()
  set(${out} "${dump}" PARENT_SCOPE)
endfunction()

# ---- interface ----

function(_names_of out text)
  string(TOLOWER "${text}" text)
  string(REPLACE "," ";" names "${text}")
  list(REMOVE_ITEM names "")
  list(REMOVE_DUPLICATES names)
  list(SORT names)
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# Checks one FILE=EXPORTS argument; `ok` and the summary `text` into the
# caller's variables.
function(_check_interface check ok_out text_out)
  _names_of(needs "${NEEDS}")
  _names_of(allowed "${ALLOW},${NEEDS}")
  string(FIND "${check}" "=" at)
  if(at LESS 1)
    message(FATAL_ERROR "'${check}' is not FILE=EXPORTS")
  endif()
  string(SUBSTRING "${check}" 0 ${at} file)
  math(EXPR at "${at} + 1")
  string(SUBSTRING "${check}" ${at} -1 want)
  string(REPLACE "," ";" want "${want}")
  list(REMOVE_ITEM want "")
  list(SORT want)

  set(${ok_out} OFF PARENT_SCOPE)
  _objdump(dump -p "${file}")
  if(dump STREQUAL "")
    return()
  endif()
  string(REPLACE ";" "\\;" dump "${dump}")
  string(REPLACE "\n" ";" lines "${dump}")

  # Exported names: the lines "[  n] name" of the name-pointer table.
  set(exports)
  set(imports)
  set(in_names OFF)
  foreach(line IN LISTS lines)
    if(line MATCHES "\\[Ordinal/Name Pointer\\] Table")
      set(in_names ON)
    elseif(in_names AND line MATCHES "^[ \t]*\\[ *[0-9]+\\] +([^ \t]+)[ \t]*$")
      list(APPEND exports "${CMAKE_MATCH_1}")
    else()
      set(in_names OFF)
      if(line MATCHES "^[ \t]*DLL Name: +([^ \t]+)")
        string(TOLOWER "${CMAKE_MATCH_1}" dll)
        list(APPEND imports "${dll}")
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES exports)
  list(SORT exports)
  list(REMOVE_DUPLICATES imports)
  list(SORT imports)

  set(ok ON)
  if(NOT exports STREQUAL want)
    message("FAIL ${file}: exports [${exports}], want [${want}]")
    set(ok OFF)
  endif()
  foreach(dll IN LISTS imports)
    if(NOT dll IN_LIST allowed)
      message("FAIL ${file}: imports ${dll}, which is not allowed")
      set(ok OFF)
    endif()
  endforeach()
  foreach(dll IN LISTS needs)
    if(NOT dll IN_LIST imports)
      message("FAIL ${file}: does not import ${dll}")
      set(ok OFF)
    endif()
  endforeach()
  set(${ok_out} ${ok} PARENT_SCOPE)
  set(${text_out} "${file}: exports [${exports}]; imports [${imports}]" PARENT_SCOPE)
endfunction()

# ---- split debug info ----

# The names of a binary's sections (objdump -h), into `out`; empty on failure.
function(_sections_of out file)
  _objdump(dump -h "${file}")
  set(names)
  string(REGEX MATCHALL "\n *[0-9]+ +[^ \n]+" rows "${dump}")
  foreach(row IN LISTS rows)
    string(REGEX REPLACE "^\n *[0-9]+ +" "" name "${row}")
    list(APPEND names "${name}")
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# Checks one FILE; `ok` and the summary `text` into the caller's variables.
function(_check_split_debug_info file ok_out text_out)
  set(ok ON)
  _objdump(dump -p "${file}")
  foreach(field FileAlignment SectionAlignment)
    set(${field} "")
    if(dump MATCHES "\n${field}[ \t]+([0-9a-fA-F]+)")
      set(${field} "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  if(FileAlignment STREQUAL "" OR NOT FileAlignment STREQUAL SectionAlignment)
    message("FAIL ${file}: sections are not page-aligned in the file "
            "(FileAlignment ${FileAlignment}, SectionAlignment ${SectionAlignment})")
    set(ok OFF)
  endif()
  _sections_of(sections "${file}")
  set(debug_sections "${sections}")
  list(FILTER debug_sections INCLUDE REGEX "^\\.debug_")
  set(name "")
  if(NOT sections)
    set(ok OFF)
  elseif(debug_sections)
    message("FAIL ${file}: still carries debug sections [${debug_sections}]")
    set(ok OFF)
  elseif(NOT ".gnu_debuglink" IN_LIST sections)
    message("FAIL ${file}: has no .gnu_debuglink to its debug file")
    set(ok OFF)
  else()
    # The link: the debug file's name (NUL-terminated), padding, a CRC.
    set(link "${WORK}/debuglink.bin")
    file(REMOVE "${link}" "${WORK}/copy.bin")
    execute_process(COMMAND "${OBJCOPY}" "--dump-section" ".gnu_debuglink=${link}" "${file}"
                            "${WORK}/copy.bin"
                    ERROR_VARIABLE error RESULT_VARIABLE status)
    file(REMOVE "${WORK}/copy.bin")
    if(status EQUAL 0 AND EXISTS "${link}")
      file(STRINGS "${link}" names LIMIT_COUNT 1)
      list(GET names 0 name)
    endif()
    get_filename_component(folder "${file}" DIRECTORY)
    if(name STREQUAL "")
      message("FAIL ${file}: cannot read its .gnu_debuglink: ${error}")
      set(ok OFF)
    elseif(NOT EXISTS "${folder}/${name}")
      message("FAIL ${file}: its debug file ${name} is not beside it")
      set(ok OFF)
    else()
      _sections_of(kept "${folder}/${name}")
      foreach(wanted .debug_info .debug_line)
        if(NOT wanted IN_LIST kept)
          message("FAIL ${file}: its debug file ${name} has no ${wanted}")
          set(ok OFF)
        endif()
      endforeach()
    endif()
  endif()
  set(${ok_out} ${ok} PARENT_SCOPE)
  set(${text_out} "${file}: debug info in ${name}" PARENT_SCOPE)
endfunction()

# ---- every argument ----

if(WORK)
  file(MAKE_DIRECTORY "${WORK}")
endif()
string(REPLACE "-" "_" check_function "_check_${CHECK}")
set(failures 0)
foreach(argument IN LISTS arguments)
  cmake_language(CALL ${check_function} "${argument}" ok text)
  if(ok)
    message("ok ${text}")
  else()
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} of the checked files failed the ${CHECK} check")
endif()
