# The Windows zip archive of one architecture (included by cmake/Packaging.cmake): the install
# tree with the DLLs and programs stripped, and for hosts of other tool chains the .def file, an
# MSVC-style import library made from it, the loader class's source and a README.txt.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(QORNETALM_WINDOWS_ARCH win64)
  set(QORNETALM_DLLTOOL_MACHINE i386:x86-64)
else()
  set(QORNETALM_WINDOWS_ARCH win32)
  set(QORNETALM_DLLTOOL_MACHINE i386)
endif()
set(CPACK_GENERATOR ZIP)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_FILE_NAME qornetalm-${PROJECT_VERSION}-${QORNETALM_WINDOWS_ARCH})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)

# QorNetAlm.lib for MSVC's linker, from the .def file that names the ten exports. On 32-bit x86
# they are caller-cleans (__cdecl, qornetalm.h), so dlltool decorates them as MSVC does a C
# function of that convention: _AddAlmAck, imported through __imp__AddAlmAck (no @bytes, which
# would be __stdcall). On x86-64 there is one convention and no decoration.
get_filename_component(QORNETALM_BINUTILS_PREFIX ${CMAKE_C_COMPILER} NAME)
string(REGEX REPLACE "gcc.*$" "" QORNETALM_BINUTILS_PREFIX "${QORNETALM_BINUTILS_PREFIX}")
find_program(QORNETALM_DLLTOOL NAMES ${QORNETALM_BINUTILS_PREFIX}dlltool REQUIRED)
set(QORNETALM_DEF ${PROJECT_BINARY_DIR}/QorNetAlm/QorNetAlm.def)
set(QORNETALM_MSVC_LIB ${PROJECT_BINARY_DIR}/lib/QorNetAlm.lib)
add_custom_command(OUTPUT ${QORNETALM_MSVC_LIB}
  COMMAND ${QORNETALM_DLLTOOL} -m ${QORNETALM_DLLTOOL_MACHINE} -d ${QORNETALM_DEF} -D QorNetAlm.dll
    -l ${QORNETALM_MSVC_LIB}
  DEPENDS ${QORNETALM_DEF}
  COMMENT "QorNetAlm.lib (MSVC-style import library) from QorNetAlm.def")
add_custom_target(qornetalm_msvc_lib ALL DEPENDS ${QORNETALM_MSVC_LIB})
install(FILES ${QORNETALM_DEF} ${QORNETALM_MSVC_LIB} DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)

# The loader class's source, for a host built by another compiler, with its calls to the
# system in plain Win32 (no file of the platform layer's beside them) and a header that
# forwards its include of qornetalm.h to the installed one.
install(FILES ${PROJECT_SOURCE_DIR}/pubclass/IQorNetAlm.cpp DESTINATION src COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/QorNetAlm/platform/QorPlatformLoader.h DESTINATION src/QorNetAlm/platform
  COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/QorNetAlm/platform/win32/LoaderCalls.cpp DESTINATION src COMPONENT dev)
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/zip/src/QorNetAlm/qornetalm.h
  CONTENT "/* IQorNetAlm.cpp includes \"QorNetAlm/qornetalm.h\": the installed header. */\n#include <qornetalm/qornetalm.h>\n")
install(FILES ${PROJECT_BINARY_DIR}/zip/src/QorNetAlm/qornetalm.h DESTINATION src/QorNetAlm COMPONENT dev)

configure_file(${CMAKE_CURRENT_LIST_DIR}/PackagingWindowsReadme.txt.in ${PROJECT_BINARY_DIR}/zip/README.txt @ONLY
  NEWLINE_STYLE CRLF)
install(FILES ${PROJECT_BINARY_DIR}/zip/README.txt DESTINATION . COMPONENT dev)

# The stand-in data client leaves bin/ (where a plant's QorClientD.dll goes, beside the
# programs) for standin/ in the archive.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/PackagingWindowsStage.cmake)
