#!/usr/bin/env bash
# /FORMATSQL beside pg_format and the sql-formatter CLI on the same ~500 KB script, then /FORMATSQL alone on 1 MB and
# 10 MB to show that its time grows linearly with the input.
set -uo pipefail
B=${KDN2_BUILD:?KDN2_BUILD must name the Release build folder}
work="$B/bench-format"
mkdir -p "$work"

# sql-formatter lives in a scratch folder of the build, never in the repository.
if [ ! -x "$work/node_modules/.bin/sql-formatter" ]; then
  (cd "$work" && npm install --silent --no-audit --no-fund --no-save sql-formatter >&2) || {
    echo "npm install sql-formatter failed" >&2
    exit 1
  }
fi

"$B/bench/format" 500000 > "$work/500k.sql"
"$B/bench/format" 1000000 > "$work/1m.sql"
"$B/bench/format" 10000000 > "$work/10m.sql"

# Best wall time in seconds of three runs of the command.
best_of_3() {
  local best="" t0 t1 t k
  for k in 1 2 3; do
    t0=$(date +%s.%N)
    "$@" > /dev/null 2>&1 || { echo "failed: $*" >&2; return 1; }
    t1=$(date +%s.%N)
    t=$(echo "$t1 - $t0" | bc -l)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
  done
  printf '%.4f' "$best"
}

kdn2() { "$B/kdn2cmd" /FORMATSQL "/InFileName=$1" "/OutFileName=$work/out.sql"; }
pgf() { pg_format -o "$work/out-pg.sql" "$1"; }
sqlf() { "$work/node_modules/.bin/sql-formatter" -l postgresql -o "$work/out-sf.sql" "$1"; }

size=$(stat -c %s "$work/500k.sql")
t_kdn2=$(best_of_3 kdn2 "$work/500k.sql") || exit 1
t_pg=$(best_of_3 pgf "$work/500k.sql") || exit 1
t_sf=$(best_of_3 sqlf "$work/500k.sql") || exit 1
fastest=$(echo "if ($t_pg < $t_sf) $t_pg else $t_sf" | bc -l)
echo "script of $size bytes, best of 3 runs:"
printf '  kdn2cmd /FORMATSQL  %8.4f s\n' "$t_kdn2"
printf '  pg_format           %8.4f s\n' "$t_pg"
printf '  sql-formatter       %8.4f s\n' "$t_sf"
printf '  fastest peer / kdn2cmd: %.1fx (goal: 20x)\n' "$(echo "$fastest / $t_kdn2" | bc -l)"

t1=$(best_of_3 kdn2 "$work/1m.sql") || exit 1
t10=$(best_of_3 kdn2 "$work/10m.sql") || exit 1
echo "kdn2cmd /FORMATSQL growth:"
printf '  1 MB   %8.4f s\n' "$t1"
printf '  10 MB  %8.4f s  (%.1fx the 1 MB time; linear is 10x)\n' "$t10" "$(echo "$t10 / $t1" | bc -l)"

# Peak memory at 10 MB, both modes writing a file (the input is read whole; the goal leaves room for the layout and
# its one-line text, never for copies of the script). pg_format takes minutes on 10 MB: its figure on the 500 KB
# script stands beside /FORMATSQL's there.
peak_kb() {
  /usr/bin/time -f '%M' -o "$work/peak.txt" "$@" > /dev/null 2>&1 || { echo "failed: $*" >&2; return 1; }
  cat "$work/peak.txt"
}
size10=$(stat -c %s "$work/10m.sql")
echo "peak memory on $size10 bytes (goal: at most 4x the input):"
for mode in /FORMATSQL /FORMATSQLLINE; do
  kb=$(peak_kb "$B/kdn2cmd" "$mode" "/InFileName=$work/10m.sql" "/OutFileName=$work/out.sql") || exit 1
  printf '  kdn2cmd %-15s %8d KB  (%.1fx the input)\n' "$mode" "$kb" "$(echo "$kb * 1024 / $size10" | bc -l)"
done
# Writing a file, /FORMATSQL holds the script's one-line form and the lines not yet written, /FORMATSQLLINE the
# lines not yet written, and both the part of the script not yet read: peak memory and wall time at about 21 MB
# and 210 MB (KDN2_FORMAT_BIG=0 leaves the larger out), the program's own code and libraries included.
for mb in 21 $([ "${KDN2_FORMAT_BIG:-1}" = 0 ] || echo 210); do
  "$B/bench/format" $((mb * 1000000)) > "$work/big.sql"
  sizeb=$(stat -c %s "$work/big.sql")
  for mode in /FORMATSQL /FORMATSQLLINE; do
    t0=$(date +%s.%N)
    kb=$(peak_kb "$B/kdn2cmd" "$mode" "/InFileName=$work/big.sql" "/OutFileName=$work/out.sql") || exit 1
    t1=$(date +%s.%N)
    r=$(echo "$kb * 1024 / $sizeb" | bc -l)
    printf '  %-14s on %d bytes: peak %8d KB, %.2fx the input (goal: at most 2.0x) %s, %.2f s\n' "$mode" "$sizeb" \
      "$kb" "$r" "$([ "$(echo "$r <= 2.0" | bc -l)" = 1 ] && echo met || echo MISSED)" "$(echo "$t1 - $t0" | bc -l)"
  done
done
rm -f "$work/big.sql"
kb=$(peak_kb "$B/kdn2cmd" /FORMATSQL "/InFileName=$work/500k.sql" "/OutFileName=$work/out.sql") || exit 1
kb_pg=$(peak_kb pg_format -o "$work/out-pg.sql" "$work/500k.sql") || exit 1
printf 'peak memory on %d bytes: kdn2cmd /FORMATSQL %d KB, pg_format %d KB\n' "$size" "$kb" "$kb_pg"
