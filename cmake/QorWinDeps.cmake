# The Windows targets' MQTT client with TLS: static libmosquitto and OpenSSL, built from Debian's
# source packages by scripts/windeps.sh into a cache outside the build trees. Include it from any
# directory of a Windows build; it defines, for the target's architecture, global imported targets
#   QorWinDeps::mosquitto  libmosquitto (LIBMOSQUITTO_STATIC, the compiler's pthread, ws2_32)
#   QorWinDeps::ssl        libssl
#   QorWinDeps::crypto     libcrypto and the Windows libraries it calls
# and QORWINDEPS_MOSQUITTO_VERSION, QORWINDEPS_OPENSSL_VERSION.
# QORWINDEPS_PREFIX, when set, names one architecture's folder (include/, lib/, windeps.cmake)
# instead of the cache's current entry.
include_guard(GLOBAL)

if(NOT WIN32)
  message(FATAL_ERROR "QorWinDeps.cmake is for the Windows targets; elsewhere use the system's libmosquitto")
endif()

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(_qwd_arch x86_64)
else()
  set(_qwd_arch i686)
endif()

set(QORWINDEPS_PREFIX "" CACHE PATH
    "Folder of scripts/windeps.sh's output for this architecture (empty: the cache's current entry)")
if(QORWINDEPS_PREFIX)
  set(_qwd_prefix ${QORWINDEPS_PREFIX})
else()
  # The same cache folder as scripts/windeps.sh.
  if(DEFINED ENV{QORNETALM_WINDEPS_CACHE})
    set(_qwd_root $ENV{QORNETALM_WINDEPS_CACHE})
  elseif(DEFINED ENV{XDG_CACHE_HOME})
    set(_qwd_root $ENV{XDG_CACHE_HOME}/qornetalm/windeps)
  elseif(DEFINED ENV{HOME})
    set(_qwd_root $ENV{HOME}/.cache/qornetalm/windeps)
  else()
    message(FATAL_ERROR "Neither QORNETALM_WINDEPS_CACHE, XDG_CACHE_HOME nor HOME is set: "
                        "no cache of scripts/windeps.sh to look in.")
  endif()
  if(NOT EXISTS ${_qwd_root}/current)
    message(FATAL_ERROR "No Windows build of libmosquitto and OpenSSL in ${_qwd_root}: "
                        "run scripts/windeps.sh (scripts/setup.sh runs it).")
  endif()
  # A new entry (other Debian versions) configures the build again.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_qwd_root}/current)
  file(STRINGS ${_qwd_root}/current _qwd_key LIMIT_COUNT 1)
  set(_qwd_prefix ${_qwd_root}/${_qwd_key}/${_qwd_arch})
endif()

# windeps.sh writes the stamp last: without it the entry is not whole.
if(NOT EXISTS ${_qwd_prefix}/.stamp OR NOT EXISTS ${_qwd_prefix}/windeps.cmake)
  message(FATAL_ERROR "No complete ${_qwd_arch} build of libmosquitto and OpenSSL in ${_qwd_prefix}: "
                      "run scripts/windeps.sh (scripts/setup.sh runs it).")
endif()
include(${_qwd_prefix}/windeps.cmake)

add_library(QorWinDeps::crypto STATIC IMPORTED GLOBAL)
set_target_properties(QorWinDeps::crypto PROPERTIES
  IMPORTED_LOCATION ${_qwd_prefix}/lib/libcrypto.a
  INTERFACE_INCLUDE_DIRECTORIES ${_qwd_prefix}/include
  INTERFACE_LINK_LIBRARIES "${QORWINDEPS_SYSTEM_LIBS}")
add_library(QorWinDeps::ssl STATIC IMPORTED GLOBAL)
set_target_properties(QorWinDeps::ssl PROPERTIES
  IMPORTED_LOCATION ${_qwd_prefix}/lib/libssl.a
  INTERFACE_INCLUDE_DIRECTORIES ${_qwd_prefix}/include
  INTERFACE_LINK_LIBRARIES QorWinDeps::crypto)
# Without LIBMOSQUITTO_STATIC its header declares every function dllimport.
add_library(QorWinDeps::mosquitto STATIC IMPORTED GLOBAL)
set_target_properties(QorWinDeps::mosquitto PROPERTIES
  IMPORTED_LOCATION ${_qwd_prefix}/lib/libmosquitto.a
  INTERFACE_INCLUDE_DIRECTORIES ${_qwd_prefix}/include
  INTERFACE_COMPILE_DEFINITIONS LIBMOSQUITTO_STATIC
  INTERFACE_LINK_LIBRARIES "QorWinDeps::ssl;pthread;ws2_32")
message(STATUS "libmosquitto ${QORWINDEPS_MOSQUITTO_VERSION}, OpenSSL ${QORWINDEPS_OPENSSL_VERSION} "
               "(${_qwd_arch}, static): ${_qwd_prefix}")
