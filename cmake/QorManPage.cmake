# What the manual page scripts share (tools/*/manpage.cmake, run with cmake -P): help texts
# taken from the tool, as roff. TOOL is the tool's path.

# Help text as roff: kept as written (no filling), backslashes and leading dots escaped.
function(roff_verbatim text out)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} ".nf\n${text}\n.fi\n" PARENT_SCOPE)
endfunction()

# help_of(out [COMMAND...]): what TOOL [COMMAND...] --help prints.
function(help_of out)
  get_filename_component(name "${TOOL}" NAME_WE)
  execute_process(COMMAND ${TOOL} ${ARGN} --help RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${name} ${ARGN} --help failed (${rc}): ${err}")
  endif()
  string(REPLACE "\r" "" text "${text}")
  string(STRIP "${text}" text)
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# help_sections(out TITLE COMMAND...): DESCRIPTION from TOOL --help, then a section "TITLE
# COMMAND" for each command from TOOL COMMAND --help.
function(help_sections out title)
  help_of(main)
  roff_verbatim("${main}" text)
  set(page ".SH DESCRIPTION\n${text}")
  foreach(cmd ${ARGN})
    help_of(help ${cmd})
    roff_verbatim("${help}" text)
    string(APPEND page ".SH \"${title} ${cmd}\"\n${text}")
  endforeach()
  set(${out} "${page}" PARENT_SCOPE)
endfunction()
