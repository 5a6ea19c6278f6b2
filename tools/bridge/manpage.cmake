# Writes qornetalm-bridge's manual page: its help texts (the program's and each command's, the
# commands as its help lists them) and the hand-written sections of manpage.roff after them.
#   cmake -DTOOL=<qornetalm-bridge> -DOUT=<qornetalm-bridge.1> -DVERSION=<x.y.z>
#         -DSYSCONFDIR=</etc> -P manpage.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/QorManPage.cmake)

help_of(main)
string(REGEX REPLACE ".*\nSubcommands:\n" "" listed "${main}")
string(REGEX MATCHALL "(^|\n)  [a-z][a-z0-9-]*" commands "${listed}")
list(TRANSFORM commands STRIP)
if(NOT commands)
  message(FATAL_ERROR "qornetalm-bridge --help lists no commands")
endif()

string(TIMESTAMP date "%Y-%m-%d" UTC)
set(page ".TH QORNETALM-BRIDGE 1 \"${date}\" \"QorNetAlm ${VERSION}\" \"User Commands\"\n")
string(APPEND page ".SH NAME\nqornetalm-bridge \\- net alarms between machines through an MQTT broker\n")
string(APPEND page ".SH SYNOPSIS\n")
foreach(cmd ${commands})
  string(APPEND page ".B qornetalm-bridge\n[\\fB\\-\\-config\\fR \\fIFILE\\fR]\n.B ${cmd}\n[\\fIOPTIONS\\fR]\n.br\n")
endforeach()
string(APPEND page ".B qornetalm-bridge\n.BR \\-\\-version \" | \" \\-\\-help\n")
help_sections(sections_of_help QORNETALM-BRIDGE ${commands})
string(APPEND page "${sections_of_help}")
# The service command's own commands, each from its help.
foreach(cmd install remove)
  help_of(help service ${cmd})
  roff_verbatim("${help}" text)
  string(APPEND page ".SH \"QORNETALM-BRIDGE SERVICE ${cmd}\"\n${text}")
endforeach()
file(READ ${CMAKE_CURRENT_LIST_DIR}/manpage.roff sections)
string(CONFIGURE "${sections}" sections @ONLY)
string(APPEND page "${sections}")
file(WRITE "${OUT}" "${page}")
