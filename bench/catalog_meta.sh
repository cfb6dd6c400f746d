#!/usr/bin/env bash
# What a definition document reads of 500 and 1,000 generated PostgreSQL tables in one schema (13 mixed columns,
# key, unique, check, generated column, foreign key, expression and partial index, comments, a trigger on every
# tenth table, a view on every fiftieth) through the connection object and the PostgreSQL dialect, beside
# pg_dump --schema-only of the same 1,000-table schema in the same run. The statement count must not grow with
# the tables; the goal is at most 1.5 times pg_dump's time.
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
# The best of three runs of each (after one that warms the server's catalogue caches): single runs vary by a third
# on a busy machine.
best() {
  local i line best_line="" t best_t=""
  "$@" >/dev/null || return 1
  for i in 1 2 3; do
    line=$("$@") || return 1
    t=${line%% *}
    if [ -z "$best_t" ] || [ "$(echo "$t < $best_t" | bc -l)" = 1 ]; then best_t=$t; best_line=$line; fi
  done
  echo "$best_line"
}
dump() {
  local start
  start=$(date +%s.%N)
  PGPASSWORD=$KDN2_PG_PASSWORD /usr/lib/postgresql/15/bin/pg_dump --schema-only -n bench_1000 -h "$KDN2_PG_HOST" \
    -p "$KDN2_PG_PORT" -U "$KDN2_PG_USER" postgres >/dev/null || return 1
  echo "$(echo "$(date +%s.%N) - $start" | bc -l)"
}
read -r t_500 n_500 c_500 i_500 s_500 < <(best "$bin" read "$cs" bench_500) || exit 1
read -r t_1000 n_1000 c_1000 i_1000 s_1000 < <(best "$bin" read "$cs" bench_1000) || exit 1
t_dump=$(best dump) || exit 1

echo "PostgreSQL definition-document catalogue reads through the connection object and the PostgreSQL dialect:"
printf '  %5d tables  %6d columns  %5d indexes  %8.4f s  %5d statement counts\n' \
  "$n_500" "$c_500" "$i_500" "$t_500" "$s_500"
printf '  %5d tables  %6d columns  %5d indexes  %8.4f s  %5d statement counts\n' \
  "$n_1000" "$c_1000" "$i_1000" "$t_1000" "$s_1000"
printf '  pg_dump --schema-only -n bench_1000                              %8.4f s  (ratio %.2f; goal at most 1.5)\n' \
  "$t_dump" "$(echo "$t_1000 / $t_dump" | bc -l)"
