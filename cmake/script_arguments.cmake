# For checker scripts run as `cmake [-D...] -P script.cmake -- ARG...`:
# kinly_script_arguments(out) sets `out` to the arguments after "--", and
# stops the script with an error when there are none.

function(kinly_script_arguments out)
  set(arguments)
  set(after_separator OFF)
  math(EXPR last "${CMAKE_ARGC} - 1")
  foreach(i RANGE ${last})
    if(after_separator)
      list(APPEND arguments "${CMAKE_ARGV${i}}")
    elseif(CMAKE_ARGV${i} STREQUAL "--")
      set(after_separator ON)
    endif()
  endforeach()
  if(NOT arguments)
    message(FATAL_ERROR "nothing to check")
  endif()
  set(${out} "${arguments}" PARENT_SCOPE)
endfunction()
