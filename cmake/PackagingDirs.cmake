# The installed programs' run path, and the stand-in data client's folder.
#
# A library folder that the system's loader searches already (a /usr install:
# /usr/lib/<multiarch>) gets no run path, as Debian wants; any other prefix keeps the programs
# and the library together through $ORIGIN. netalm and qornetalm-bridge load the library at run
# time by the name without version, libQorNetAlm.so, which is the -dev package's link: so in a
# system folder the library package also has that link in a private folder,
# <libdir>/qornetalm, and the two programs take that one folder as their run path.
#
# The library looks for its data client libQorClientD.so beside the program, then beside
# itself, then on the system's search (LD_LIBRARY_PATH, ...). Beside the library is the place
# of a plant's real client: in a system folder the stand-in goes into a folder of its own,
# <libdir>/qornetalm/standin, named by LD_LIBRARY_PATH where a user wants it. In any other prefix
# (a private tree, the tests' installs) it stays beside the library.
if(WIN32)
  return()
endif()
list(FIND CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES "${CMAKE_INSTALL_FULL_LIBDIR}" QORNETALM_LIBDIR_AT)
if(QORNETALM_LIBDIR_AT EQUAL -1)
  set(QORNETALM_SYSTEM_LIBDIR OFF)
  set(CMAKE_INSTALL_RPATH "$ORIGIN;$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  set(QORNETALM_STANDIN_LIBDIR ${CMAKE_INSTALL_LIBDIR})
else()
  set(QORNETALM_SYSTEM_LIBDIR ON)
  set(CMAKE_INSTALL_RPATH "")
  set(QORNETALM_STANDIN_LIBDIR ${CMAKE_INSTALL_LIBDIR}/qornetalm/standin)
endif()
set(QORNETALM_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/qornetalm)
