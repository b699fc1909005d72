# quolta_soname(<variable> <pkg-config prefix> <library name>): the SONAME of the shared
# library that pkg-config found for <library name> (e.g. "curl" → libcurl.so.4), for
# libraries that are opened at run time instead of linked; <variable>_PATH is the file of
# that name beside it.
function(quolta_soname variable prefix name)
  set(found "")
  foreach(library IN LISTS ${prefix}_LINK_LIBRARIES)
    if(library MATCHES "/lib${name}\\.so")
      set(found ${library})
      break()
    endif()
  endforeach()
  if(NOT found)
    message(FATAL_ERROR "pkg-config found no shared library lib${name} (${${prefix}_LINK_LIBRARIES})")
  endif()
  find_program(QUOLTA_OBJDUMP NAMES objdump ${CMAKE_OBJDUMP} REQUIRED)
  execute_process(COMMAND ${QUOLTA_OBJDUMP} -p ${found} OUTPUT_VARIABLE headers RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT headers MATCHES "SONAME +([^\n ]+)")
    message(FATAL_ERROR "cannot read the SONAME of ${found}")
  endif()
  get_filename_component(directory ${found} DIRECTORY)
  set(${variable} ${CMAKE_MATCH_1} PARENT_SCOPE)
  set(${variable}_PATH ${directory}/${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()
