# The test suites' command lines, shared by scripts/test and scripts/robustness (sourced, not
# run, from the repository's root, after scripts/wine-mode.sh for the Windows ones). Each runs
# one suite binary with the arguments given after its own; a build folder is given as
# build_dir prints it.
#   unit_suite BUILD [ARG...]             a Linux build's unit tests
#   e2e_suite BUILD [ARG...]              a Linux build's end-to-end suite on its own programs
#   windows_unit_suite BUILD [ARG...]     a Windows build's unit tests under the mode's Wine
#   windows_e2e_suite LINUX BUILD [ARG...]
#                                         the Linux build's end-to-end suite driving the Windows
#                                         build's programs under Wine, in the prefix WINEPREFIX
#   sanitized COMMAND...                  COMMAND with every ASan or UBSan report ending it
suites_root=$PWD

unit_suite() {
  local build=$1
  shift
  "$build/tests/unit_tests" "$@"
}

e2e_suite() {
  local build=$1
  shift
  "$build/tests/e2e_tests" --host="$suites_root/$build/corvadesk-host" \
    --sample-client="$suites_root/$build/tests/sample-client" "$@"
}

windows_unit_suite() {
  local build=$1
  shift
  "$wine" "$build/tests/unit_tests.exe" "$@"
}

windows_e2e_suite() {
  local linux=$1 build=$2
  shift 2
  "$linux/tests/e2e_tests" --host="$suites_root/$build/corvadesk-host.exe" \
    --wine --wine-prefix="$WINEPREFIX" --wine-arch="$wine_arch" \
    --sample-client="$suites_root/$build/tests/sample-client.exe" \
    --tools-dir="$suites_root/$build/tests" "$@"
}

sanitized() {
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$@"
}

# choose_wine_mode: the Wine mode of a run, unless CORVADESK_WINE_ARCH names one: win32 where
# this machine runs 32-bit code, win64 where it runs none (some kernels run no 32-bit x86 code
# at all; there no Wine mode starts a 32-bit program, and the 32-bit Wine loader, itself a
# 32-bit program, does not start either). Sets CORVADESK_WINE_ARCH, and wine_why to the reason;
# scripts/wine-mode.sh then reads the mode.
choose_wine_mode() {
  if [ -n "${CORVADESK_WINE_ARCH:-}" ]; then
    wine_why="CORVADESK_WINE_ARCH=$CORVADESK_WINE_ARCH"
  elif /usr/lib/wine/wine --version </dev/null >/dev/null 2>&1; then
    CORVADESK_WINE_ARCH=win32 wine_why="this machine runs 32-bit code"
  else
    CORVADESK_WINE_ARCH=win64 wine_why="this machine runs no 32-bit code"
  fi
}
