#!/usr/bin/env bash
# What a definition document reads of 1,000 generated MariaDB tables in one database (12 mixed columns, a key, a
# unique key, a check, a generated column, a foreign key, two indexes, comments, a trigger on every tenth) through
# the MySQL dialect, beside mariadb-dump --no-data of the same database in the same run, with the number of
# statements the server received for each. The statement count must not grow with the tables.
# Then /DEFINITION of a 10-table database beside mariadb-dump --no-data of it, first on a server holding nothing else
# and again once the server holds 5,000 other tables with foreign keys in other databases (the 1,000 above and 4,000
# more): taking turns, five runs each, medians. Goal: at most 2x mariadb-dump, and at most 1.5x the run without the
# other tables.
set -uo pipefail
B=${KDN2_BUILD:?KDN2_BUILD must name the Release build folder}
TOP=$(cd "$(dirname "$0")/.." && pwd)
. "$TOP/bench/best_of.bash"
bin="$B/bench/mariadb_catalog"
if ! "$bin" available; then
  echo "skipped: this build has no MySQL back end"
  exit 0
fi
. "$TOP/tools/servers.sh"
work=$(mktemp -d /tmp/kdn2-bench-mycat.XXXXXX)
trap 'kdn2_stop_servers; rm -rf "$work"' EXIT
kdn2_start_mariadb >/dev/null || exit 1
my() { mariadb -h "$KDN2_MYSQL_HOST" -P "$KDN2_MYSQL_PORT" -u "$KDN2_MYSQL_USER" -p"$KDN2_MYSQL_PASSWORD" "$@"; }

# chain <database> <tables>: tables each with a foreign key onto the one before.
chain() {
  echo "create database $1; use $1; set foreign_key_checks=0;"
  for ((i = 0; i < $2; i++)); do
    printf 'create table t%d (id int primary key, parent_id int, name varchar(40) comment '"'"'名前'"'"', created datetime,
 key ix%d (name), constraint fk%d foreign key (parent_id) references t%d (id) on delete set null) comment '"'"'表%d'"'"';\n' \
      "$i" "$i" "$i" "$(( i > 0 ? i - 1 : 0 ))" "$i"
  done
}
# definition_turns <label>: /DEFINITION of bench_doc and mariadb-dump --no-data of it, five runs each in turns, after
# one untimed run each; prints "<kdn2 median> <dump median>".
definition_turns() {
  local ours=() dumps=() turn t
  local connect="/Connect=MARIADB:$KDN2_MYSQL_USER/$KDN2_MYSQL_PASSWORD@$KDN2_MYSQL_HOST:$KDN2_MYSQL_PORT/bench_doc"
  for turn in 0 1 2 3 4 5; do
    rm -rf "$work/doc"; mkdir -p "$work/doc"
    start=$(date +%s.%N)
    "$B/kdn2cmd" /DEFINITION "$connect" /SchemaName=bench_doc "/FolderName=$work/doc" >/dev/null 2>&1 || return 1
    t=$(echo "$(date +%s.%N) - $start" | bc -l)
    [ "$(find "$work/doc/tables" -name '*.html' | wc -l)" -eq 10 ] || { echo "not 10 pages" >&2; return 1; }
    [ $turn -gt 0 ] && ours+=("$t")
    start=$(date +%s.%N)
    mariadb-dump -h "$KDN2_MYSQL_HOST" -P "$KDN2_MYSQL_PORT" -u "$KDN2_MYSQL_USER" -p"$KDN2_MYSQL_PASSWORD" \
      --no-data bench_doc >/dev/null || return 1
    t=$(echo "$(date +%s.%N) - $start" | bc -l)
    [ $turn -gt 0 ] && dumps+=("$t")
  done
  echo "$(median "${ours[@]}") $(median "${dumps[@]}")"
}
chain bench_doc 10 | my || exit 1
read -r doc_alone dump_alone < <(definition_turns) || exit 1
questions() { my -N -e "show global status like 'Questions'" | awk '{print $2}'; }

gen() {
  local n=$1
  echo "drop database if exists bench_cat; create database bench_cat character set utf8mb4; use bench_cat;"
  echo "set foreign_key_checks=0;"
  for ((i = 0; i < n; i++)); do
    local ref=$(( i > 0 ? i - 1 : 0 ))
    printf 'create table t%05d (id int not null auto_increment, part int not null, code varchar(20) not null,
 name varchar(60) default '"'"'none'"'"' comment '"'"'名前'"'"', amount decimal(12,2) default 0, qty int,
 created datetime default current_timestamp, updated timestamp(3) default current_timestamp(3) on update current_timestamp(3),
 note text, flag tinyint(1) default 1, parent_id int, total decimal(14,2) as (amount * qty) virtual,
 primary key (id, part), unique key uq%05d (code), key ix%05d_a (name, created), key ix%05d_b (updated desc),
 constraint ck%05d check (qty >= 0),
 constraint fk%05d foreign key (parent_id, part) references t%05d (id, part) on delete cascade)
 comment '"'"'table %05d'"'"';\n' "$i" "$i" "$i" "$i" "$i" "$i" "$ref" "$i"
    if (( i % 10 == 0 )); then
      printf 'create trigger tr%05d before insert on t%05d for each row set new.qty = ifnull(new.qty, 0);\n' "$i" "$i"
    fi
  done
  echo "create view v_first as select id, part from t00000;"
}

n=${KDN2_BENCH_TABLES:-1000}
gen "$n" | my || exit 1
cs="__ConnectionType=Internal;ProviderName=MySQL;ServerName=$KDN2_MYSQL_HOST;Port=$KDN2_MYSQL_PORT;UserName=$KDN2_MYSQL_USER;Password=$KDN2_MYSQL_PASSWORD;Database=bench_cat"

"$bin" read "$cs" bench_cat >/dev/null || exit 1   # warms the server's table caches
q0=$(questions)
read -r t_read n_tables n_idx n_con n_trg < <("$bin" read "$cs" bench_cat) || exit 1
q1=$(questions)
start=$(date +%s.%N)
mariadb-dump -h "$KDN2_MYSQL_HOST" -P "$KDN2_MYSQL_PORT" -u "$KDN2_MYSQL_USER" -p"$KDN2_MYSQL_PASSWORD" \
  --no-data --triggers bench_cat >/dev/null || exit 1
t_dump=$(echo "$(date +%s.%N) - $start" | bc -l)
q2=$(questions)

echo "MariaDB catalogue of one database as a definition document reads it:"
printf '  kdn2 MySQL dialect  %5d tables %5d indexes %5d constraints %4d triggers  %8.4f s  %5d statements\n' \
  "$n_tables" "$n_idx" "$n_con" "$n_trg" "$t_read" "$(( q1 - q0 - 1 ))"
printf '  mariadb-dump --no-data                                                   %8.4f s  %5d statements\n' \
  "$t_dump" "$(( q2 - q1 - 1 ))"

for ((d = 1; d <= 40; d++)); do chain "bench_other$d" 100; done | my || exit 1
others=$(my -N -e "select count(*) from information_schema.tables where table_schema like 'bench\\_%' and table_schema <> 'bench_doc'")
read -r doc_busy dump_busy < <(definition_turns) || exit 1
echo "MariaDB /DEFINITION of a 10-table database, medians of 5 runs taken in turns with mariadb-dump --no-data, $(load_note):"
printf '  server without other tables      kdn2cmd %7.3f s   mariadb-dump %7.3f s\n' "$doc_alone" "$dump_alone"
printf '  server with %5d other tables    kdn2cmd %7.3f s   mariadb-dump %7.3f s\n' "$others" "$doc_busy" "$dump_busy"
ratio "against mariadb-dump" "$doc_busy" "$dump_busy" 2.0
ratio "against the bare server" "$doc_busy" "$doc_alone" 1.5
