# The settings every script of scripts/ shares, read from the environment (sourced, not run):
#   JOBS=N                  parallel jobs of every build (default: the machine's core count)
#   CORVADESK_BUILD_TAG=x   build folders build/x-<preset> instead of build/<preset>, so that
#                           several work trees' runs on one machine share no build folder
# scripts/release takes them too, so neither may change what a build makes: the number of jobs
# does not, and the build folder's name is mapped out of the debug information (CMakeLists.txt).
# A setting that changes the program has no place here.
jobs=${JOBS:-$(nproc)}
export JOBS=$jobs

# The build folder of a preset.
build_dir() {
  echo "build/${CORVADESK_BUILD_TAG:+$CORVADESK_BUILD_TAG-}$1"
}

# The command that every configure and build step of build_preset runs through: none, the
# caller's environment, unless a script sets one (scripts/release: a clean environment).
build_env=()

# build_preset [-B FOLDER] [-j JOBS] [--log FILE] [CONFIGURE-OPTION...] PRESET [TARGET...]
# Configures PRESET into its build folder (build_dir PRESET, or FOLDER) and builds it, or only the
# TARGETs named, with $jobs parallel jobs (or JOBS); the compiler cache is CMakeLists.txt's. The
# CONFIGURE-OPTIONs (--fresh, -DNAME=VALUE) go to the configure step. Quiet: the output of both
# steps goes to FILE, for the caller to show; without --log to the build folder's build.log, whose
# end is printed on standard error when a step fails. Returns the failed step's status.
build_preset() {
  local dir='' build_jobs=$jobs log='' configure=()
  while [ $# -gt 0 ]; do
    case $1 in
      -B) dir=$2; shift 2 ;;
      -j) build_jobs=$2; shift 2 ;;
      --log) log=$2; shift 2 ;;
      --fresh | -D*) configure+=("$1"); shift ;;
      *) break ;;
    esac
  done
  local preset=${1:?build_preset: no preset}
  shift
  dir=${dir:-$(build_dir "$preset")}
  local shown=${log:-$dir/build.log}
  [ -n "$log" ] || mkdir -p "$dir"
  local status=0
  {
    "${build_env[@]}" cmake --preset "$preset" -B "$dir" "${configure[@]}" &&
      "${build_env[@]}" cmake --build "$dir" -j "$build_jobs" ${1:+--target "$@"}
  } >"$shown" 2>&1 || status=$?
  if [ "$status" != 0 ] && [ -z "$log" ]; then
    tail -40 "$shown" >&2
    echo "the build of $preset in $dir failed (all of its output: $shown)" >&2
  fi
  return "$status"
}
