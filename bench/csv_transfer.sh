#!/usr/bin/env bash
# /IMPORT and /EXPORT of 1,000,000 rows x 10 columns beside the sqlite3 shell (.import, -csv) and psql (\copy) on the
# same file in the same run, with our peak memory at 100,000 and 1,000,000 rows (flat: the same at both).
set -uo pipefail
B=${KDN2_BUILD:?KDN2_BUILD must name the Release build folder}
TOP=$(cd "$(dirname "$0")/.." && pwd)
bin="$B/bench/csv_transfer"
work="$B/bench-csv-transfer"
rows=${KDN2_TRANSFER_ROWS:-1000000}
small=$((rows / 10))
rm -rf "$work"; mkdir -p "$work"
cols="(id bigint, code varchar(20), note varchar(100), price numeric(12,2), ratio double precision, created timestamp, flag boolean, qty integer, maybe varchar(10), born date)"

"$bin" gen "$work/big.csv" "$rows" || exit 1
"$bin" gen "$work/small.csv" "$small" || exit 1
m() { "$bin" measure "$@"; }
lite() { echo "__ConnectionType=Internal;ProviderName=SQLite;Database=$1"; }
line() { printf '  %-34s %8.3f s  peak %8d KiB\n' "$1" "$2" "$3"; }

echo "$rows rows x 10 columns ($(stat -c %s "$work/big.csv") bytes of CSV), SQLite:"
"$bin" create "sqlite:$work/ours.db" || exit 1
read -r ti ki < <(m "$B/kdn2cmd" /IMPORT "/Connect=$(lite "$work/ours.db")" /Encoding=UTF-8N /TableName=t "/InFileName=$work/big.csv" /UseTransaction) || { echo "import failed" >&2; exit 1; }
read -r te ke < <(m "$B/kdn2cmd" /EXPORT "/Connect=$(lite "$work/ours.db")" /Encoding=UTF-8N /TableName=t "/OutFileName=$work/ours-out.csv") || { echo "export failed" >&2; exit 1; }
sqlite3 "$work/peer.db" "create table t$cols" || exit 1
read -r pi pki < <(m sqlite3 "$work/peer.db" ".mode csv" ".import $work/big.csv t") || exit 1
read -r pe pke < <(m sqlite3 -csv "$work/peer.db" ".output $work/peer-out.csv" "select * from t") || exit 1
line "kdn2cmd /IMPORT /UseTransaction" "$ti" "$ki"
line "sqlite3 .import" "$pi" "$pki"
printf '  import ratio %.2f (goal: at most 1.5)\n' "$(echo "$ti / $pi" | bc -l)"
line "kdn2cmd /EXPORT" "$te" "$ke"
line "sqlite3 -csv" "$pe" "$pke"
printf '  export ratio %.2f (goal: at most 1.0)\n' "$(echo "$te / $pe" | bc -l)"

"$bin" create "sqlite:$work/small.db" || exit 1
read -r tsi ksi < <(m "$B/kdn2cmd" /IMPORT "/Connect=$(lite "$work/small.db")" /Encoding=UTF-8N /TableName=t "/InFileName=$work/small.csv" /UseTransaction) || exit 1
read -r tse kse < <(m "$B/kdn2cmd" /EXPORT "/Connect=$(lite "$work/small.db")" /Encoding=UTF-8N /TableName=t "/OutFileName=$work/small-out.csv") || exit 1
echo "memory growth, $small to $rows rows (flat is 1x):"
printf '  import %.2fx   export %.2fx\n' "$(echo "$ki / $ksi" | bc -l)" "$(echo "$ke / $kse" | bc -l)"

# PostgreSQL: a throwaway server of our own unless the caller gives one.
if [ -z "${KDN2_PG_HOST:-}" ]; then
  . "$TOP/tools/servers.sh"
  trap kdn2_stop_servers EXIT
  kdn2_start_postgres || { echo "PostgreSQL not started: its figures are left out"; exit 0; }
fi
export PGPASSWORD=$KDN2_PG_PASSWORD
psql_() { psql -X -q -h "$KDN2_PG_HOST" -p "$KDN2_PG_PORT" -U "$KDN2_PG_USER" -d postgres "$@"; }
echo "$rows rows x 10 columns, PostgreSQL:"
if ! "$bin" create pg 2>"$work/pg.err"; then
  echo "  kdn2cmd: $(cat "$work/pg.err") - our figures are left out"
else
  pgc="pg:$KDN2_PG_USER/$KDN2_PG_PASSWORD@$KDN2_PG_HOST:$KDN2_PG_PORT/postgres"
  read -r ti ki < <(m "$B/kdn2cmd" /IMPORT "/Connect=$pgc" /Encoding=UTF-8N /TableName=t "/InFileName=$work/big.csv" /UseTransaction) || { echo "pg import failed" >&2; exit 1; }
  read -r te ke < <(m "$B/kdn2cmd" /EXPORT "/Connect=$pgc" /Encoding=UTF-8N /TableName=t "/OutFileName=$work/ours-pg.csv") || { echo "pg export failed" >&2; exit 1; }
fi
psql_ -c "drop table if exists t" -c "create table t$cols" || exit 1
read -r pi pki < <(m psql -X -q -h "$KDN2_PG_HOST" -p "$KDN2_PG_PORT" -U "$KDN2_PG_USER" -d postgres \
  -c "\\copy t from '$work/big.csv' csv") || exit 1
read -r pe pke < <(m psql -X -q -h "$KDN2_PG_HOST" -p "$KDN2_PG_PORT" -U "$KDN2_PG_USER" -d postgres \
  -c "\\copy t to '$work/peer-pg.csv' csv") || exit 1
if [ -n "${ki:-}" ] && [ -s "$work/ours-pg.csv" ]; then
  line "kdn2cmd /IMPORT /UseTransaction" "$ti" "$ki"
fi
line "psql \\copy from" "$pi" "$pki"
[ -s "$work/ours-pg.csv" ] && printf '  import ratio %.2f (goal: at most 2)\n' "$(echo "$ti / $pi" | bc -l)"
[ -s "$work/ours-pg.csv" ] && line "kdn2cmd /EXPORT" "$te" "$ke"
line "psql \\copy to" "$pe" "$pke"
[ -s "$work/ours-pg.csv" ] && printf '  export ratio %.2f (goal: at most 1.0)\n' "$(echo "$te / $pe" | bc -l)"
exit 0
