# 64-bit Windows through mingw-w64 (x86-64): QorNetAlm.dll as PE32+, tests in a 64-bit wine
# prefix, which runs 32-bit programs beside them (the mixed-bitness tests).
set(QORNETALM_MINGW_TARGET x86_64-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw.cmake)
