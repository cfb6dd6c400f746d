#!/usr/bin/env bash
# /EXPORT and /IMPORT of 200,000 rows x 10 columns through the ODBC drivers (the ADO road) beside the native back
# ends on the same PostgreSQL and SQLite data in the same run, best of three each: times, ratios and peak memory;
# on psqlODBC, import in batches (one INSERT of many rows each) beside one row per statement (/MultiRowInsert=1) on
# a tenth of the rows (at most 20,000: the rate is what counts); and the ODBC export's peak memory at a tenth of the
# rows and at all of them (flat: the same at both). KDN2_ODBC_ROWS=1000000 checks the memory at 100,000 and
# 1,000,000 rows. Then
# psqlODBC by the clock, pairs taken in turn: its export beside the internal road's, its import beside psql \copy;
# and the peak memory of an export of rows of 1 MB at 20 and 600 rows through psqlODBC and the internal road.
set -uo pipefail
B=${KDN2_BUILD:?KDN2_BUILD must name the Release build folder}
TOP=$(cd "$(dirname "$0")/.." && pwd)
. "$TOP/bench/best_of.bash"
bin="$B/bench/csv_transfer"
work="$B/bench-odbc"
rows=${KDN2_ODBC_ROWS:-200000}
small=$((rows / 10))
rate=$((small < 20000 ? small : 20000))
rm -rf "$work"; mkdir -p "$work"
cols="(id bigint, code varchar(20), note varchar(100), price numeric(12,2), ratio double precision, created timestamp, flag boolean, qty integer, maybe varchar(10), born date)"

"$bin" gen "$work/big.csv" "$rows" || exit 1
"$bin" gen "$work/small.csv" "$small" || exit 1
"$bin" gen "$work/rate.csv" "$rate" || exit 1
m() { "$bin" measure "$@"; }
line() { printf '  %-34s %8.3f s (CPU %7.3f s)  peak %8d KiB\n' "$1" "$2" "$4" "$3"; }
ours() { m "$B/kdn2cmd" "$@" /Encoding=UTF-8N /TableName=t; }
# The options that make each driver stream its result instead of holding it whole.
lite_native() { echo "/Connect=__ConnectionType=Internal;ProviderName=SQLite;Database=$1"; }
lite_odbc() { echo "/Connect=Driver=SQLite3;Database=$1;StepAPI=1"; }

echo "$rows rows x 10 columns, best of 3, $(load_note)"
echo "SQLite (sqliteodbc with StepAPI=1):"
read -r ni nki nci < <(best3 "'$bin' create 'sqlite:$work/n.db'" ours /IMPORT "$(lite_native "$work/n.db")" "/InFileName=$work/big.csv") || { echo "native import failed" >&2; exit 1; }
read -r ne nke nce < <(best3 : ours /EXPORT "$(lite_native "$work/n.db")" "/OutFileName=$work/n.csv") || { echo "native export failed" >&2; exit 1; }
read -r oi oki oci < <(best3 "'$bin' create 'sqlite:$work/o.db'" ours /IMPORT "$(lite_odbc "$work/o.db")" "/InFileName=$work/big.csv") || { echo "odbc import failed" >&2; exit 1; }
read -r oe oke oce < <(best3 : ours /EXPORT "$(lite_odbc "$work/o.db")" "/OutFileName=$work/o.csv") || { echo "odbc export failed" >&2; exit 1; }
line "native /EXPORT" "$ne" "$nke" "$nce"
line "ODBC /EXPORT" "$oe" "$oke" "$oce"
ratio "export ODBC / native" "$oe" "$ne" 3 "$oce" "$nce"
line "native /IMPORT" "$ni" "$nki" "$nci"
line "ODBC /IMPORT" "$oi" "$oki" "$oci"
ratio "import ODBC / native" "$oi" "$ni" 8 "$oci" "$nci"

. "$TOP/tools/servers.sh"
trap kdn2_stop_servers EXIT
if [ -z "${KDN2_PG_HOST:-}" ]; then kdn2_start_postgres >/dev/null 2>&1 || { echo "PostgreSQL not started: its figures are left out"; exit 0; }; fi
export PGPASSWORD=$KDN2_PG_PASSWORD
psql_() { psql -X -q -h "$KDN2_PG_HOST" -p "$KDN2_PG_PORT" -U "$KDN2_PG_USER" -d postgres "$@"; }
recreate="psql_ -c 'drop table if exists t' -c 'create table t$cols'"
pg_native="/Connect=pg:$KDN2_PG_USER/$KDN2_PG_PASSWORD@$KDN2_PG_HOST:$KDN2_PG_PORT/postgres"
pg_odbc="/Connect=Driver=PostgreSQL Unicode;Server=$KDN2_PG_HOST;Port=$KDN2_PG_PORT;Database=postgres;Uid=$KDN2_PG_USER;Pwd=$KDN2_PG_PASSWORD;UseDeclareFetch=1;Fetch=1000"
echo "PostgreSQL (psqlODBC with UseDeclareFetch=1;Fetch=1000):"
read -r ni nki nci < <(best3 "$recreate" ours /IMPORT "$pg_native" "/InFileName=$work/big.csv") || { echo "pg native import failed" >&2; exit 1; }
read -r ne nke nce < <(best3 : ours /EXPORT "$pg_native" "/OutFileName=$work/pn.csv") || { echo "pg native export failed" >&2; exit 1; }
read -r oi oki oci < <(best3 "$recreate" ours /IMPORT "$pg_odbc" "/InFileName=$work/big.csv") || { echo "pg odbc import failed" >&2; exit 1; }
read -r oe oke oce < <(best3 : ours /EXPORT "$pg_odbc" "/OutFileName=$work/po.csv") || { echo "pg odbc export failed" >&2; exit 1; }
# One row per statement is slow enough that a few thousand rows tell the rate: both on the same file.
read -r ai aki aci < <(best3 "$recreate" ours /IMPORT "$pg_odbc" "/InFileName=$work/rate.csv") || { echo "pg odbc small import failed" >&2; exit 1; }
read -r si ski sci < <(best3 "$recreate" ours /IMPORT "$pg_odbc" /MultiRowInsert=1 "/InFileName=$work/rate.csv") || { echo "pg odbc single-row import failed" >&2; exit 1; }
line "native /EXPORT" "$ne" "$nke" "$nce"
line "ODBC /EXPORT" "$oe" "$oke" "$oce"
ratio "export ODBC / native" "$oe" "$ne" 3 "$oce" "$nce"
line "native /IMPORT (COPY)" "$ni" "$nki" "$nci"
line "ODBC /IMPORT (batches of 100)" "$oi" "$oki" "$oci"
ratio "import ODBC / native" "$oi" "$ni" 8 "$oci" "$nci"
echo "  $rate rows:"
line "ODBC /IMPORT (batches of 100)" "$ai" "$aki" "$aci"
line "ODBC /IMPORT /MultiRowInsert=1" "$si" "$ski" "$sci"
ratio "batches / one row at a time" "$ai" "$si" 0.33 "$aci" "$sci"

# The export's memory as the rows grow tenfold.
eval "$recreate"
ours /IMPORT "$pg_native" "/InFileName=$work/small.csv" >/dev/null || exit 1
read -r _ kes _ < <(ours /EXPORT "$pg_odbc" "/OutFileName=$work/ps.csv") || exit 1
echo "  ODBC export memory growth, $small to $rows rows (flat is 1x): $(echo "$oke / $kes" | bc -l | cut -c1-4)x" \
  "($kes KiB, $oke KiB)"

# psqlODBC by the clock beside its peers on the same table and file: its /EXPORT beside the internal road's (the
# files compared byte for byte), its /IMPORT beside psql \copy. Pairs taken in turn (five unless KDN2_ODBC_PAIRS
# says, the first of each pair alternating), the median of each figure: wall time, the client's CPU time and the
# server's (what the postmaster and its backends used meanwhile, which the load of the machine hardly changes).
pairs=${KDN2_ODBC_PAIRS:-5}
# The server's own file names its postmaster (a server on this machine, which the bench runs beside).
postmaster=$(head -1 "$(psql_ -At -c 'show data_directory')/postmaster.pid" 2>/dev/null)
[ -n "$postmaster" ] && [ -r "/proc/$postmaster/stat" ] || postmaster=
# The server's CPU seconds so far: the postmaster's own and its ended backends', and those of the live ones.
server_cpu() {
  [ -n "$postmaster" ] || { echo 0; return; }
  local hz total=0 p
  hz=$(getconf CLK_TCK)
  total=$(awk '{ print $14 + $15 + $16 + $17 }' "/proc/$postmaster/stat")
  for p in $(cat "/proc/$postmaster/task/$postmaster/children" 2>/dev/null); do
    total=$((total + $(awk '{ print $14 + $15 }' "/proc/$p/stat" 2>/dev/null || echo 0)))
  done
  echo "scale=2; $total / $hz" | bc -l
}
# timed FILE PREP COMMAND...: runs PREP, then the command under csv_transfer times; appends its wall, user, system,
# peak KiB and the server's CPU seconds to FILE.
timed() {
  local file=$1 prep=$2 before line
  shift 2
  eval "$prep" >/dev/null 2>&1 || { echo "preparation failed: $prep" >&2; return 1; }
  before=$(server_cpu)
  line=$("$bin" times "$@") || return 1
  echo "$line $(echo "$(server_cpu) - $before" | bc -l)" >> "$file"
}
# in_turn OURS-FILE PEER-FILE PREP -- OURS... -- PEER...: the pairs, the first of each alternating.
in_turn() {
  local of=$1 pf=$2 prep=$3 i
  shift 4
  local ours=() peer=()
  while [ "$1" != -- ]; do ours+=("$1"); shift; done
  shift
  peer=("$@")
  : > "$of"; : > "$pf"
  for ((i = 0; i < pairs; i++)); do
    if ((i % 2 == 0)); then
      timed "$of" "$prep" "${ours[@]}" && timed "$pf" "$prep" "${peer[@]}" || return 1
    else
      timed "$pf" "$prep" "${peer[@]}" && timed "$of" "$prep" "${ours[@]}" || return 1
    fi
  done
}
# median of a column of a times file (wall 1, user 2, system 3, peak KiB 4, server 5, client CPU 6).
med() { awk -v c="$2" '{ print (c == 6 ? $2 + $3 : $c) }' "$1" | sort -g |
  awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
times_line() {
  printf '  %-30s wall %7.3f s  client CPU %7.3f s  server CPU %7.3f s  peak %7d KiB\n' "$1" "$(med "$2" 1)" \
    "$(med "$2" 6)" "$(med "$2" 5)" "$(med "$2" 4)"
}
compare() {
  ratio "$1 wall" "$(med "$2" 1)" "$(med "$3" 1)" "$4"
  local server="not read"
  [ "$(echo "$(med "$3" 5) > 0" | bc -l)" = 1 ] && server=$(printf '%.2f' "$(echo "$(med "$2" 5) / $(med "$3" 5)" | bc -l)")
  printf '  %-26s client CPU %.2f, server CPU %s\n' "$1" "$(echo "$(med "$2" 6) / $(med "$3" 6)" | bc -l)" "$server"
}
echo "  psqlODBC beside its peers, $rows rows, median of $pairs pairs taken in turn, $(load_note):"
eval "$recreate"
ours /IMPORT "$pg_native" "/InFileName=$work/big.csv" >/dev/null || exit 1
in_turn "$work/oe.times" "$work/ne.times" : -- "$B/kdn2cmd" /EXPORT "$pg_odbc" /Encoding=UTF-8N /TableName=t \
  "/OutFileName=$work/po.csv" -- "$B/kdn2cmd" /EXPORT "$pg_native" /Encoding=UTF-8N /TableName=t \
  "/OutFileName=$work/pn.csv" || { echo "export pairs failed" >&2; exit 1; }
cmp -s "$work/po.csv" "$work/pn.csv" && same="byte-identical" || same="DIFFERENT FILES"
times_line "psqlODBC /EXPORT" "$work/oe.times"
times_line "internal /EXPORT ($same)" "$work/ne.times"
compare "export psqlODBC / internal" "$work/oe.times" "$work/ne.times" 2.0
in_turn "$work/oi.times" "$work/ci.times" "$recreate" -- "$B/kdn2cmd" /IMPORT "$pg_odbc" /Encoding=UTF-8N \
  /TableName=t "/InFileName=$work/big.csv" -- psql -X -q -h "$KDN2_PG_HOST" -p "$KDN2_PG_PORT" -U "$KDN2_PG_USER" \
  -d postgres -c "\\copy t from '$work/big.csv' csv" ||
  { echo "import pairs failed" >&2; exit 1; }
times_line "psqlODBC /IMPORT" "$work/oi.times"
times_line "psql \\copy from" "$work/ci.times"
compare "import psqlODBC / \\copy" "$work/oi.times" "$work/ci.times" 3.0

# Rows of 1 MB through psqlODBC with the string a user writes (the block sizes the program's): peak memory at 20 and
# at 600 rows, beside the internal road's (flat: the same at both).
pg_plain="/Connect=Driver=PostgreSQL Unicode;Server=$KDN2_PG_HOST;Port=$KDN2_PG_PORT;Database=postgres;Uid=$KDN2_PG_USER;Pwd=$KDN2_PG_PASSWORD"
echo "  rows of 1 MB (text), peak memory of /EXPORT at 20 and 600 rows:"
for road in psqlODBC internal; do
  c=$([ "$road" = psqlODBC ] && echo "$pg_plain" || echo "$pg_native")
  peaks=()
  for n in 20 600; do
    PGOPTIONS=--client-min-messages=warning psql_ -c 'drop table if exists wide' -c "create table wide as select g as id, repeat(chr(65 + g % 26), 1048576) as body
      from generate_series(1, $n) g" >/dev/null || exit 1
    read -r _ k _ < <(m "$B/kdn2cmd" /EXPORT "$c" /Encoding=UTF-8N /TableName=wide "/OutFileName=$work/wide.csv") || exit 1
    peaks+=("$k")
  done
  printf '  %-34s 20 rows %8d KiB  600 rows %8d KiB  growth %.2fx (goal: at most 1.5x)\n' "$road" "${peaks[0]}" \
    "${peaks[1]}" "$(echo "${peaks[1]} / ${peaks[0]}" | bc -l)"
done
psql_ -c 'drop table if exists wide' >/dev/null
