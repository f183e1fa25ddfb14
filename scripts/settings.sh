# The settings every script of scripts/ shares, read from the environment (sourced, not run):
#   JOBS=N                  parallel jobs of every build (default: the machine's core count)
#   CORVADESK_BUILD_TAG=x   build folders build/x-<preset> instead of build/<preset>, so that
#                           several work trees' runs on one machine share no build folder
jobs=${JOBS:-$(nproc)}
export JOBS=$jobs

# The build folder of a preset.
build_dir() {
  echo "build/${CORVADESK_BUILD_TAG:+$CORVADESK_BUILD_TAG-}$1"
}
