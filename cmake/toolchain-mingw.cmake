# What the two mingw-w64 toolchain files share, posix thread model (the win32 one has no
# std::thread). The including file sets QORNETALM_MINGW_TARGET (the compilers' triplet) and
# CMAKE_SYSTEM_PROCESSOR.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${QORNETALM_MINGW_TARGET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QORNETALM_MINGW_TARGET}-g++-posix)
set(CMAKE_RC_COMPILER ${QORNETALM_MINGW_TARGET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${QORNETALM_MINGW_TARGET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# A static runtime: the DLL and every executable import only KERNEL32, USER32 and msvcrt.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
