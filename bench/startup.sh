#!/usr/bin/env bash
# Start-up of the program alone: `kdn2cmd /VERSION` beside the start-up of the peers the other benchmarks measure
# against (`sqlite3 -version`, `neato -V`), best of ten each, with the shared objects the program maps at start.
# Every short run pays this, so the ratios of the other benchmarks depend on it.
set -uo pipefail
B=${KDN2_BUILD:?KDN2_BUILD must name the Release build folder}
. "$(dirname "$0")/best_of.bash"

# best10 COMMAND...: "seconds peak-KiB cpu-seconds" of the fastest of ten runs (the csv_transfer bench program's
# timer: microseconds, where /usr/bin/time shows hundredths).
best10() {
  local best="" line i
  for i in 1 2 3 4 5 6 7 8 9 10; do
    line=$("$B/bench/csv_transfer" measure "$@") || return 1
    if [ -z "$best" ] || [ "$(echo "${line%% *} < ${best%% *}" | bc -l)" = 1 ]; then best=$line; fi
  done
  echo "$best"
}
row() {
  local t kb cpu
  read -r t kb cpu <<<"$2"
  printf '  %-34s %6.3f s (CPU %6.3f s)  %7d KiB peak\n' "$1" "$t" "$cpu" "$kb"
}

ours=$(best10 "$B/kdn2cmd" /VERSION) || { echo "kdn2cmd /VERSION failed" >&2; exit 1; }
echo "Start-up, best of 10 ($(ldd "$B/kdn2cmd" | wc -l) shared objects mapped at start):"
row "kdn2cmd /VERSION" "$ours"
if command -v sqlite3 >/dev/null; then row "sqlite3 -version" "$(best10 sqlite3 -version)"; fi
if command -v neato >/dev/null; then row "neato -V" "$(best10 neato -V 2>/dev/null)"; fi
load_note
