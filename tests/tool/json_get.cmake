# Prints one member of the JSON object in a file, for the tool's scenarios.
#   cmake -DFILE=<file> -DKEYS=<key>[|<key>...] -P json_get.cmake
# A member inside an object is named by its path (section|capacity). null prints as null; a
# member that is not there, or a file that holds no JSON object, fails. Booleans print as
# true and false.
file(READ "${FILE}" text)
string(STRIP "${text}" text)
string(REPLACE "|" ";" keys "${KEYS}")
string(JSON type ERROR_VARIABLE error TYPE "${text}" ${keys})
if(error)
  message(FATAL_ERROR "${FILE}: ${KEYS}: ${error}")
endif()
if(type STREQUAL "NULL")
  set(value null)
elseif(type STREQUAL "BOOLEAN")
  string(JSON value GET "${text}" ${keys})
  if(value)
    set(value true)
  else()
    set(value false)
  endif()
else()
  string(JSON value GET "${text}" ${keys})
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${value}")
