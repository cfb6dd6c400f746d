#!/usr/bin/env bash
# Lists every function of src/ whose McCabe cyclomatic complexity is over 40 (or the given limit) and exits 1 when
# there is one, or when a file of src/ was not read. It reads the sources through clang's own parser, with the
# compile commands of a configured build folder (build-test/ unless given):
#   tools/complexity.sh [BUILD_DIR] [LIMIT]
# KDN2_COMPLEXITY_JOBS sets how many translation units are parsed at once (3).
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build-test}
[ -f "$build/compile_commands.json" ] ||
  { echo "no $build/compile_commands.json: configure the build first (tools/common.sh)" >&2; exit 2; }
exec python3 "$top/tools/complexity.py" "$build" "${2:-40}"
