# The Wine mode of a run (sourced, not run), from CORVADESK_WINE_ARCH:
#   win32 (default)  the 32-bit build (build/windows) under Debian's `wine`
#   win64            the x64 test build (build/windows64) in a 64-bit prefix, for machines that
#                    run no 32-bit code: the 64-bit loader is called directly (the wrappers in
#                    /usr/bin start the 32-bit one whenever wine32 is installed), with its
#                    server, and Wine's own programs start as "$wine wineboot.exe ..."
# Sets wine_arch, wine (the loader), wineserver and wine_preset, and exports what every Wine
# program of the mode needs. A new prefix is made of the mode's kind whatever is installed: with
# wine64 installed, Wine would make a 64-bit one for the 32-bit build as well.
wine_arch=${CORVADESK_WINE_ARCH:-win32}
case $wine_arch in
  win32)
    wine=wine wineserver=wineserver wine_preset=windows
    export WINEARCH=win32
    ;;
  win64)
    wine=/usr/lib/wine/wine64 wineserver=/usr/lib/wine/wineserver64 wine_preset=windows64
    export WINELOADER=$wine WINESERVER=$wineserver WINEARCH=win64
    ;;
  *)
    echo "CORVADESK_WINE_ARCH is win32 or win64, not \"$wine_arch\"" >&2
    return 1
    ;;
esac
export CORVADESK_WINE_ARCH=$wine_arch

