# Runs the Windows executables under wine, in a prefix of this build tree's own (never ~/.wine),
# of the target's architecture: a 32-bit prefix for the 32-bit build, as before 64-bit wine was
# installed beside it, and a 64-bit one for the 64-bit build, which runs 32-bit programs too.
# WINEARCH only chooses when a prefix is made; the fixture makes a prefix of the other
# architecture anew.
set(QORNETALM_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
# The loader of the target's bitness: `wine` is the 32-bit one wherever 32-bit wine is installed,
# and hands every 64-bit program on to a second process through start.exe (ShellExecuteEx), a
# start that was slower and once failed ("ShellExecuteEx failed: Internal error"). Programs of
# the other bitness that a test starts are still run by the right loader.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(QORNETALM_WINEARCH win64)
  find_program(QORNETALM_WINE_LOADER wine64 PATHS /usr/lib/wine REQUIRED)
else()
  set(QORNETALM_WINEARCH win32)
  find_program(QORNETALM_WINE_LOADER wine REQUIRED)
endif()
# Without a display a message box returns at once instead of waiting for a click.
set(CMAKE_CROSSCOMPILING_EMULATOR
    env -u DISPLAY -u WAYLAND_DISPLAY WINEPREFIX=${QORNETALM_WINEPREFIX} WINEARCH=${QORNETALM_WINEARCH}
    WINEDEBUG=-all,err+module WINEDLLOVERRIDES=mscoree,mshtml,winemenubuilder.exe=d ${QORNETALM_WINE_LOADER})
set(QORNETALM_WINE_FIXTURE_SCRIPT env WINEARCH=${QORNETALM_WINEARCH} ${CMAKE_CURRENT_LIST_DIR}/wine-fixture.sh)
# The test framework's programs, whose loader is started once more when it never ran them.
set(QORNETALM_WINE_GTEST_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-gtest.sh ${CMAKE_CROSSCOMPILING_EMULATOR})
