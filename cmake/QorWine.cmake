# Runs the Windows executables under wine, in a prefix of this build tree's own (never ~/.wine).
set(QORNETALM_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
# Without a display a message box returns at once instead of waiting for a click.
set(CMAKE_CROSSCOMPILING_EMULATOR
    env -u DISPLAY -u WAYLAND_DISPLAY WINEPREFIX=${QORNETALM_WINEPREFIX}
    WINEDEBUG=-all,err+module WINEDLLOVERRIDES=mscoree,mshtml,winemenubuilder.exe=d wine)
set(QORNETALM_WINE_FIXTURE_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/wine-fixture.sh)
