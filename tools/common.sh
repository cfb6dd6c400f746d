# Shared by run.sh, test.sh and bench.sh: package installation and the CMake build.
# Everything here writes to standard error so that the program's own output stays clean.

KDN2_TOP=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Installs the packages of tools/packages.txt that dpkg does not report as installed.
kdn2_install_packages() {
  local wanted missing=() p
  wanted=$(grep -vE '^\s*(#|$)' "$KDN2_TOP/tools/packages.txt")
  for p in $wanted; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}" >&2
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update >&2 || return 1
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}" >&2
}

# kdn2_build <build dir> <build type> [extra cmake args...]
kdn2_build() {
  local dir=$1 type=$2
  shift 2
  export CCACHE_BASEDIR="$KDN2_TOP"
  export CCACHE_DIR="${CCACHE_DIR:-${HOME:-/tmp}/.cache/ccache}"
  cmake -S "$KDN2_TOP" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" \
        -DCMAKE_CXX_COMPILER_LAUNCHER=ccache "$@" >&2 || return 1
  cmake --build "$dir" >&2
}
