# 32-bit Windows through mingw-w64 (i686): QorNetAlm.dll as PE32, tests in a 32-bit wine prefix.
set(QORNETALM_MINGW_TARGET i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw.cmake)
