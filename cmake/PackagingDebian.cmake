# The Debian packages, one per install component (included by cmake/Packaging.cmake). Meant
# for a tree configured with -DCMAKE_INSTALL_PREFIX=/usr (preset deb), where the library goes
# to /usr/lib/<multiarch>, the programs get no run path to it and the stand-in data client
# stays out of the library's folder (cmake/PackagingDirs.cmake).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(QORNETALM_DEB_COMPONENTS library dev tools bridge standin)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE qornetalm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

# The library package is named after the shared object's soname (libQorNetAlm.so.0.1).
string(TOLOWER "libqornetalm${QORNETALM_SOVERSION}" QORNETALM_DEB_LIBRARY)
set(QORNETALM_DEB_SAME_LIBRARY "${QORNETALM_DEB_LIBRARY} (= ${PROJECT_VERSION})")

# Per component: package name, section, fixed dependencies ("-": none), whether its ELF files
# have their debug data in a package NAME-dbgsym of its own (component COMPONENT_dbgsym, made by
# cmake/PackagingDebianStage.cmake), and the description (its first line the synopsis).
set(QORNETALM_DEB_LIBRARY_ROW ${QORNETALM_DEB_LIBRARY} libs - ON
  "shared library carrying alarm traffic between processes of one machine
 The library passes net alarm records from operator hosts to a real-time host
 through a named shared-memory queue, fetches the active alarms of a data area
 through the real-time data client library, and relays alarm acknowledgements.")
set(QORNETALM_DEB_DEV_ROW libqornetalm-dev libdevel "${QORNETALM_DEB_SAME_LIBRARY}, libmosquitto-dev, libssl-dev" OFF
  "development files of QorNetAlm
 The C and C++ headers, the CMake package and pkg-config modules, the static
 loader, time value, platform and acknowledgement pump archives, the manual
 pages of the ten exports and example host programs with a CMake project.")
set(QORNETALM_DEB_TOOLS_ROW qornetalm-tools utils "${QORNETALM_DEB_SAME_LIBRARY}" ON
  "command-line host program of QorNetAlm
 netalm plays the real-time host or an operator station, publishes and takes
 net alarms, shows the shared queue's state and runs a demonstration of one
 machine.")
set(QORNETALM_DEB_BRIDGE_ROW qornetalm-bridge net "${QORNETALM_DEB_SAME_LIBRARY}" ON
  "bridge of QorNetAlm net alarms between machines over MQTT
 qornetalm-bridge carries net alarms and acknowledgements between the stations
 of several machines through an MQTT broker. With systemd units for the uplink
 and downlink roles, their system user and example configuration files.")
set(QORNETALM_DEB_STANDIN_ROW qornetalm-standin misc - ON
  "stand-in real-time data client for QorNetAlm demonstrations
 A small simulated real-time database client for trying the library, netalm
 and the example hosts without a plant's data client. It is installed in a
 folder of its own, which the library searches only when LD_LIBRARY_PATH names
 it, so it never takes the place of a plant's real data client.")

# The copyright file and the changelog that Debian wants in /usr/share/doc/PACKAGE, installed
# only when cpack installs a component.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE QORNETALM_LICENSE_TEXT)
string(REGEX REPLACE "^MIT License\n\n(Copyright \\(c\\) )?([^\n]*)\n\n" "" QORNETALM_LICENSE_BODY "${QORNETALM_LICENSE_TEXT}")
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" _ "${QORNETALM_LICENSE_TEXT}")
set(QORNETALM_COPYRIGHT_HOLDER "${CMAKE_MATCH_1}")
string(STRIP "${QORNETALM_LICENSE_BODY}" QORNETALM_LICENSE_BODY)
string(REGEX REPLACE "\n\n" "\n.\n" QORNETALM_LICENSE_BODY "${QORNETALM_LICENSE_BODY}")
string(REGEX REPLACE "\n" "\n " QORNETALM_LICENSE_BODY " ${QORNETALM_LICENSE_BODY}")
set(QORNETALM_DEB_DOC ${PROJECT_BINARY_DIR}/debian)
file(WRITE ${QORNETALM_DEB_DOC}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: QorNetAlm

Files: *
Copyright: ${QORNETALM_COPYRIGHT_HOLDER}
License: Expat

License: Expat
${QORNETALM_LICENSE_BODY}
")
# One entry for the version packaged; the project's own change log is CHANGELOG.md, installed
# beside it as changelog.md.gz.
string(TIMESTAMP QORNETALM_DEB_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${QORNETALM_DEB_DOC}/changelog
"qornetalm (${PROJECT_VERSION}) unstable; urgency=medium

  * Release ${PROJECT_VERSION}; the changes are in changelog.md.gz.

 -- ${QORNETALM_PACKAGE_CONTACT}  ${QORNETALM_DEB_DATE}
")
configure_file(${PROJECT_SOURCE_DIR}/CHANGELOG.md ${QORNETALM_DEB_DOC}/changelog.md COPYONLY)
foreach(file changelog changelog.md)
  execute_process(COMMAND gzip -9nf ${QORNETALM_DEB_DOC}/${file} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${QORNETALM_DEB_DOC}/${file} failed")
  endif()
endforeach()

set(CPACK_COMPONENTS_ALL)
set(CPACK_QORNETALM_DBGSYM_COMPONENTS)
function(qna_deb_package component name section depends description)
  string(TOUPPER ${component} COMPONENT)
  set(CPACK_DEBIAN_${COMPONENT}_PACKAGE_NAME ${name} PARENT_SCOPE)
  set(CPACK_DEBIAN_${COMPONENT}_PACKAGE_SECTION ${section} PARENT_SCOPE)
  if(NOT depends STREQUAL "-")
    set(CPACK_DEBIAN_${COMPONENT}_PACKAGE_DEPENDS "${depends}" PARENT_SCOPE)
  endif()
  set(CPACK_DEBIAN_${COMPONENT}_DESCRIPTION "${description}" PARENT_SCOPE)
  install(FILES ${QORNETALM_DEB_DOC}/copyright ${QORNETALM_DEB_DOC}/changelog.gz ${QORNETALM_DEB_DOC}/changelog.md.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${name} COMPONENT ${component} EXCLUDE_FROM_ALL)
  set(CPACK_COMPONENTS_ALL ${CPACK_COMPONENTS_ALL} ${component} PARENT_SCOPE)
endfunction()
foreach(component IN LISTS QORNETALM_DEB_COMPONENTS)
  string(TOUPPER ${component} COMPONENT)
  list(GET QORNETALM_DEB_${COMPONENT}_ROW 0 name)
  list(GET QORNETALM_DEB_${COMPONENT}_ROW 1 section)
  list(GET QORNETALM_DEB_${COMPONENT}_ROW 2 depends)
  list(GET QORNETALM_DEB_${COMPONENT}_ROW 3 dbgsym)
  list(GET QORNETALM_DEB_${COMPONENT}_ROW 4 description)
  qna_deb_package(${component} ${name} ${section} "${depends}" "${description}")
  if(dbgsym)
    qna_deb_package(${component}_dbgsym ${name}-dbgsym debug "${name} (= ${PROJECT_VERSION})"
      "debug symbols for ${name}\n The debug data of the programs and libraries of ${name}.")
    set(CPACK_DEBIAN_${COMPONENT}_DBGSYM_PACKAGE_SHLIBDEPS OFF)
    list(APPEND CPACK_QORNETALM_DBGSYM_COMPONENTS ${component})
  endif()
endforeach()
set(CPACK_DEBIAN_STANDIN_PACKAGE_ENHANCES ${QORNETALM_DEB_LIBRARY})

# The bridge's system user, made when the package is configured (the units run as it).
file(WRITE ${QORNETALM_DEB_DOC}/bridge/postinst "#!/bin/sh
set -e
if [ \"$1\" = configure ] && command -v systemd-sysusers >/dev/null; then
    systemd-sysusers qornetalm.conf
fi
")
file(CHMOD ${QORNETALM_DEB_DOC}/bridge/postinst PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
  GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_BRIDGE_PACKAGE_CONTROL_EXTRA ${QORNETALM_DEB_DOC}/bridge/postinst)
# The library's folder is one of ldconfig's: its cache is brought up to date through dpkg's
# trigger. (CPack 3.25 also writes a postinst and postrm that call ldconfig.)
file(WRITE ${QORNETALM_DEB_DOC}/library/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${QORNETALM_DEB_DOC}/library/triggers)

# Where the library is in a system folder: its link without version in the private folder,
# for the two programs that load it by that name (cmake/PackagingDirs.cmake).
if(QORNETALM_SYSTEM_LIBDIR)
  file(MAKE_DIRECTORY ${QORNETALM_DEB_DOC}/private)
  file(CREATE_LINK ../libQorNetAlm.so.${QORNETALM_SOVERSION} ${QORNETALM_DEB_DOC}/private/libQorNetAlm.so SYMBOLIC)
  install(FILES ${QORNETALM_DEB_DOC}/private/libQorNetAlm.so DESTINATION ${QORNETALM_PRIVATE_LIBDIR} COMPONENT library)
  set_target_properties(netalm qornetalm-bridge PROPERTIES INSTALL_RPATH ${CMAKE_INSTALL_FULL_LIBDIR}/qornetalm)
endif()

# Manual pages compressed and static archives stripped of debug data, as Debian's tools do.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/PackagingDebianStage.cmake)
set(CPACK_QORNETALM_STRIP ${CMAKE_STRIP})
set(CPACK_QORNETALM_OBJCOPY ${CMAKE_OBJCOPY})
set(CPACK_QORNETALM_READELF ${CMAKE_READELF})
