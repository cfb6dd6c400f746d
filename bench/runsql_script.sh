#!/usr/bin/env bash
# /RUNSQL of a 500,000-statement script (a dump of inserts) on SQLite: peak memory against the script's size, beside
# the sqlite3 shell reading the same script. The script is cut while it is read, so memory follows the longest
# statement: the peak must stay below 3x the script.
set -uo pipefail
B=${KDN2_BUILD:?KDN2_BUILD must name the Release build folder}
bin="$B/bench/runsql"
work="$B/bench-runsql-script"
rm -rf "$work"; mkdir -p "$work/out"

statements=500000
{
  # Every statement commits on its own otherwise: the figure is about reading the script, not the disk.
  echo "pragma journal_mode = off;"
  echo "pragma synchronous = off;"
  echo "create table t(id integer primary key, name text, note text, amount numeric(12,2));"
  awk -v n=$((statements - 4)) 'BEGIN {
    for (i = 1; i <= n; i++)
      printf "insert into t values (%d, '\''name %d'\'', '\''note; with -- no comment %d'\'', %d.%02d);\n",
             i, i, i, i % 100000, i % 100
  }'
  echo "select count(*), sum(amount) from t;"
} > "$work/dump.sql"
script_kib=$(( $(stat -c %s "$work/dump.sql") / 1024 ))

run() { # label db command...
  local label=$1 db=$2; shift 2
  rm -f "$db"
  read -r t kb c < <("$bin" measure /dev/null "$@") || { echo "  $label failed"; return 1; }
  printf '  %-18s %8.3f s (CPU %6.3f s)  peak %7d KiB  (%.2fx the script)\n' "$label" "$t" "$c" "$kb" \
    "$(echo "scale=4; $kb / $script_kib" | bc)"
}

echo "SQLite, /RUNSQL of $statements statements ($script_kib KiB script):"
run "kdn2cmd /RUNSQL" "$work/k.db" "$B/kdn2cmd" /RUNSQL "/Connect=SQLITE:@/$work/k.db;CreateForce=TRUE" \
  "/FileName=$work/dump.sql" "/OutputFolder=$work/out"
run "sqlite3 < script" "$work/s.db" sh -c "sqlite3 '$work/s.db' < '$work/dump.sql'"
