#!/usr/bin/env bash
# What a definition document reads of 1,000 generated MariaDB tables in one database (12 mixed columns, a key, a
# unique key, a check, a generated column, a foreign key, two indexes, comments, a trigger on every tenth) through
# the MySQL dialect, beside mariadb-dump --no-data of the same database in the same run, with the number of
# statements the server received for each. The statement count must not grow with the tables.
set -uo pipefail
B=${KDN2_BUILD:?KDN2_BUILD must name the Release build folder}
TOP=$(cd "$(dirname "$0")/.." && pwd)
bin="$B/bench/mariadb_catalog"
if ! "$bin" available; then
  echo "skipped: this build has no MySQL back end"
  exit 0
fi
. "$TOP/tools/servers.sh"
trap kdn2_stop_servers EXIT
kdn2_start_mariadb >/dev/null || exit 1
my() { mariadb -h "$KDN2_MYSQL_HOST" -P "$KDN2_MYSQL_PORT" -u "$KDN2_MYSQL_USER" -p"$KDN2_MYSQL_PASSWORD" "$@"; }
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
