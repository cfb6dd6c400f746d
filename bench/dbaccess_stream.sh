#!/usr/bin/env bash
# A 1,000,000-row SQLite table streamed through the access layer beside the sqlite3 shell reading it, then the
# layer alone on 100,000 rows: its peak memory stays flat as the row count grows.
set -uo pipefail
B=${KDN2_BUILD:?KDN2_BUILD must name the Release build folder}
bin="$B/bench/dbaccess_stream"
work="$B/bench-dbaccess"
mkdir -p "$work"

"$bin" create "$work/1m.db" 1000000 || exit 1
"$bin" create "$work/100k.db" 100000 || exit 1

# "<seconds> <peak KiB>" of one run.
read -r t_1m kb_1m < <("$bin" measure "$bin" stream "$work/1m.db") || exit 1
read -r t_100k kb_100k < <("$bin" measure "$bin" stream "$work/100k.db") || exit 1
read -r t_sh kb_sh < <("$bin" measure sqlite3 -csv "$work/1m.db" "select * from t") || exit 1

echo "1,000,000 rows x 5 columns, every field read as text:"
printf '  access layer     %8.4f s  peak %7d KiB\n' "$t_1m" "$kb_1m"
printf '  sqlite3 -csv     %8.4f s  peak %7d KiB\n' "$t_sh" "$kb_sh"
echo "access layer growth:"
printf '  100,000 rows     %8.4f s  peak %7d KiB\n' "$t_100k" "$kb_100k"
printf '  1,000,000 rows   %8.4f s  peak %7d KiB  (%.2fx the memory for 10x the rows; flat is 1x)\n' \
  "$t_1m" "$kb_1m" "$(echo "$kb_1m / $kb_100k" | bc -l)"
