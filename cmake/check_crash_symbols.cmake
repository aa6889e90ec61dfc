# cmake -DADDR2LINE=tool -DCHECKS=file -P check_crash_symbols.cmake
#
# The last step of the crash-dump test: for each line the test wrote to
# CHECKS ("<label>\t<function>\t<debug file>\t<address> ..."), the mingw-w64
# addr2line must name <function> for at least one of the addresses in the
# debug file -- as it does for a developer looking up a user's dump. Fails
# when the file is missing or empty (the crash test did not get that far).

if(NOT ADDR2LINE OR NOT CHECKS)
  message(FATAL_ERROR "usage: cmake -DADDR2LINE=tool -DCHECKS=file -P check_crash_symbols.cmake")
endif()
if(NOT EXISTS "${CHECKS}")
  message(FATAL_ERROR "${CHECKS} is missing: the crash-dump test did not write its checks")
endif()
file(STRINGS "${CHECKS}" lines)
if(NOT lines)
  message(FATAL_ERROR "${CHECKS} holds no checks")
endif()

set(failures 0)
foreach(line IN LISTS lines)
  string(REPLACE "\t" ";" fields "${line}")
  list(LENGTH fields count)
  if(NOT count EQUAL 4)
    message(SEND_ERROR "malformed check: ${line}")
    math(EXPR failures "${failures} + 1")
    continue()
  endif()
  list(GET fields 0 label)
  list(GET fields 1 function)
  list(GET fields 2 debug_file)
  list(GET fields 3 addresses)
  separate_arguments(addresses UNIX_COMMAND "${addresses}")
  execute_process(COMMAND "${ADDR2LINE}" -f -C -e "${debug_file}" ${addresses}
                  OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE result)
  # Two lines per address: the function, then file:line.
  string(REPLACE "\n" ";" output_lines "${output}")
  set(named "")
  set(index 0)
  foreach(output_line IN LISTS output_lines)
    math(EXPR is_function "${index} % 2")
    if(is_function EQUAL 0 AND output_line MATCHES "${function}")
      set(named "${output_line}")
    endif()
    math(EXPR index "${index} + 1")
  endforeach()
  if(NOT result EQUAL 0 OR named STREQUAL "")
    message(SEND_ERROR "${label}: addr2line does not name ${function} in ${debug_file}:\n${output}${errors}")
    math(EXPR failures "${failures} + 1")
  else()
    message(STATUS "${label}: ${named}")
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} crash address(es) not named")
endif()
