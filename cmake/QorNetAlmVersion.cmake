# The one version, project(VERSION), as the C header, the Windows version resource and the
# shared object's name state it.
#
# While the major version is 0 a minor release may change what hosts compile against, so the
# shared object's name carries major.minor and find_package accepts the same minor only; from
# 1.0 on, the major alone.
if(PROJECT_VERSION_MINOR GREATER 99 OR PROJECT_VERSION_PATCH GREATER 99)
  message(FATAL_ERROR "QORNETALM_VERSION keeps minor and patch in two decimal digits each")
endif()
if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(QORNETALM_SOVERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
  set(QORNETALM_VERSION_COMPATIBILITY SameMinorVersion)
else()
  set(QORNETALM_SOVERSION ${PROJECT_VERSION_MAJOR})
  set(QORNETALM_VERSION_COMPATIBILITY SameMajorVersion)
endif()

# qornetalm.h includes it by its plain name, from the installed folder beside it and, in this
# tree, from here, for every target that includes qornetalm.h.
set(QORNETALM_GENERATED_INCLUDE_DIR ${PROJECT_BINARY_DIR}/include/qornetalm)
configure_file(${CMAKE_CURRENT_LIST_DIR}/qornetalm_version.h.in
               ${QORNETALM_GENERATED_INCLUDE_DIR}/qornetalm_version.h @ONLY)
include_directories(${QORNETALM_GENERATED_INCLUDE_DIR})
# Each installed header is also copied beside it, under the name it is installed with: a target
# of this tree that is built with ${PROJECT_BINARY_DIR}/include alone (netalm) includes what an
# outside host can include and nothing else.
function(qna_stage_header file)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "RENAME" "")
  get_filename_component(name ${file} NAME)
  if(arg_RENAME)
    set(name ${arg_RENAME})
  endif()
  configure_file(${file} ${QORNETALM_GENERATED_INCLUDE_DIR}/${name} COPYONLY)
endfunction()

if(WIN32)
  enable_language(RC)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/QorNetAlm.rc.in ${PROJECT_BINARY_DIR}/QorNetAlm.rc @ONLY)
endif()
