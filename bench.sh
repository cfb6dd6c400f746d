#!/usr/bin/env bash
# Builds Release in build/ and runs every benchmark of bench/, each printing its figures beside its peers'.
set -uo pipefail
. "$(dirname "$0")/tools/common.sh"
kdn2_install_packages || exit 1
kdn2_build "$KDN2_TOP/build" Release -DKDN2_BENCH=ON || exit 1
status=0
for b in "$KDN2_TOP"/bench/*.sh; do
  [ -e "$b" ] || continue
  echo "== $(basename "$b" .sh)"
  KDN2_BUILD="$KDN2_TOP/build" bash "$b" || status=1
done
exit $status
