#!/usr/bin/env bash
# 1,000,000 rows streamed from throwaway PostgreSQL and MariaDB servers through the access layer, beside psql and
# the mariadb client reading the same table (time and peak memory; the layer's memory stays flat from 100,000 to
# 1,000,000 rows), then array execution of 100,000 rows on each server.
set -uo pipefail
B=${KDN2_BUILD:?KDN2_BUILD must name the Release build folder}
. "$(dirname "$0")/../tools/common.sh"
. "$KDN2_TOP/tools/servers.sh"
bin="$B/bench/dbaccess_servers"
trap kdn2_stop_servers EXIT
kdn2_start_servers >/dev/null 2>&1 || { echo "the database servers did not start" >&2; exit 1; }
[ -n "${KDN2_PG_PORT:-}" ] && [ -n "${KDN2_MYSQL_PORT:-}" ] || { echo "a database server is missing" >&2; exit 1; }

export PGPASSWORD=$KDN2_PG_PASSWORD
psql_cmd=(psql -X -q -h "$KDN2_PG_HOST" -p "$KDN2_PG_PORT" -U "$KDN2_PG_USER" -d postgres)
my_cmd=(mariadb --no-defaults -h "$KDN2_MYSQL_HOST" -P "$KDN2_MYSQL_PORT" -u "$KDN2_MYSQL_USER" -p"$KDN2_MYSQL_PASSWORD")

for n in 100000 1000000; do
  "${psql_cmd[@]}" -c "CREATE TABLE t$n AS SELECT g AS id, 'name ' || g AS name, g / 7.0::float8 AS amount,
      timestamp '2024-01-02 03:04:05.678' + g * interval '1 second' AS created,
      decode(md5(g::text), 'hex') AS data FROM generate_series(1, $n) g" >/dev/null || exit 1
done
"${my_cmd[@]}" -e "CREATE DATABASE kdn2bench" || exit 1
for n in 100000 1000000; do
  "${my_cmd[@]}" kdn2bench -e "CREATE TABLE t$n AS SELECT seq AS id, concat('name ', seq) AS name,
      seq / 7.0e0 AS amount, timestamp'2024-01-02 03:04:05.678' + interval seq second AS created,
      unhex(md5(seq)) AS data FROM seq_1_to_$n" || exit 1
done

report() { printf '  %-22s %8.3f s  peak %7d KiB\n' "$1" "$2" "$3"; }
for backend in PostgreSQL MySQL; do
  read -r t1 k1 < <("$bin" measure "$bin" stream "$backend" t1000000) || { echo "$backend stream failed" >&2; exit 1; }
  read -r t0 k0 < <("$bin" measure "$bin" stream "$backend" t100000) || exit 1
  if [ "$backend" = PostgreSQL ]; then
    read -r tp kp < <("$bin" measure "${psql_cmd[@]}" --csv -c "select * from t1000000") || exit 1
    peer="psql --csv"
  else
    read -r tp kp < <("$bin" measure "${my_cmd[@]}" --batch --quick kdn2bench -e "select * from t1000000") || exit 1
    peer="mariadb --batch --quick"
  fi
  echo "$backend: 1,000,000 rows x 5 columns streamed, every field read as text:"
  report "access layer" "$t1" "$k1"
  report "$peer" "$tp" "$kp"
  printf '  access layer, 100,000 rows: %.3f s peak %d KiB (%.2fx the memory for 10x the rows; flat is 1x)\n' \
    "$t0" "$k0" "$(echo "$k1 / $k0" | bc -l)"
  ta=$("$bin" array "$backend" 100000) || { echo "$backend array failed" >&2; exit 1; }
  printf '  array execution of 100,000 rows: %.3f s (%.0f rows/s)\n' "$ta" "$(echo "100000 / $ta" | bc -l)"
done
