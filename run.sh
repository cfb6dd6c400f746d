#!/usr/bin/env bash
# Installs what is missing, builds the Release program in build/ and runs it with the given switches.
set -uo pipefail
. "$(dirname "$0")/tools/common.sh"
kdn2_install_packages || exit 1
kdn2_build "$KDN2_TOP/build" Release || exit 1
exec "$KDN2_TOP/build/kdn2cmd" "$@"
