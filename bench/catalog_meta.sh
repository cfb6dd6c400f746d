#!/usr/bin/env bash
# Table, column, primary-key and index metadata of 500 and 1,000 generated PostgreSQL tables read through the
# connection object (one request of each kind per table, as a definition document run asks), beside psql reading
# the same metadata of the 1,000 tables in three bulk catalog queries; the time per table must stay flat.
set -uo pipefail
B=${KDN2_BUILD:?KDN2_BUILD must name the Release build folder}
TOP=$(cd "$(dirname "$0")/.." && pwd)
bin="$B/bench/catalog_meta"
if ! "$bin" available; then
  echo "skipped: this build has no PostgreSQL back end yet"
  exit 0
fi
. "$TOP/tools/servers.sh"
trap kdn2_stop_servers EXIT
kdn2_start_postgres >/dev/null || exit 1
cs="__ConnectionType=Internal;ProviderName=PostgreSQL;ServerName=$KDN2_PG_HOST;Port=$KDN2_PG_PORT;UserName=$KDN2_PG_USER;Password=$KDN2_PG_PASSWORD;Database=postgres"

"$bin" create "$cs" bench_500 500 || exit 1
"$bin" create "$cs" bench_1000 1000 || exit 1
# The best of three reads of each (after one that warms the server's catalog caches): single runs of a few
# thousand round trips vary by a third on a busy machine.
best() {
  local schema=$1 i line best_line="" t best_t=""
  "$bin" read "$cs" "$schema" >/dev/null || return 1
  for i in 1 2 3; do
    line=$("$bin" read "$cs" "$schema") || return 1
    t=${line%% *}
    if [ -z "$best_t" ] || [ "$(echo "$t < $best_t" | bc -l)" = 1 ]; then best_t=$t; best_line=$line; fi
  done
  echo "$best_line"
}
read -r t_500 n_500 c_500 i_500 < <(best bench_500) || exit 1
read -r t_1000 n_1000 c_1000 i_1000 < <(best bench_1000) || exit 1

peer_sql="select c.relname, a.attname, format_type(a.atttypid, a.atttypmod), a.attnotnull
  from pg_attribute a join pg_class c on c.oid = a.attrelid join pg_namespace n on n.oid = c.relnamespace
  where n.nspname = 'bench_1000' and c.relkind = 'r' and a.attnum > 0 and not a.attisdropped;
select c.conrelid::regclass, c.conname, c.conkey from pg_constraint c join pg_namespace n on n.oid = c.connamespace
  where n.nspname = 'bench_1000' and c.contype = 'p';
select i.indrelid::regclass, i.indexrelid::regclass, i.indisunique, i.indkey from pg_index i
  join pg_class c on c.oid = i.indrelid join pg_namespace n on n.oid = c.relnamespace where n.nspname = 'bench_1000';"
start=$(date +%s.%N)
PGPASSWORD=$KDN2_PG_PASSWORD psql -X -q -h "$KDN2_PG_HOST" -p "$KDN2_PG_PORT" -U "$KDN2_PG_USER" -d postgres \
  -c "$peer_sql" >/dev/null || exit 1
t_psql=$(echo "$(date +%s.%N) - $start" | bc -l)

echo "PostgreSQL catalog metadata through the connection object (tables, columns, primary keys, indexes):"
printf '  %5d tables  %5d columns  %5d indexes  %8.4f s  %7.3f ms/table\n' \
  "$n_500" "$c_500" "$i_500" "$t_500" "$(echo "$t_500 * 1000 / $n_500" | bc -l)"
printf '  %5d tables  %5d columns  %5d indexes  %8.4f s  %7.3f ms/table  (%.2fx the time for 2x the tables; linear is 2x)\n' \
  "$n_1000" "$c_1000" "$i_1000" "$t_1000" "$(echo "$t_1000 * 1000 / $n_1000" | bc -l)" "$(echo "$t_1000 / $t_500" | bc -l)"
printf '  psql, 1000 tables in three bulk catalog queries  %8.4f s\n' "$t_psql"
