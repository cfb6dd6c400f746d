#!/usr/bin/env bash
# Installs what is missing, builds the Release program in build/ and runs it with the given switches.
set -uo pipefail
. "$(dirname "$0")/tools/common.sh"
kdn2_install_packages || exit 1
kdn2_build "$KDN2_TOP/build" Release || exit 1
# The README's demo database, built once so its /RUNSQL example works on a fresh clone.
if [ ! -f "$KDN2_TOP/examples/demo.db" ]; then
  sqlite3 "$KDN2_TOP/examples/demo.db" < "$KDN2_TOP/examples/demo-db.sql" >&2 || rm -f "$KDN2_TOP/examples/demo.db"
fi
exec "$KDN2_TOP/build/kdn2cmd" "$@"
