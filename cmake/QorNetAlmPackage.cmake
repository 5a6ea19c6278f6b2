# The installed tree as other projects use it: the CMake package, the pkg-config modules, the
# example hosts, the licence and the change log.
include(CMakePackageConfigHelpers)

set(QORNETALM_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/QorNetAlm)
install(EXPORT QorNetAlmTargets NAMESPACE QorNetAlm:: DESTINATION ${QORNETALM_CMAKE_DIR} COMPONENT dev)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/QorNetAlmConfig.cmake.in
  ${PROJECT_BINARY_DIR}/QorNetAlmConfig.cmake
  INSTALL_DESTINATION ${QORNETALM_CMAKE_DIR})
# QORNETALM_VERSION_COMPATIBILITY: the same minor while 0.x, when a minor release may change
# the headers that hosts compile against; the same major from 1.0 on.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/QorNetAlmConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY ${QORNETALM_VERSION_COMPATIBILITY})
install(FILES ${PROJECT_BINARY_DIR}/QorNetAlmConfig.cmake ${PROJECT_BINARY_DIR}/QorNetAlmConfigVersion.cmake
  DESTINATION ${QORNETALM_CMAKE_DIR} COMPONENT dev)

# pkg-config: qornetalm links the library, qornetalm-loader the loader class, qornetalm-inspect
# the look at a host's objects. Each carries what the platform archive needs.
if(WIN32)
  set(QORNETALM_PC_SYSTEM_LIBS "-luser32 -static-libgcc -static-libstdc++")
else()
  list(TRANSFORM CMAKE_DL_LIBS PREPEND "-l" OUTPUT_VARIABLE QORNETALM_PC_SYSTEM_LIBS)
  list(JOIN QORNETALM_PC_SYSTEM_LIBS " " QORNETALM_PC_SYSTEM_LIBS)
endif()
set(QORNETALM_PC_MODULES qornetalm qornetalm-loader qornetalm-inspect)
# qornetalm-ackpump where the pump is built (Linux): the loader's module and libmosquitto's.
if(TARGET qornetalm_ackpump)
  list(APPEND QORNETALM_PC_MODULES qornetalm-ackpump)
endif()
foreach(module ${QORNETALM_PC_MODULES})
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${module}.pc.in ${PROJECT_BINARY_DIR}/${module}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${module}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
endforeach()

install(FILES
  ${PROJECT_SOURCE_DIR}/examples/CMakeLists.txt
  ${PROJECT_SOURCE_DIR}/examples/host.c
  ${PROJECT_SOURCE_DIR}/examples/host_time.cpp
  ${PROJECT_SOURCE_DIR}/examples/host_loader.cpp
  ${PROJECT_SOURCE_DIR}/examples/host_ackpump.cpp
  ${PROJECT_SOURCE_DIR}/examples/pause.h
  DESTINATION ${CMAKE_INSTALL_DATADIR}/qornetalm/examples COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR}
  COMPONENT library)
