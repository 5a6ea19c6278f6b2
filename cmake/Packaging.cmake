# The packages that cpack makes from a build tree (docs/packaging.md):
#   Linux    Debian packages, one per install component: libqornetalm<soversion> (library),
#            libqornetalm-dev (dev), qornetalm-tools (tools), qornetalm-bridge (bridge) and
#            qornetalm-standin (standin), each with a -dbgsym package of its debug files.
#            Built from a tree configured with -DCMAKE_INSTALL_PREFIX=/usr (preset deb).
#   Windows  one zip archive of the whole install tree, with the MSVC-style import library,
#            the .def file, the loader class's source and a README.txt.
set(CPACK_PACKAGE_NAME qornetalm)
set(CPACK_PACKAGE_VENDOR "The QorNetAlm developers")
set(QORNETALM_PACKAGE_CONTACT "The QorNetAlm developers <qornetalm@example.org>" CACHE STRING
    "Maintainer of the Debian packages: name <address>")
set(CPACK_PACKAGE_CONTACT "${QORNETALM_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "alarm traffic between the processes of one machine")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)

if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/PackagingWindows.cmake)
else()
  include(${CMAKE_CURRENT_LIST_DIR}/PackagingDebian.cmake)
endif()
include(CPack)
