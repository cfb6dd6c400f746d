# Shared by run.sh, test.sh and bench.sh: package installation and the CMake build.
# Everything here writes to standard error so that the program's own output stays clean.

KDN2_TOP=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Installs the packages of tools/packages.txt that dpkg does not report as installed.
kdn2_install_packages() {
  local wanted missing=() p
  local -A installed=()
  wanted=$(grep -vE '^\s*(#|$)' "$KDN2_TOP/tools/packages.txt")
  # One query for the whole list (a query a package took seconds before every build); a package dpkg does not know
  # is left out of its answer, and so counts as missing.
  while read -r p; do installed[$p]=1; done < <(dpkg-query -W -f='${Package} ${Status}\n' $wanted 2>/dev/null |
                                                 awk '$2 == "install" && $3 == "ok" && $4 == "installed" {print $1}')
  for p in $wanted; do
    [ -n "${installed[$p]:-}" ] || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}" >&2
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update >&2 || return 1
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}" >&2
}

# kdn2_build <build dir> <build type> [extra cmake args...]: the scripts' builds compile in batches of the default
# size even in a folder configured otherwise, so the program they test and run is the one shipped; -DKDN2_BATCH_SIZE=1
# among the extra arguments compiles each file alone (doc/code.md).
kdn2_build() {
  local dir=$1 type=$2
  shift 2
  export CCACHE_BASEDIR="$KDN2_TOP"
  export CCACHE_DIR="${CCACHE_DIR:-${HOME:-/tmp}/.cache/ccache}"
  cmake -S "$KDN2_TOP" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" \
        -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -UKDN2_BATCH_SIZE -UKDN2_TEST_SHARDS "$@" >&2 || return 1
  cmake --build "$dir" >&2
}

# kdn2_clang_folder <build dir>: CMake does not switch the compiler of a configured folder, so one configured with
# another than clang starts afresh.
kdn2_clang_folder() {
  if [ -f "$1/CMakeCache.txt" ] && ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++-14$' "$1/CMakeCache.txt"; then
    echo "$1 was configured with another compiler: configuring it afresh" >&2
    rm -rf "$1/CMakeCache.txt" "$1/CMakeFiles"
  fi
}

# kdn2_build_checked <build dir> [extra cmake args...]: the one checked build that ./test.sh and ./fuzz.sh share.
# clang with AddressSanitizer and UndefinedBehaviorSanitizer; the layers the fuzz targets feed are also instrumented for
# libFuzzer's coverage, so the test program, the program and the fuzz targets link the same objects and every source is
# compiled once. -O1 keeps the sanitized test and fuzz runs quick for a small cost in compile time. Line tables are all
# the debug information a sanitizer report needs (file and line of every frame), and lld links the sixteen programs of
# this build in a third of the time: both count on a CI machine of two cores. The programs are linked at a fixed address
# (-no-pie): the loader then has no 300,000 relocations to apply at each start, a third of the sanitized program's
# start, and the tests start it thousands of times.
kdn2_build_checked() {
  local dir=$1
  shift
  kdn2_clang_folder "$dir"
  kdn2_build "$dir" Debug -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_CXX_FLAGS_DEBUG="-gline-tables-only -O1" \
             -DCMAKE_EXE_LINKER_FLAGS="-fuse-ld=lld -no-pie" \
             -DKDN2_TESTS=ON -DKDN2_SANITIZE=ON -DKDN2_FUZZ=ON "$@"
}

# kdn2_build_plain <build dir>: the program alone, without the sanitizers and unoptimised, with line tables: what the
# memory-limit cases run (a sanitized process cannot start under a `ulimit -v`), and what tools/batch_check.py reads,
# since unoptimised every call stays a call. clang at -O0 compiles it in a third of the Release build's time.
kdn2_build_plain() {
  local dir=$1
  shift
  kdn2_clang_folder "$dir"
  kdn2_build "$dir" Debug -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_CXX_FLAGS_DEBUG="-O0 -gline-tables-only" \
             -DCMAKE_EXE_LINKER_FLAGS="-fuse-ld=lld -no-pie" "$@"
}
