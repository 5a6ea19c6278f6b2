# Writes netalm's manual page from its help texts (netalm --help and each command's --help),
# followed by the roff sections in SECTIONS (EXIT STATUS, ENVIRONMENT, FILES, SEE ALSO: written
# from docs/netalm.md by docs/tools/mdroff.py).
#   cmake -DTOOL=<netalm> -DOUT=<netalm.1> -DVERSION=<x.y.z> -DSECTIONS=<file> -P manpage.cmake
set(commands rt publish area ack stat demo)

include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/QorManPage.cmake)

help_of(main)
string(TIMESTAMP date "%Y-%m-%d" UTC)
set(page ".TH NETALM 1 \"${date}\" \"QorNetAlm ${VERSION}\" \"User Commands\"\n")
string(APPEND page ".SH NAME\nnetalm \\- real-time host, operator host and observer of the machine's net alarm queue\n")
string(APPEND page ".SH SYNOPSIS\n.B netalm\n.I COMMAND\n[\\fIOPTIONS\\fR]\n")
roff_verbatim("${main}" text)
string(APPEND page ".SH DESCRIPTION\n${text}")
foreach(cmd ${commands})
  help_of(help ${cmd})
  roff_verbatim("${help}" text)
  string(APPEND page ".SH \"NETALM ${cmd}\"\n${text}")
endforeach()
file(READ "${SECTIONS}" sections)
string(APPEND page "${sections}")
file(WRITE "${OUT}" "${page}")
