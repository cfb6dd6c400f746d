#!/usr/bin/env bash
# /DEFINITION /SchemaName over 1,000 PostgreSQL tables with keys, foreign keys, indexes and comments, beside
# postgresql_autodoc writing its HTML of the same schema and pg_dump --schema-only reading it, in the same run;
# then the writer's own share (building and writing 1,000 pages from a catalogue held in memory); and the statements
# the server receives for 100 and for 1,000 tables, counted in its statement log.
# Goal: at most 0.2 x postgresql_autodoc's time and 1.0 x pg_dump's, less peak memory than postgresql_autodoc, and
# as many statements for 1,000 tables as for 100. A run that does not write every table's page counts as failed.
# Last, the peak memory of /DEFINITION /SchemaName over 100 and over 5,000 such tables, beside pg_dump's.
set -uo pipefail
B=${KDN2_BUILD:?KDN2_BUILD must name the Release build folder}
TOP=$(cd "$(dirname "$0")/.." && pwd)
. "$TOP/tools/servers.sh"
work=$(mktemp -d /tmp/kdn2-bench-def.XXXXXX)
trap 'kdn2_stop_servers; rm -rf "$work"' EXIT
kdn2_start_postgres >/dev/null || exit 1
export PGPASSWORD=$KDN2_PG_PASSWORD
psql_() { psql -X -q -v ON_ERROR_STOP=1 -h "$KDN2_PG_HOST" -p "$KDN2_PG_PORT" -U "$KDN2_PG_USER" -d postgres "$@"; }

# make_schema <schema> <tables> [first]: tables first..tables-1 (the schema is made with table 0); one transaction
# holds the locks of a few thousand tables at most.
make_schema() {
local first=${3:-0}
psql_ >/dev/null <<SQL
$([ "$first" = 0 ] && echo "create schema $1;")
set search_path to $1;
do \$\$
begin
  for i in $first..$2 - 1 loop
    execute format('create table t%s (id integer not null, part integer not null, parent_id integer, '
                   'name varchar(40), amount numeric(12,2) default 0, created timestamp, primary key (id, part))', i);
    if i > 0 then
      execute format('alter table t%s add constraint fk_t%s foreign key (parent_id, part) references t%s (id, part)',
                     i, i, i - 1);
    end if;
    execute format('create index ix_t%s_name on t%s (name, created)', i, i);
    execute format('comment on table t%s is %L', i, '表' || i || ':ベンチマークの表');
    execute format('comment on column t%s.name is %L', i, '名前:表示名');
  end loop;
end
\$\$;
SQL
}
n=1000
make_schema bench_def $n || exit 1
make_schema bench_def100 100 || exit 1

# "<seconds> <peak KiB>" of a command, its output thrown away.
measure() {
  /usr/bin/time -f '%e %M' -o "$work/time.txt" "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; return 1; }
  tail -n 1 "$work/time.txt"
}

connect="/Connect=PGSQL:$KDN2_PG_USER/$KDN2_PG_PASSWORD@$KDN2_PG_HOST:$KDN2_PG_PORT/postgres"
mkdir -p "$work/autodoc" "$work/memory"

# check_pages <folder>: a time is only worth its pages: every table has its own, naming it, and there are no others.
check_pages() {
  local pages missing=0 i
  pages=$(find "$1/tables" -name '*.html' | wc -l)
  for ((i = 0; i < n; i++)); do
    # The caption names the table (a blank is written as a character reference).
    grep -qF "<td>bench_def&#32;.&#32;t$i</td>" "$1/tables/bench_def.t$i.html" 2>/dev/null || missing=$((missing + 1))
  done
  if [ "$pages" -ne "$n" ] || [ "$missing" -ne 0 ]; then
    echo "kdn2cmd wrote $pages pages for $n tables; $missing tables have no page naming them" >&2
    return 1
  fi
  echo "$pages"
}

# kdn2cmd and pg_dump take turns, three runs each, so that a change in the machine's load falls on both alike; the
# fastest run of each counts. Each kdn2cmd run writes into a new folder, as a first run does.
t_kdn2="" t_dump=""
for turn in 1 2 3; do
  rm -rf "$work/kdn2"
  mkdir -p "$work/kdn2"
  read -r t m < <(measure "$B/kdn2cmd" /DEFINITION "$connect" /SchemaName=bench_def "/FolderName=$work/kdn2")
  [ -n "${t:-}" ] || exit 1
  pages=$(check_pages "$work/kdn2") || exit 1
  if [ -z "$t_kdn2" ] || [ "$(echo "$t < $t_kdn2" | bc -l)" = 1 ]; then t_kdn2=$t m_kdn2=$m; fi
  read -r t m < <(measure pg_dump --schema-only -n bench_def -h "$KDN2_PG_HOST" -p "$KDN2_PG_PORT" \
    -U "$KDN2_PG_USER" -d postgres)
  [ -n "${t:-}" ] || exit 1
  if [ -z "$t_dump" ] || [ "$(echo "$t < $t_dump" | bc -l)" = 1 ]; then t_dump=$t m_dump=$m; fi
done
read -r t_auto m_auto < <(cd "$work/autodoc" && measure postgresql_autodoc -t html -s bench_def -d postgres \
  -h "$KDN2_PG_HOST" -p "$KDN2_PG_PORT" -u "$KDN2_PG_USER" --password="$KDN2_PG_PASSWORD" -f bench)
read -r t_write n_write b_write < <("$B/bench/definition" "$work/memory" $n) || exit 1

# The statements one run sends, from the server's log: only the sessions of a role of their own log them (the
# program sets its own startup options, so PGOPTIONS would not reach the server).
pg_log="${KDN2_SERVER_DIRS[0]}/log"
psql_ >/dev/null <<SQL || exit 1
create role bench_count login password 'bench_count';
grant usage on schema bench_def, bench_def100 to bench_count;
grant select on all tables in schema bench_def, bench_def100 to bench_count;
alter role bench_count set log_statement = 'all';
SQL
statements() {
  local before after
  before=$(wc -l < "$pg_log")
  mkdir -p "$work/count-$1"
  "$B/kdn2cmd" /DEFINITION "/Connect=PGSQL:bench_count/bench_count@$KDN2_PG_HOST:$KDN2_PG_PORT/postgres" \
    "/SchemaName=$1" "/FolderName=$work/count-$1" >/dev/null 2>&1 || { echo "failed: /SchemaName=$1" >&2; return 1; }
  sleep 1
  after=$(wc -l < "$pg_log")
  tail -n +"$((before + 1))" "$pg_log" | head -n "$((after - before))" | grep -cE 'LOG:  (statement|execute [^:]*):'
}
s_100=$(statements bench_def100) || exit 1
s_1000=$(statements bench_def) || exit 1

ratio() { echo "scale=2; $1 / $2" | bc -l; }
echo "Table-definition documents of $n PostgreSQL tables (keys, foreign keys, indexes, comments);" \
  "kdn2cmd and pg_dump the fastest of three runs taken in turns; load average: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '  kdn2cmd /DEFINITION /SchemaName   %7.2f s  %7d KiB peak  %d pages\n' "$t_kdn2" "$m_kdn2" "$pages"
printf '  postgresql_autodoc -t html        %7.2f s  %7d KiB peak  (kdn2cmd: %sx the time; goal <= 0.2)\n' \
  "$t_auto" "$m_auto" "$(ratio "$t_kdn2" "$t_auto")"
printf '  pg_dump --schema-only             %7.2f s  %7d KiB peak  (kdn2cmd: %sx the time; goal <= 1.0)\n' \
  "$t_dump" "$m_dump" "$(ratio "$t_kdn2" "$t_dump")"
printf '  writer alone, catalogue in memory %7.4f s  %d pages, %d bytes\n' "$t_write" "$n_write" "$b_write"
printf '  statements the server receives    %d for 100 tables, %d for %d tables (goal: the same)\n' "$s_100" "$s_1000" "$n"

# Peak memory by the number of tables: what a run holds of pages already written shows as growth from 100 to 5,000.
for ((c = 500; c <= 5000; c += 500)); do make_schema bench_def5000 $c $((c - 500)) || exit 1; done
echo "Peak memory of /DEFINITION /SchemaName by tables, beside pg_dump --schema-only of the same schema:"
for schema in bench_def100 bench_def5000; do
  rm -rf "$work/mem"; mkdir -p "$work/mem"
  read -r t m < <(measure "$B/kdn2cmd" /DEFINITION "$connect" "/SchemaName=$schema" "/FolderName=$work/mem")
  [ -n "${t:-}" ] || exit 1
  read -r td md < <(measure pg_dump --schema-only -n "$schema" -h "$KDN2_PG_HOST" -p "$KDN2_PG_PORT" \
    -U "$KDN2_PG_USER" -d postgres)
  [ -n "${td:-}" ] || exit 1
  printf '  %5d tables  kdn2cmd %7d KiB peak (%6.2f s)   pg_dump %7d KiB peak\n' \
    "$(find "$work/mem/tables" -name '*.html' | wc -l)" "$m" "$t" "$md"
done
