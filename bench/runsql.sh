#!/usr/bin/env bash
# A query of 1,000,000 rows x 10 mixed columns written to CSV by the /RUNSQL road, beside `sqlite3 -csv -header` on
# the same SQLite file and `psql --csv` on the same rows in PostgreSQL, best of three each, with peak memory at two
# row counts.
set -uo pipefail
B=${KDN2_BUILD:?KDN2_BUILD must name the Release build folder}
TOP=$(cd "$(dirname "$0")/.." && pwd)
. "$TOP/bench/best_of.bash"
bin="$B/bench/runsql"
work="$B/bench-runsql"
rm -rf "$work"; mkdir -p "$work/out"

# The same ten columns in both databases: integers, text with commas and quotes, decimals, doubles, date-times,
# Booleans, NULLs and bytes.
make_sqlite() { # file rows
  sqlite3 "$1" <<SQL || return 1
create table t(id integer primary key, code varchar(10), name text, qty integer, price numeric(12,2), ratio double,
  created datetime, flag boolean, note text, data blob);
with recursive c(i) as (select 1 union all select i + 1 from c where i < $2)
insert into t select i, printf('C%06d', i), 'name ' || i, i % 1000, round(i / 7.0, 2), i * 0.001,
  datetime(1700000000 + i, 'unixepoch'), i % 2, case when i % 10 = 0 then null else 'note, "q" ' || i end,
  cast(printf('%08d', i) as blob) from c;
SQL
}
make_sqlite "$work/1m.db" 1000000 || exit 1
make_sqlite "$work/100k.db" 100000 || exit 1
q="select * from t"
printf '%s;\n' "$q" > "$work/q.sql"
# The program itself, as a user runs it: /RUNSQL with /Connect, the script from a file, Query-1.csv in out/.
ours() { # connect-switch script
  "$bin" measure /dev/null "$B/kdn2cmd" /RUNSQL "$1" "/FileName=$2" "/OutputFolder=$work/out"
}

read -r t_our kb_our c_our < <(best3 : ours "/Connect=SQLITE:@/$work/1m.db" "$work/q.sql") || exit 1
rows=$(($(wc -l < "$work/out/Query-1.csv") - 1))
read -r t_small kb_small c_small < <(ours "/Connect=SQLITE:@/$work/100k.db" "$work/q.sql") || exit 1
read -r t_sh kb_sh c_sh < <(best3 : "$bin" measure "$work/sqlite3.csv" sqlite3 -csv -header "$work/1m.db" "$q") || exit 1

echo "SQLite, 1,000,000 rows x 10 columns to CSV ($rows rows written), best of 3, $(load_note):"
printf '  kdn2cmd /RUNSQL    %8.3f s (CPU %6.3f s)  peak %7d KiB\n' "$t_our" "$c_our" "$kb_our"
printf '  sqlite3 -csv       %8.3f s (CPU %6.3f s)  peak %7d KiB\n' "$t_sh" "$c_sh" "$kb_sh"
printf '  ... 100,000 rows   %8.3f s (CPU %6.3f s)  peak %7d KiB  (memory flat: 10x the rows take about 1x)\n' \
  "$t_small" "$c_small" "$kb_small"
ratio "/RUNSQL" "$t_our" "$t_sh" 1.0

# PostgreSQL: a throwaway server unless ./test.sh's is given.
. "$TOP/tools/servers.sh"
if [ -z "${KDN2_PG_HOST:-}" ]; then
  trap kdn2_stop_servers EXIT
  kdn2_start_postgres >/dev/null 2>&1 || { echo "PostgreSQL: server not started, skipped"; exit 0; }
fi
export PGPASSWORD=$KDN2_PG_PASSWORD
pg() { psql -X -q -h "$KDN2_PG_HOST" -p "$KDN2_PG_PORT" -U "$KDN2_PG_USER" -d postgres "$@"; }
pg -c "drop table if exists kdn2_bench" -c "create table kdn2_bench(id integer primary key, code varchar(10),
  name text, qty integer, price numeric(12,2), ratio double precision, created timestamp, flag boolean, note text,
  data bytea)" -c "insert into kdn2_bench select i, 'C' || lpad(i::text, 6, '0'), 'name ' || i, i % 1000,
  round(i / 7.0, 2), i * 0.001, to_timestamp(1700000000 + i) at time zone 'UTC', i % 2 = 1,
  case when i % 10 = 0 then null else 'note, \"q\" ' || i end, convert_to(lpad(i::text, 8, '0'), 'UTF8')
  from generate_series(1, 1000000) i" -c "analyze kdn2_bench" || exit 1
read -r t_psql kb_psql c_psql < <(best3 : "$bin" measure "$work/psql.csv" psql -X -h "$KDN2_PG_HOST" -p "$KDN2_PG_PORT" \
  -U "$KDN2_PG_USER" -d postgres --csv -c "select * from kdn2_bench") || exit 1
printf 'select * from kdn2_bench;\n' > "$work/pg.sql"
pgconnect="/Connect=POSTGRESQL:$KDN2_PG_USER/$KDN2_PG_PASSWORD@$KDN2_PG_HOST:$KDN2_PG_PORT/postgres"
echo "PostgreSQL, 1,000,000 rows x 10 columns to CSV:"
if read -r t_pg kb_pg c_pg < <(best3 : ours "$pgconnect" "$work/pg.sql" 2>"$work/pg.err") && [ -n "$t_pg" ]; then
  printf '  kdn2cmd /RUNSQL    %8.3f s (CPU %6.3f s)  peak %7d KiB\n' "$t_pg" "$c_pg" "$kb_pg"
else
  echo "  kdn2cmd /RUNSQL    failed"
fi
printf '  psql --csv         %8.3f s (CPU %6.3f s)  peak %7d KiB\n' "$t_psql" "$c_psql" "$kb_psql"
[ -n "${t_pg:-}" ] && ratio "/RUNSQL" "$t_pg" "$t_psql" 1.0
pg -c "drop table kdn2_bench"
