# Writes netalm's manual page from its help texts (netalm --help and each command's --help),
# followed by the roff sections in SECTIONS (EXIT STATUS, ENVIRONMENT, FILES, SEE ALSO: written
# from docs/netalm.md by docs/tools/mdroff.py).
#   cmake -DTOOL=<netalm> -DOUT=<netalm.1> -DVERSION=<x.y.z> -DSECTIONS=<file> -P manpage.cmake
set(commands rt publish area ack stat demo)

include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/QorManPage.cmake)

string(TIMESTAMP date "%Y-%m-%d" UTC)
set(page ".TH NETALM 1 \"${date}\" \"QorNetAlm ${VERSION}\" \"User Commands\"\n")
string(APPEND page ".SH NAME\nnetalm \\- real-time host, operator host and observer of the machine's net alarm queue\n")
string(APPEND page ".SH SYNOPSIS\n.B netalm\n.I COMMAND\n[\\fIOPTIONS\\fR]\n")
help_sections(sections_of_help NETALM ${commands})
string(APPEND page "${sections_of_help}")
file(READ "${SECTIONS}" sections)
string(APPEND page "${sections}")
file(WRITE "${OUT}" "${page}")
