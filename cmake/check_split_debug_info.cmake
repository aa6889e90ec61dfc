# Checks that shipped Windows binaries carry no debug info of their own but
# point to it:
#   cmake -DOBJDUMP=objdump -DOBJCOPY=objcopy -DWORK=dir
#         -P check_split_debug_info.cmake -- FILE...
# Each FILE must have no .debug_* section and a .gnu_debuglink section naming
# a file that sits beside FILE and holds the debug sections (.debug_info and
# .debug_line), so that a debugger started on FILE finds its symbols. Each
# FILE must also keep its sections page-aligned in the file (FileAlignment
# equal to SectionAlignment), so that a loader maps the image's pages from the
# file instead of copying them. WORK is a scratch folder. Called through kinly_split_debug_info_test
# (KinlyPeInterface.cmake).
cmake_minimum_required(VERSION 3.25)

foreach(tool OBJDUMP OBJCOPY WORK)
  if(NOT ${tool})
    message(FATAL_ERROR "${tool} is not set")
  endif()
endforeach()

include("${CMAKE_CURRENT_LIST_DIR}/script_arguments.cmake")
kinly_script_arguments(files)
file(MAKE_DIRECTORY "${WORK}")

# The names of a binary's sections (objdump -h), into `out`; empty on failure.
function(_sections_of out file)
  execute_process(COMMAND "${OBJDUMP}" -h "${file}" OUTPUT_VARIABLE dump ERROR_VARIABLE error
                  RESULT_VARIABLE status)
  set(names)
  if(status EQUAL 0)
    string(REGEX MATCHALL "\n *[0-9]+ +[^ \n]+" rows "${dump}")
    foreach(row IN LISTS rows)
      string(REGEX REPLACE "^\n *[0-9]+ +" "" name "${row}")
      list(APPEND names "${name}")
    endforeach()
  else()
    message("FAIL ${file}: ${OBJDUMP} failed: ${error}")
  endif()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# The FileAlignment and SectionAlignment of a binary (objdump -p), as hex
# text, into `file_out` and `section_out`; empty on failure.
function(_alignments_of file_out section_out file)
  execute_process(COMMAND "${OBJDUMP}" -p "${file}" OUTPUT_VARIABLE dump ERROR_QUIET
                  RESULT_VARIABLE status)
  set(file_alignment "")
  set(section_alignment "")
  if(status EQUAL 0 AND dump MATCHES "\nFileAlignment[ \t]+([0-9a-fA-F]+)")
    set(file_alignment "${CMAKE_MATCH_1}")
  endif()
  if(status EQUAL 0 AND dump MATCHES "\nSectionAlignment[ \t]+([0-9a-fA-F]+)")
    set(section_alignment "${CMAKE_MATCH_1}")
  endif()
  set(${file_out} "${file_alignment}" PARENT_SCOPE)
  set(${section_out} "${section_alignment}" PARENT_SCOPE)
endfunction()

set(failures 0)
foreach(file IN LISTS files)
  set(ok ON)
  _alignments_of(file_alignment section_alignment "${file}")
  if(file_alignment STREQUAL "" OR NOT file_alignment STREQUAL section_alignment)
    message("FAIL ${file}: sections are not page-aligned in the file "
            "(FileAlignment ${file_alignment}, SectionAlignment ${section_alignment})")
    set(ok OFF)
  endif()
  _sections_of(sections "${file}")
  set(debug_sections "${sections}")
  list(FILTER debug_sections INCLUDE REGEX "^\\.debug_")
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
    set(name "")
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
  if(ok)
    message("ok ${file}: debug info in ${name}")
  else()
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} of the checked files are not laid out as shipped binaries")
endif()
