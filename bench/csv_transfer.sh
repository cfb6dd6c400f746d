#!/usr/bin/env bash
# /IMPORT and /EXPORT of 1,000,000 rows x 10 columns beside each database's own tools on the same file in the same
# run (sqlite3 .import and -csv, the median of pairs taken in turn; psql \copy; LOAD DATA LOCAL INFILE and --batch
# --quick through the mariadb client, best of three each), with our peak memory at a tenth of the rows and at all of
# them (flat: the same at both).
# Then a table with a binary column (200,000 rows unless KDN2_TRANSFER_BINARY_ROWS says): the file our /EXPORT
# wrote goes back in beside psql \copy of its own export, and beside LOAD DATA LOCAL INFILE of the same file.
set -uo pipefail
B=${KDN2_BUILD:?KDN2_BUILD must name the Release build folder}
TOP=$(cd "$(dirname "$0")/.." && pwd)
. "$TOP/bench/best_of.bash"
bin="$B/bench/csv_transfer"
work="$B/bench-csv-transfer"
rows=${KDN2_TRANSFER_ROWS:-1000000}
# KDN2_TRANSFER_DBS picks the databases to run (default all: "sqlite pg mariadb").
dbs=" ${KDN2_TRANSFER_DBS:-sqlite pg mariadb} "
want() { [[ $dbs == *" $1 "* ]]; }
small=$((rows / 10))
binrows=${KDN2_TRANSFER_BINARY_ROWS:-200000}
rm -rf "$work"; mkdir -p "$work"
cols="(id bigint, code varchar(20), note varchar(100), price numeric(12,2), ratio double precision, created timestamp, flag boolean, qty integer, maybe varchar(10), born date)"
# MariaDB's timestamp has its own defaults and range: the same values as datetime. Its boolean is a small
# integer that takes no "true": the flag stays text there.
mycols=${cols/created timestamp/created datetime}
mycols=${mycols/flag boolean/flag varchar(5)}

"$bin" gen "$work/big.csv" "$rows" || exit 1
"$bin" gen "$work/small.csv" "$small" || exit 1
m() { "$bin" measure "$@"; }
lite() { echo "__ConnectionType=Internal;ProviderName=SQLite;Database=$1"; }
# Wall time, peak memory and CPU time (user and system): on a loaded machine the CPU time is the steadier figure.
line() { printf '  %-26s %8.3f s (CPU %7.3f s)  peak %8d KiB\n' "$1" "$2" "$4" "$3"; }
ours() { m "$B/kdn2cmd" "$@" /Encoding=UTF-8N /TableName=t; }

echo "$rows rows x 10 columns ($(stat -c %s "$work/big.csv") bytes of CSV), best of 3 unless said, $(load_note)"
if want sqlite; then
# Taken in pairs, the program and sqlite3 in turn (the first of each pair alternating; five pairs unless
# KDN2_TRANSFER_PAIRS says), the median of each figure: a busy machine slows both alike.
pairs=${KDN2_TRANSFER_PAIRS:-5}
echo "SQLite (median of $pairs pairs taken in turn):"
: > "$work/oi"; : > "$work/oe"; : > "$work/pi"; : > "$work/pe"
import_ours() { "$bin" create "sqlite:$work/ours.db" >/dev/null && ours /IMPORT "/Connect=$(lite "$work/ours.db")" "/InFileName=$work/big.csv" >> "$work/oi"; }
export_ours() { ours /EXPORT "/Connect=$(lite "$work/ours.db")" "/OutFileName=$work/ours-out.csv" >> "$work/oe"; }
import_peer() { rm -f "$work/peer.db"; sqlite3 "$work/peer.db" "create table t$cols" && m sqlite3 "$work/peer.db" ".mode csv" ".import $work/big.csv t" >> "$work/pi"; }
export_peer() { m sqlite3 -csv "$work/peer.db" ".output $work/peer-out.csv" "select * from t" >> "$work/pe"; }
for ((i = 0; i < pairs; i++)); do
  if ((i % 2 == 0)); then
    import_ours && import_peer && export_ours && export_peer
  else
    import_peer && import_ours && export_peer && export_ours
  fi || { echo "SQLite import or export failed" >&2; exit 1; }
done
medians() { echo "$(median_of "$1" 1) $(median_of "$1" 2) $(median_of "$1" 3)"; }
read -r ti ki ci <<< "$(medians "$work/oi")"
read -r te ke ce <<< "$(medians "$work/oe")"
read -r pi pki pci <<< "$(medians "$work/pi")"
read -r pe pke pce <<< "$(medians "$work/pe")"
line "kdn2cmd /IMPORT" "$ti" "$ki" "$ci"
line "sqlite3 .import" "$pi" "$pki" "$pci"
ratio "import" "$ti" "$pi" 1.0 "$ci" "$pci"
line "kdn2cmd /EXPORT" "$te" "$ke" "$ce"
line "sqlite3 -csv" "$pe" "$pke" "$pce"
ratio "export" "$te" "$pe" 1.0 "$ce" "$pce"

"$bin" create "sqlite:$work/small.db" || exit 1
read -r tsi ksi _ < <(ours /IMPORT "/Connect=$(lite "$work/small.db")" "/InFileName=$work/small.csv") || exit 1
read -r tse kse _ < <(ours /EXPORT "/Connect=$(lite "$work/small.db")" "/OutFileName=$work/small-out.csv") || exit 1
echo "  memory growth, $small to $rows rows (flat is 1x): import $(echo "$ki / $ksi" | bc -l | cut -c1-4)x," \
  "export $(echo "$ke / $kse" | bc -l | cut -c1-4)x"
fi

# The servers: throwaway ones of our own unless the caller gives them.
. "$TOP/tools/servers.sh"
trap kdn2_stop_servers EXIT
if want pg && [ -z "${KDN2_PG_HOST:-}" ]; then kdn2_start_postgres >/dev/null 2>&1 || echo "PostgreSQL not started: its figures are left out"; fi
if want mariadb && [ -z "${KDN2_MYSQL_HOST:-}" ]; then kdn2_start_mariadb >/dev/null 2>&1 || echo "MariaDB not started: its figures are left out"; fi

if want pg && [ -n "${KDN2_PG_HOST:-}" ]; then
  export PGPASSWORD=$KDN2_PG_PASSWORD
  psql_() { psql -X -q -h "$KDN2_PG_HOST" -p "$KDN2_PG_PORT" -U "$KDN2_PG_USER" -d postgres "$@"; }
  pgc="/Connect=pg:$KDN2_PG_USER/$KDN2_PG_PASSWORD@$KDN2_PG_HOST:$KDN2_PG_PORT/postgres"
  recreate="psql_ -c 'drop table if exists t' -c 'create table t$cols'"
  echo "PostgreSQL:"
  read -r ti ki ci < <(best3 "$recreate" ours /IMPORT "$pgc" "/InFileName=$work/big.csv") || { echo "pg import failed" >&2; exit 1; }
  read -r te ke ce < <(best3 : ours /EXPORT "$pgc" "/OutFileName=$work/ours-pg.csv") || { echo "pg export failed" >&2; exit 1; }
  read -r pi pki pci < <(best3 "$recreate" m psql -X -q -h "$KDN2_PG_HOST" -p "$KDN2_PG_PORT" -U "$KDN2_PG_USER" \
    -d postgres -c "\\copy t from '$work/big.csv' csv") || exit 1
  read -r pe pke pce < <(best3 : m psql -X -q -h "$KDN2_PG_HOST" -p "$KDN2_PG_PORT" -U "$KDN2_PG_USER" -d postgres \
    -c "\\copy t to '$work/peer-pg.csv' csv") || exit 1
  line "kdn2cmd /IMPORT" "$ti" "$ki" "$ci"
  line "psql \\copy from" "$pi" "$pki" "$pci"
  ratio "import" "$ti" "$pi" 1.3 "$ci" "$pci"
  line "kdn2cmd /EXPORT" "$te" "$ke" "$ce"
  line "psql \\copy to" "$pe" "$pke" "$pce"
  ratio "export" "$te" "$pe" 1.0 "$ce" "$pce"
  eval "$recreate" >/dev/null 2>&1 && psql_ -c "\\copy t from '$work/small.csv' csv" || exit 1
  read -r _ kse _ < <(ours /EXPORT "$pgc" "/OutFileName=$work/small-pg.csv") || exit 1
  echo "  memory growth, $small to $rows rows (flat is 1x): export $(echo "$ke / $kse" | bc -l | cut -c1-4)x"

  # Values of 0 to 128 bytes, NULL and empty among them.
  psql_ -c 'drop table if exists tb' -c 'create table tb(id bigint, b bytea, note varchar(20))' \
    -c "insert into tb select g, case g % 10 when 0 then null when 1 then ''::bytea
        else decode(repeat(md5(g::text), g % 9), 'hex') end, 'n' || g from generate_series(1, $binrows) g" >/dev/null || exit 1
  m "$B/kdn2cmd" /EXPORT "$pgc" /Encoding=UTF-8N /TableName=tb "/OutFileName=$work/bin-pg.csv" >/dev/null || exit 1
  psql_ -c "\\copy tb to '$work/bin-peer-pg.csv' csv" || exit 1
  recreate="psql_ -c 'drop table if exists tb2' -c 'create table tb2(id bigint, b bytea, note varchar(20))'"
  echo "PostgreSQL, $binrows rows with a bytea column ($(stat -c %s "$work/bin-pg.csv") bytes of CSV):"
  read -r ti ki ci < <(best3 "$recreate" m "$B/kdn2cmd" /IMPORT "$pgc" /Encoding=UTF-8N /SkipFirstRow /TableName=tb2 \
    "/InFileName=$work/bin-pg.csv") || { echo "pg binary import failed" >&2; exit 1; }
  [ "$(psql_ -At -c 'select count(*) from (select * from tb except select * from tb2) x')" = 0 ] || { echo "pg binary import differs" >&2; exit 1; }
  read -r pi pki pci < <(best3 "$recreate" m psql -X -q -h "$KDN2_PG_HOST" -p "$KDN2_PG_PORT" -U "$KDN2_PG_USER" \
    -d postgres -c "\\copy tb2 from '$work/bin-peer-pg.csv' csv") || exit 1
  line "kdn2cmd /IMPORT" "$ti" "$ki" "$ci"
  line "psql \\copy from" "$pi" "$pki" "$pci"
  ratio "import, binary column" "$ti" "$pi" 2.0 "$ci" "$pci"
fi

if want mariadb && [ -n "${KDN2_MYSQL_HOST:-}" ]; then
  export MYSQL_PWD=$KDN2_MYSQL_PASSWORD
  my() { mariadb --no-defaults -h "$KDN2_MYSQL_HOST" -P "$KDN2_MYSQL_PORT" -u "$KDN2_MYSQL_USER" "$@"; }
  my -e "set global local_infile = 1; create database if not exists kdn2_bench character set utf8mb4" || exit 1
  myc="/Connect=mysql:$KDN2_MYSQL_USER/$KDN2_MYSQL_PASSWORD@$KDN2_MYSQL_HOST:$KDN2_MYSQL_PORT/kdn2_bench"
  recreate="my kdn2_bench -e 'drop table if exists t; create table t$mycols'"
  echo "MariaDB:"
  read -r ti ki ci < <(best3 "$recreate" ours /IMPORT "$myc" "/InFileName=$work/big.csv") || { echo "mariadb import failed" >&2; exit 1; }
  read -r te ke ce < <(best3 : ours /EXPORT "$myc" "/OutFileName=$work/ours-my.csv") || { echo "mariadb export failed" >&2; exit 1; }
  read -r pi pki pci < <(best3 "$recreate" m mariadb --no-defaults --local-infile=1 -h "$KDN2_MYSQL_HOST" \
    -P "$KDN2_MYSQL_PORT" -u "$KDN2_MYSQL_USER" kdn2_bench -e "load data local infile '$work/big.csv' into table t
    fields terminated by ',' optionally enclosed by '\"' lines terminated by '\\r\\n'") || exit 1
  # --batch --quick writes tab-separated rows as they come; its output goes to a file as ours does.
  read -r pe pke pce < <(best3 : m sh -c 'exec mariadb --no-defaults --batch --quick -h "$1" -P "$2" -u "$3" kdn2_bench -e "select * from t" > "$4"' \
    - "$KDN2_MYSQL_HOST" "$KDN2_MYSQL_PORT" "$KDN2_MYSQL_USER" "$work/peer-my.tsv") || exit 1
  line "kdn2cmd /IMPORT" "$ti" "$ki" "$ci"
  line "LOAD DATA LOCAL INFILE" "$pi" "$pki" "$pci"
  ratio "import" "$ti" "$pi" 1.5 "$ci" "$pci"
  line "kdn2cmd /EXPORT" "$te" "$ke" "$ce"
  line "mariadb --batch --quick" "$pe" "$pke" "$pce"
  ratio "export" "$te" "$pe" 1.0 "$ce" "$pce"
  eval "$recreate" || exit 1
  read -r _ ksi _ < <(ours /IMPORT "$myc" "/InFileName=$work/small.csv") || exit 1
  echo "  memory growth, $small to $rows rows (flat is 1x): import $(echo "$ki / $ksi" | bc -l | cut -c1-4)x"

  my kdn2_bench -e "drop table if exists tb; create table tb(id bigint, b longblob, note varchar(20));
    insert into tb select seq, case seq % 10 when 0 then null when 1 then '' else unhex(repeat(md5(seq), seq % 9)) end,
    concat('n', seq) from seq_1_to_$binrows" || exit 1
  m "$B/kdn2cmd" /EXPORT "$myc" /Encoding=UTF-8N /TableName=tb "/OutFileName=$work/bin-my.csv" >/dev/null || exit 1
  recreate="my kdn2_bench -e 'drop table if exists tb2; create table tb2(id bigint, b longblob, note varchar(20))'"
  echo "MariaDB, $binrows rows with a longblob column ($(stat -c %s "$work/bin-my.csv") bytes of CSV):"
  read -r ti ki ci < <(best3 "$recreate" m "$B/kdn2cmd" /IMPORT "$myc" /Encoding=UTF-8N /SkipFirstRow /TableName=tb2 \
    "/InFileName=$work/bin-my.csv") || { echo "mariadb binary import failed" >&2; exit 1; }
  [ "$(my -N kdn2_bench -e 'select count(*) from (select * from tb except select * from tb2) x')" = 0 ] || { echo "mariadb binary import differs" >&2; exit 1; }
  # The same file, its hex turned into bytes by the server.
  read -r pi pki pci < <(best3 "$recreate" m mariadb --no-defaults --local-infile=1 -h "$KDN2_MYSQL_HOST" \
    -P "$KDN2_MYSQL_PORT" -u "$KDN2_MYSQL_USER" kdn2_bench -e "load data local infile '$work/bin-my.csv' into table tb2
    fields terminated by ',' optionally enclosed by '\"' lines terminated by '\\r\\n' ignore 1 lines (id, @b, note)
    set b = unhex(@b)") || exit 1
  line "kdn2cmd /IMPORT" "$ti" "$ki" "$ci"
  line "LOAD DATA LOCAL INFILE" "$pi" "$pki" "$pci"
  ratio "import, binary column" "$ti" "$pi" 2.0 "$ci" "$pci"
fi
exit 0
