#!/usr/bin/env bash
# /RUNSQL of a 500,000-statement script (a dump of inserts) on SQLite: peak memory against the script's size, beside
# the sqlite3 shell reading the same script. The script is cut while it is read, so memory follows the longest
# statement: the peak must stay below 3x the script.
# Then 100,000 single-row INSERTs on SQLite, MariaDB and PostgreSQL against sqlite3, mariadb and psql (below).
set -uo pipefail
B=${KDN2_BUILD:?KDN2_BUILD must name the Release build folder}
TOP=$(cd "$(dirname "$0")/.." && pwd)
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

# /RUNSQL of 100,000 single-row INSERTs in one transaction on SQLite, MariaDB and PostgreSQL, against each database's
# own client loading the same script: the program and the client take turns, five runs each, and the medians count
# (goal: at most 1.0x each).
. "$TOP/bench/best_of.bash"
. "$TOP/tools/servers.sh"
trap kdn2_stop_servers EXIT
kdn2_start_mariadb >/dev/null || exit 1
kdn2_start_postgres >/dev/null || exit 1
# KDN2_BENCH_INSERTS and KDN2_BENCH_TURNS make a shorter run on a busy machine, where the servers answer slowly.
rows=${KDN2_BENCH_INSERTS:-100000}
turns=${KDN2_BENCH_TURNS:-5}
{
  echo "begin;"
  echo "create table t(id integer primary key, name varchar(40), note varchar(60), amount numeric(12,2));"
  awk -v n=$rows 'BEGIN {
    for (i = 1; i <= n; i++)
      printf "insert into t values (%d, '\''name %d'\'', '\''note %d'\'', %d.%02d);\n", i, i, i, i % 100000, i % 100
  }'
  echo "commit;"
} > "$work/inserts.sql"
export MYSQL_PWD=$KDN2_MYSQL_PASSWORD PGPASSWORD=$KDN2_PG_PASSWORD
my() { mariadb --no-defaults --ssl -h "$KDN2_MYSQL_HOST" -P "$KDN2_MYSQL_PORT" -u "$KDN2_MYSQL_USER" "$@"; }
pg() { psql -X -q -v ON_ERROR_STOP=1 -h "$KDN2_PG_HOST" -p "$KDN2_PG_PORT" -U "$KDN2_PG_USER" "$@"; }
# prepare_<db>: an empty database for the next load.
prepare_sqlite() { rm -f "$work/k.db" "$work/s.db"; }
prepare_mariadb() { my -e "drop database if exists bench_ins; create database bench_ins"; }
prepare_postgres() { pg -d postgres -c "drop database if exists bench_ins" -c "create database bench_ins"; }
seconds() { # command...: its wall-clock seconds
  local line
  line=$("$bin" measure /dev/null "$@") || return 1
  echo "${line%% *}"
}
for db in sqlite mariadb postgres; do
  ours=() peers=()
  for ((turn = 1; turn <= turns; turn++)); do
    prepare_$db >/dev/null 2>&1 || { echo "  $db: preparation failed"; exit 1; }
    case $db in
      sqlite) t=$(seconds "$B/kdn2cmd" /RUNSQL "/Connect=SQLITE:@/$work/k.db;CreateForce=TRUE" \
                "/FileName=$work/inserts.sql" "/OutputFolder=$work/out") ;;
      mariadb) t=$(seconds "$B/kdn2cmd" /RUNSQL \
                 "/Connect=MARIADB:$KDN2_MYSQL_USER/$KDN2_MYSQL_PASSWORD@$KDN2_MYSQL_HOST:$KDN2_MYSQL_PORT/bench_ins" \
                 "/FileName=$work/inserts.sql" "/OutputFolder=$work/out") ;;
      postgres) t=$(seconds "$B/kdn2cmd" /RUNSQL \
                  "/Connect=PGSQL:$KDN2_PG_USER/$KDN2_PG_PASSWORD@$KDN2_PG_HOST:$KDN2_PG_PORT/bench_ins" \
                  "/FileName=$work/inserts.sql" "/OutputFolder=$work/out") ;;
    esac
    [ -n "$t" ] || { echo "  $db: kdn2cmd /RUNSQL failed"; exit 1; }
    ours+=("$t")
    prepare_$db >/dev/null 2>&1 || { echo "  $db: preparation failed"; exit 1; }
    case $db in
      sqlite) t=$(seconds sh -c "sqlite3 '$work/s.db' < '$work/inserts.sql'") ;;
      mariadb) t=$(seconds sh -c "mariadb --no-defaults --ssl -h '$KDN2_MYSQL_HOST' -P '$KDN2_MYSQL_PORT' \
                 -u '$KDN2_MYSQL_USER' bench_ins < '$work/inserts.sql'") ;;
      postgres) t=$(seconds sh -c "psql -X -q -v ON_ERROR_STOP=1 -h '$KDN2_PG_HOST' -p '$KDN2_PG_PORT' \
                  -U '$KDN2_PG_USER' -d bench_ins -f '$work/inserts.sql'") ;;
    esac
    [ -n "$t" ] || { echo "  $db: the client's load failed"; exit 1; }
    peers+=("$t")
  done
  m_ours=$(median "${ours[@]}") m_peer=$(median "${peers[@]}")
  [ $db = sqlite ] && echo "/RUNSQL of $rows single-row INSERTs in one transaction, medians of $turns runs taken in turns, $(load_note):"
  client=$([ $db = sqlite ] && echo sqlite3 || { [ $db = mariadb ] && echo mariadb || echo psql; })
  printf '  %-9s kdn2cmd %7.3f s   %-8s %7.3f s\n' "$db" "$m_ours" "$client" "$m_peer"
  ratio "$db against $client" "$m_ours" "$m_peer" 1.0
done

# A long PL/pgSQL script against psql -f: functions whose dollar-quoted bodies hold semicolons, quotes, comments and
# other dollar tags, then DO blocks calling them, in one transaction. The figure is the reading and cutting of long
# bodies, which the server's own work dwarfs in neither client (goal: at most 1.0x).
functions=${KDN2_BENCH_FUNCTIONS:-3000}
{
  echo "begin;"
  for ((i = 1; i <= functions; i++)); do
    cat <<SQL
create function f$i(a integer, b text) returns text language plpgsql as \$body\$
declare
  r text := '';  -- a comment; with a semicolon and a 'quote'
begin
  /* a block comment; \$x\$ is no tag here */
  for k in 1..a loop
    r := r || b || ';' || k::text || \$q\$it's\$q\$;
  end loop;
  if r like '%\$x\$%' then raise notice 'odd: %', r; end if;
  return r;
end
\$body\$;
do \$\$ begin perform f$i(3, 'x;y'); end \$\$;
SQL
  done
  echo "commit;"
} > "$work/plpgsql.sql"
ours=() peers=()
for ((turn = 1; turn <= turns; turn++)); do
  prepare_postgres >/dev/null 2>&1 || { echo "  postgres: preparation failed"; exit 1; }
  t=$(seconds "$B/kdn2cmd" /RUNSQL "/Connect=PGSQL:$KDN2_PG_USER/$KDN2_PG_PASSWORD@$KDN2_PG_HOST:$KDN2_PG_PORT/bench_ins" \
      "/FileName=$work/plpgsql.sql" "/OutputFolder=$work/out")
  [ -n "$t" ] || { echo "  postgres: kdn2cmd /RUNSQL of the PL/pgSQL script failed"; exit 1; }
  ours+=("$t")
  prepare_postgres >/dev/null 2>&1 || { echo "  postgres: preparation failed"; exit 1; }
  t=$(seconds sh -c "psql -X -q -v ON_ERROR_STOP=1 -h '$KDN2_PG_HOST' -p '$KDN2_PG_PORT' -U '$KDN2_PG_USER' \
      -d bench_ins -f '$work/plpgsql.sql' >/dev/null")
  [ -n "$t" ] || { echo "  postgres: psql -f of the PL/pgSQL script failed"; exit 1; }
  peers+=("$t")
done
m_ours=$(median "${ours[@]}") m_peer=$(median "${peers[@]}")
echo "/RUNSQL of a PL/pgSQL script of $functions functions and DO blocks ($(( $(stat -c %s "$work/plpgsql.sql") / 1024 )) KiB), medians of $turns runs taken in turns, $(load_note):"
printf '  %-9s kdn2cmd %7.3f s   %-8s %7.3f s\n' postgres "$m_ours" psql "$m_peer"
ratio "PL/pgSQL against psql -f" "$m_ours" "$m_peer" 1.0
