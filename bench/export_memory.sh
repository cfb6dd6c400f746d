#!/usr/bin/env bash
# /EXPORT of one table at two sizes (300,000 and 3,000,000 rows unless KDN2_EXPORT_MEMORY_ROWS names the larger; the
# smaller is a tenth) on every road: the internal PostgreSQL, MariaDB, SQLite and Firebird back ends, and psqlODBC,
# sqliteodbc and MariaDB Connector/ODBC with the connection string a user writes (no streaming entries): wall time
# and peak memory (/usr/bin/time -f %M) of each, and whether the peak at the larger size stays within 1.5 times the
# peak at the smaller, where the road can stream (every road but MariaDB's driver before 3.1.17). With
# KDN2_EXPORT_MEMORY_BASELINE naming another build of kdn2cmd, its figures are printed beside, measured in the same run.
set -uo pipefail
B=${KDN2_BUILD:?KDN2_BUILD must name the Release build folder}
TOP=$(cd "$(dirname "$0")/.." && pwd)
. "$TOP/tools/common.sh"
. "$TOP/tools/servers.sh"
. "$TOP/bench/best_of.bash"
big=${KDN2_EXPORT_MEMORY_ROWS:-3000000}
small=$((big / 10))
baseline=${KDN2_EXPORT_MEMORY_BASELINE:-}
work=$(mktemp -d /tmp/kdn2-exportmem.XXXXXX)
trap 'kdn2_stop_servers; rm -rf "$work"' EXIT
# The system's driver list with the drivers' communication logs off (psqlODBC would write a log of every row).
mkdir -p "$work/odbc"
for list in odbcinst odbc; do
  [ -f "/etc/$list.ini" ] && sed 's/^[ \t]*CommLog[ \t]*=.*/CommLog=0/' "/etc/$list.ini" > "$work/odbc/$list.ini"
done
export ODBCSYSINI=$work/odbc

# The rows of a table: an id, a name, a float, a time stamp and a text of 40 bytes, made by each database itself.
pg_fill() { # rows table
  psql -X -q -h "$KDN2_PG_HOST" -p "$KDN2_PG_PORT" -U "$KDN2_PG_USER" -d postgres -c "drop table if exists $2" \
    -c "create table $2 as select g as id, 'name ' || g as name, g / 7.0::float8 as amount,
        timestamp '2024-01-02 03:04:05' + g * interval '1 second' as created, repeat('x', 40) as note
        from generate_series(1, $1) g" >/dev/null
}
my_fill() {
  mariadb --no-defaults -h "$KDN2_MYSQL_HOST" -P "$KDN2_MYSQL_PORT" -u "$KDN2_MYSQL_USER" kdn2_bench_mem -e \
    "drop table if exists $2; create table $2 as select seq as id, concat('name ', seq) as name,
     cast(seq / 7.0 as double) as amount, timestamp '2024-01-02 03:04:05' + interval seq second as created,
     repeat('x', 40) as note from seq_1_to_$1"
}
lite_fill() {
  sqlite3 "$work/lite.db" "drop table if exists $2; create table $2 (id integer, name text, amount real,
    created text, note text);
    insert into $2 with recursive c(g) as (select 1 union all select g + 1 from c where g < $1)
    select g, 'name ' || g, g / 7.0, datetime('2024-01-02 03:04:05', '+' || g || ' seconds'), printf('%.40c', 'x')
    from c;"
}
fb_fill() {
  printf 'CREATE TABLE %s (id INTEGER, name VARCHAR(40), amount DOUBLE PRECISION, created TIMESTAMP, note VARCHAR(40));
COMMIT;
SET TERM ^;
EXECUTE BLOCK AS DECLARE i INT = 1; BEGIN WHILE (i <= %s) DO BEGIN
INSERT INTO %s VALUES (:i, '"'"'name '"'"' || :i, :i / 7.0e0, DATEADD(:i SECOND TO TIMESTAMP '"'"'2024-01-02 03:04:05'"'"'),
'"'"'xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx'"'"'); i = i + 1; END END^
SET TERM ;^
COMMIT;
' "$2" "$1" "$2" | isql-fb -q -user "$KDN2_FB_USER" -password "$KDN2_FB_PASSWORD" "$fb_db" >/dev/null
}

# measure PROGRAM ARGS...: "seconds peak-KiB" of one run; fails when the run fails.
measure() {
  /usr/bin/time -o "$work/time" -f "%e %M" "$@" >/dev/null 2>"$work/err" || { cat "$work/err" >&2; return 1; }
  cat "$work/time"
}
# best PROGRAM CONNECT TABLE: the fastest of three exports, with its peak.
best() {
  local p=$1 c=$2 t=$3
  best3 : measure "$p" /EXPORT "$c" /Encoding=UTF-8N "/TableName=$t" "/OutFileName=$work/out.csv"
}

status=0
# road LABEL STREAMS CONNECT SMALL-TABLE BIG-TABLE: both sizes, through this build and the baseline.
road() {
  local label=$1 streams=$2 connect=$3 ts=$4 tb=$5 p name s b ratio verdict
  for p in "$B/kdn2cmd" ${baseline:+"$baseline"}; do
    name=$([ "$p" = "$B/kdn2cmd" ] && echo "this build" || echo "baseline")
    # A baseline that holds whole results may not survive the larger size: that is said, and is no failure here.
    s=$(best "$p" "$connect" "$ts") || { echo "  $label ($name): the export failed" >&2; [ "$name" = baseline ] || status=1; continue; }
    b=$(best "$p" "$connect" "$tb") || { echo "  $label ($name): the export failed" >&2; [ "$name" = baseline ] || status=1; continue; }
    ratio=$(echo "${b#* } / ${s#* }" | bc -l)
    verdict=""
    if [ "$name" = "this build" ] && [ "$streams" = 1 ]; then
      verdict=$([ "$(echo "$ratio <= 1.5" | bc -l)" = 1 ] && echo "(goal: at most 1.5x) met" || echo "(goal: at most 1.5x) MISSED")
      [ "$(echo "$ratio <= 1.5" | bc -l)" = 1 ] || status=1
    fi
    printf '  %-24s %-10s %7.2f s %8d KiB | %7.2f s %8d KiB | peak %5.2fx %s\n' "$label" "$name" \
      "${s% *}" "${s#* }" "${b% *}" "${b#* }" "$ratio" "$verdict"
  done
}

echo "/EXPORT of $small and $big rows x 5 columns, best of 3, time and peak memory at each size, $(load_note)"
printf '  %-24s %-10s %-22s | %-22s |\n' road program "$small rows" "$big rows"

kdn2_start_postgres >/dev/null 2>&1 || { echo "PostgreSQL not started" >&2; exit 1; }
export PGPASSWORD=$KDN2_PG_PASSWORD PGOPTIONS=--client-min-messages=warning
pg_fill "$small" ts && pg_fill "$big" tb || exit 1
road "PostgreSQL internal" 1 "/Connect=pg:$KDN2_PG_USER/$KDN2_PG_PASSWORD@$KDN2_PG_HOST:$KDN2_PG_PORT/postgres" ts tb
road "psqlODBC" 1 "/Connect=Driver=PostgreSQL Unicode;Server=$KDN2_PG_HOST;Port=$KDN2_PG_PORT;Database=postgres;Uid=$KDN2_PG_USER;Pwd=$KDN2_PG_PASSWORD" ts tb
kdn2_stop_servers

lite_fill "$small" ts && lite_fill "$big" tb || exit 1
road "SQLite internal" 1 "/Connect=__ConnectionType=Internal;ProviderName=SQLite;Database=$work/lite.db" ts tb
road "sqliteodbc" 1 "/Connect=Driver=SQLite3;Database=$work/lite.db" ts tb
rm -f "$work/lite.db"

kdn2_start_mariadb >/dev/null 2>&1 || { echo "MariaDB not started" >&2; exit 1; }
export MYSQL_PWD=$KDN2_MYSQL_PASSWORD
mariadb --no-defaults -h "$KDN2_MYSQL_HOST" -P "$KDN2_MYSQL_PORT" -u "$KDN2_MYSQL_USER" -e "create database kdn2_bench_mem" || exit 1
my_fill "$small" ts && my_fill "$big" tb || exit 1
road "MariaDB internal" 1 "/Connect=mysql:$KDN2_MYSQL_USER/$KDN2_MYSQL_PASSWORD@$KDN2_MYSQL_HOST:$KDN2_MYSQL_PORT/kdn2_bench_mem" ts tb
road "MariaDB ODBC" 0 "/Connect=Driver=MariaDB Unicode;Server=$KDN2_MYSQL_HOST;Port=$KDN2_MYSQL_PORT;Database=kdn2_bench_mem;User=$KDN2_MYSQL_USER;Password=$KDN2_MYSQL_PASSWORD" ts tb
kdn2_stop_servers

kdn2_start_firebird >/dev/null 2>&1 || { echo "Firebird not started" >&2; exit 1; }
fb_db="$KDN2_FB_HOST/$KDN2_FB_PORT:$KDN2_FB_DIR/mem.fdb"
echo "create database '$fb_db' user '$KDN2_FB_USER' password '$KDN2_FB_PASSWORD' default character set UTF8;" |
  isql-fb -q >/dev/null || exit 1
fb_fill "$small" TS && fb_fill "$big" TB || exit 1
road "Firebird internal" 1 "/Connect=IB:$KDN2_FB_USER/$KDN2_FB_PASSWORD@$KDN2_FB_HOST:$KDN2_FB_PORT/$KDN2_FB_DIR/mem.fdb" TS TB
exit $status
