#!/usr/bin/env bash
# /EXPORT from MariaDB of a table of mixed types (300,000 rows unless KDN2_MARIADB_EXPORT_ROWS says) beside
# `mariadb --batch --quick` writing the same table to a file in the same run: pairs taken in turn (five unless
# KDN2_MARIADB_EXPORT_PAIRS says, the first of each pair alternating), the median of each figure: wall time, CPU
# time of the client (user and system, of the child and what it waits for) and its peak resident memory.
set -uo pipefail
B=${KDN2_BUILD:?KDN2_BUILD must name the Release build folder}
TOP=$(cd "$(dirname "$0")/.." && pwd)
. "$TOP/bench/best_of.bash"
bin="$B/bench/csv_transfer"
work="$B/bench-mariadb-export"
rows=${KDN2_MARIADB_EXPORT_ROWS:-300000}
rm -rf "$work"; mkdir -p "$work"

. "$TOP/tools/servers.sh"
trap kdn2_stop_servers EXIT
if [ -z "${KDN2_MYSQL_HOST:-}" ]; then kdn2_start_mariadb >/dev/null 2>&1 || { echo "MariaDB not started: no figures"; exit 0; }; fi
export MYSQL_PWD=$KDN2_MYSQL_PASSWORD
my() { mariadb --no-defaults -h "$KDN2_MYSQL_HOST" -P "$KDN2_MYSQL_PORT" -u "$KDN2_MYSQL_USER" "$@"; }
my -e "create database if not exists kdn2_bench_export character set utf8mb4" || exit 1
my kdn2_bench_export -e "drop table if exists t; create table t (id int primary key, i bigint, u int unsigned,
  f double, n decimal(18,4), s varchar(60), j text, d date, dt datetime(6), tm time, bo boolean, e enum('red','green'),
  b varbinary(16));
  insert into t select seq, cast(seq as signed) * 7919 - 1000000, seq % 4000000000, seq / 7.0, cast(seq as signed) * 1.2345 - 5000,
    concat('name ', seq, ', \"quoted\"'), if(seq % 5 = 0, null, repeat('日本語 text ', seq % 4)),
    date '2000-01-01' + interval seq % 9000 day, timestamp '2000-01-01 00:00:00' + interval seq * 37 second,
    sec_to_time(seq % 86400), seq % 2, if(seq % 3 = 0, 'red', 'green'), unhex(md5(seq)) from seq_1_to_$rows" || exit 1
myc="/Connect=mysql:$KDN2_MYSQL_USER/$KDN2_MYSQL_PASSWORD@$KDN2_MYSQL_HOST:$KDN2_MYSQL_PORT/kdn2_bench_export"
pairs=${KDN2_MARIADB_EXPORT_PAIRS:-5}
echo "MariaDB, $rows rows x 13 columns of mixed types, median of $pairs pairs taken in turn, $(load_note)"
ours() { "$bin" times "$B/kdn2cmd" /EXPORT "$myc" /Encoding=UTF-8N /TableName=t "/OutFileName=$work/ours.csv"; }
peer() {
  "$bin" times sh -c 'exec mariadb --no-defaults --batch --quick -h "$1" -P "$2" -u "$3" kdn2_bench_export -e "select * from t" > "$4"' \
    - "$KDN2_MYSQL_HOST" "$KDN2_MYSQL_PORT" "$KDN2_MYSQL_USER" "$work/peer.tsv"
}
: > "$work/ours.times"; : > "$work/peer.times"
for ((i = 0; i < pairs; i++)); do
  if ((i % 2 == 0)); then
    ours >> "$work/ours.times" || { echo "export failed" >&2; exit 1; }
    peer >> "$work/peer.times" || exit 1
  else
    peer >> "$work/peer.times" || exit 1
    ours >> "$work/ours.times" || { echo "export failed" >&2; exit 1; }
  fi
done
# median FILE COLUMN: the median of a column (wall 1, user 2, system 3, peak KiB 4, user + system 5).
median() {
  awk -v c="$2" '{ print (c == 5 ? $2 + $3 : $c) }' "$1" | sort -g |
    awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'
}
times_line() {
  printf '  %-26s wall %7.3f s  CPU %7.3f s (user %7.3f s, system %7.3f s)  peak %7d KiB\n' "$1" \
    "$(median "$2" 1)" "$(median "$2" 5)" "$(median "$2" 2)" "$(median "$2" 3)" "$(median "$2" 4)"
}
times_line "kdn2cmd /EXPORT" "$work/ours.times"
times_line "mariadb --batch --quick" "$work/peer.times"
ratio "export wall" "$(median "$work/ours.times" 1)" "$(median "$work/peer.times" 1)" 1.0
ratio "export CPU" "$(median "$work/ours.times" 5)" "$(median "$work/peer.times" 5)" 1.0
ratio "export user CPU" "$(median "$work/ours.times" 2)" "$(median "$work/peer.times" 2)" 1.0
my -e "drop database kdn2_bench_export" || exit 1
exit 0
