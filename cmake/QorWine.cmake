# Runs the Windows executables under wine, in a prefix of this build tree's own (never ~/.wine),
# of the target's architecture: a 32-bit prefix for the 32-bit build, as before 64-bit wine was
# installed beside it, and a 64-bit one for the 64-bit build, which runs 32-bit programs too.
# WINEARCH only chooses when a prefix is made; the fixture makes a prefix of the other
# architecture anew.
set(QORNETALM_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(QORNETALM_WINEARCH win64)
else()
  set(QORNETALM_WINEARCH win32)
endif()
# Without a display a message box returns at once instead of waiting for a click.
set(CMAKE_CROSSCOMPILING_EMULATOR
    env -u DISPLAY -u WAYLAND_DISPLAY WINEPREFIX=${QORNETALM_WINEPREFIX} WINEARCH=${QORNETALM_WINEARCH}
    WINEDEBUG=-all,err+module WINEDLLOVERRIDES=mscoree,mshtml,winemenubuilder.exe=d wine)
set(QORNETALM_WINE_FIXTURE_SCRIPT env WINEARCH=${QORNETALM_WINEARCH} ${CMAKE_CURRENT_LIST_DIR}/wine-fixture.sh)
