# The names that leave the two shared libraries, read from the one list of each in the sources:
#   QORNETALM_EXPORTS               the ten exports of QorNetAlm in ordinal order (1 to 10), the
#                                   rows of QORNETALM_FUNCTIONS in pubclass/IQorNetAlm.h
#   QORNETALM_EXPORTS_NOSETALMACK   the same less SetAlmAck, for the loader's incomplete library
#   QORCLIENTD_FUNCTIONS            the 27 data client functions, the rows of
#                                   QOR_CLIENT_FUNCTIONS in QorNetAlm/QorClientFunctions.h
# and qna_exports_only(), which gives a library a .def file and a version script made from such
# a list in the build tree. Editing either header runs the configuration again.

# The names of the rows "X(name, ..." of the one list that a header holds.
function(qna_read_function_names header out)
  file(READ "${header}" text)
  string(REGEX MATCHALL "\n[ \t]*X\\([A-Za-z_][A-Za-z0-9_]*," rows "${text}")
  set(names)
  foreach(row IN LISTS rows)
    string(REGEX REPLACE "^\n[ \t]*X\\(([A-Za-z0-9_]+),$" "\\1" name "${row}")
    list(APPEND names ${name})
  endforeach()
  set(unique ${names})
  list(REMOVE_DUPLICATES unique)
  if(NOT names OR NOT unique STREQUAL names)
    message(FATAL_ERROR "${header}: no list rows, or a name twice: '${names}'")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${header}")
  set(${out} ${names} PARENT_SCOPE)
endfunction()

qna_read_function_names(${PROJECT_SOURCE_DIR}/pubclass/IQorNetAlm.h QORNETALM_EXPORTS)
set(QORNETALM_EXPORTS_NOSETALMACK ${QORNETALM_EXPORTS})
list(REMOVE_ITEM QORNETALM_EXPORTS_NOSETALMACK SetAlmAck)
qna_read_function_names(${PROJECT_SOURCE_DIR}/QorNetAlm/QorClientFunctions.h QORCLIENTD_FUNCTIONS)

# qna_exports_only(TARGET NAMES name... [ORDINALS_FROM name...])
# Only NAMES leave the library. On Windows a .def file names them, undecorated; with
# ORDINALS_FROM each has the ordinal of its place in that list (1 first), else the linker numbers
# them. Elsewhere a version script keeps every other symbol local, the standard library's
# template code too.
function(qna_exports_only target)
  cmake_parse_arguments(ARG "" "" "NAMES;ORDINALS_FROM" ${ARGN})
  set(file "${CMAKE_CURRENT_BINARY_DIR}/${target}")
  if(WIN32)
    set(lines "LIBRARY ${target}.dll\nEXPORTS\n")
    foreach(name IN LISTS ARG_NAMES)
      set(ordinal)
      if(ARG_ORDINALS_FROM)
        list(FIND ARG_ORDINALS_FROM ${name} at)
        if(at EQUAL -1)
          message(FATAL_ERROR "${target}: ${name} has no ordinal")
        endif()
        math(EXPR at "${at} + 1")
        set(ordinal " @${at}")
      endif()
      string(APPEND lines "    ${name}${ordinal}\n")
    endforeach()
    file(CONFIGURE OUTPUT "${file}.def" CONTENT "@lines@" @ONLY)
    target_sources(${target} PRIVATE "${file}.def")
  else()
    set(lines "{\n  global:\n")
    foreach(name IN LISTS ARG_NAMES)
      string(APPEND lines "    ${name};\n")
    endforeach()
    string(APPEND lines "  local:\n    *;\n};\n")
    file(CONFIGURE OUTPUT "${file}.map" CONTENT "@lines@" @ONLY)
    target_link_options(${target} PRIVATE "-Wl,--version-script=${file}.map")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${file}.map")
  endif()
endfunction()
