#!/usr/bin/env bash
# Firebird on a throwaway server: /EXPORT of 1,000,000 rows x 5 columns beside isql-fb reading the same select
# into /dev/null (the export's peak memory flat from 100,000 rows), then /IMPORT of 100,000 rows beside a
# server-side EXECUTE BLOCK loop inserting the same rows.
set -uo pipefail
B=${KDN2_BUILD:?KDN2_BUILD must name the Release build folder}
. "$(dirname "$0")/../tools/common.sh"
. "$KDN2_TOP/tools/servers.sh"
. "$KDN2_TOP/bench/best_of.bash"
measure="$B/bench/dbaccess_servers"
prog="$B/kdn2cmd"
work=$(mktemp -d /tmp/kdn2-fbbench.XXXXXX)
trap 'kdn2_stop_servers; rm -rf "$work"' EXIT
kdn2_start_firebird >/dev/null 2>&1 || { echo "the Firebird server did not start" >&2; exit 1; }
db="$KDN2_FB_HOST/$KDN2_FB_PORT:$KDN2_FB_DIR/bench.fdb"
isql() { isql-fb -q -user "$KDN2_FB_USER" -password "$KDN2_FB_PASSWORD" "$@"; }
echo "create database '$db' user '$KDN2_FB_USER' password '$KDN2_FB_PASSWORD' default character set UTF8;" |
  isql-fb -q >/dev/null || exit 1

# The rows of table $1 with ids from $2 to $3, made on the server; $4 the value of the last column.
fill() {
  printf 'SET TERM ^;\nEXECUTE BLOCK AS DECLARE i INT = %s; BEGIN WHILE (i <= %s) DO BEGIN
  INSERT INTO %s VALUES (:i, '"'"'name '"'"' || :i, :i / 7.0e0, DATEADD(:i SECOND TO TIMESTAMP '"'"'2024-01-02 03:04:05.678'"'"'),
  %s); i = i + 1; END END^\nSET TERM ;^\nCOMMIT;\n' "$2" "$3" "$1" "${4:-CAST(LPAD(:i, 16, 'x') AS CHAR(16) CHARACTER SET OCTETS)}"
}
columns="(id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(40), amount DOUBLE PRECISION, created TIMESTAMP, data CHAR(16) CHARACTER SET OCTETS)"
# A table with a binary column is filled by the import's row-at-a-time inserter, whatever the back end offers:
# the import tables hold the exported hexadecimal text instead, so the batches go through array execution.
import_columns="(id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(40), amount DOUBLE PRECISION, created TIMESTAMP, data VARCHAR(32))"
{
  for t in t1000000 t100000; do echo "CREATE TABLE $t $columns;"; done
  for t in imp_peer imp_ours; do echo "CREATE TABLE $t $import_columns;"; done
  echo "COMMIT;"
  fill t1000000 1 1000000
  fill t100000 1 100000
} | isql "$db" || exit 1

connect="/Connect=IB:$KDN2_FB_USER/$KDN2_FB_PASSWORD@$KDN2_FB_HOST:$KDN2_FB_PORT/$KDN2_FB_DIR/bench.fdb"
echo "select * from t1000000;" > "$work/q.sql"
read -r t_exp k_exp < <(best3 true "$measure" measure "$prog" /EXPORT "$connect" /TableName=t1000000 \
  "/OutFileName=$work/t1m.csv") || { echo "export failed" >&2; exit 1; }
read -r t_exp0 k_exp0 < <(best3 true "$measure" measure "$prog" /EXPORT "$connect" /TableName=t100000 \
  "/OutFileName=$work/t100k.csv") || exit 1
read -r t_isql k_isql < <(best3 true "$measure" measure isql-fb -q -user "$KDN2_FB_USER" -password "$KDN2_FB_PASSWORD" \
  "$db" -i "$work/q.sql" -o /dev/null) || exit 1

report() { printf '  %-34s %8.3f s  peak %7d KiB\n' "$1" "$2" "$3"; }
load_note
echo "Firebird 3: 1,000,000 rows x 5 columns"
report "/EXPORT to CSV" "$t_exp" "$k_exp"
report "isql-fb select into /dev/null" "$t_isql" "$k_isql"
ratio "export vs isql-fb" "$t_exp" "$t_isql" 1
printf '  /EXPORT of 100,000 rows: %.3f s peak %d KiB (%.2fx the memory for 10x the rows; flat is 1x)\n' \
  "$t_exp0" "$k_exp0" "$(echo "$k_exp / $k_exp0" | bc -l)"

# Import: the CSV of 100,000 rows into a new empty table (no old row versions to collect), in EXECUTE BLOCK
# batches of 150 rows (each one statement), all in one transaction as the server loop is. Forced writes are off for
# these runs: with them both sides spend most of their time waiting on the shared machine's disk, which hides what
# the import itself costs and swings from run to run. Ours and the peer take turns, so both meet the same load; the
# best of each counts, and every run is shown. The server's CPU is read from its threads around each run.
gfix -write async -user "$KDN2_FB_USER" -password "$KDN2_FB_PASSWORD" "$db" || exit 1
renew() { printf 'DROP TABLE %s;\nCOMMIT;\nCREATE TABLE %s %s;\nCOMMIT;\n' "$1" "$1" "$import_columns" | isql "$db"; }
fill imp_peer 1 100000 "LPAD(:i, 32, '7')" > "$work/peer.sql"
server_pid=$(cat "$(dirname "$KDN2_FB_DIR")/pid")
server_cpu() { awk -v hz="$(getconf CLK_TCK)" '{ s += $14 + $15 } END { printf "%.2f", s / hz }' /proc/"$server_pid"/task/*/stat; }
# turn NAME TABLE COMMAND...: one timed run into a new table; adds its seconds to runs[NAME] and keeps the fastest
# run's "seconds peak-KiB client-CPU server-CPU" in best[NAME].
declare -A runs=() best=()
turn() {
  local name=$1 table=$2 line c0
  shift 2
  renew "$table" >/dev/null 2>&1 || { echo "preparation failed: $table" >&2; return 1; }
  c0=$(server_cpu)
  line=$("$B/bench/csv_transfer" measure "$@") || return 1
  line="$line $(echo "$(server_cpu) - $c0" | bc -l)"
  runs[$name]+=" ${line%% *}"
  if [ -z "${best[$name]:-}" ] || [ "$(echo "${line%% *} < ${best[$name]%% *}" | bc -l)" = 1 ]; then
    best[$name]=$line
  fi
}
for i in 1 2 3; do
  turn ours imp_ours "$prog" /IMPORT "$connect" /TableName=imp_ours "/InFileName=$work/t100k.csv" /SkipFirstRow \
    /MultiRowInsert=150 /UseTransaction || { echo "import failed" >&2; exit 1; }
  turn peer imp_peer isql-fb -q -user "$KDN2_FB_USER" -password "$KDN2_FB_PASSWORD" "$db" -i "$work/peer.sql" || exit 1
done
read -r t_imp k_imp c_imp s_imp <<< "${best[ours]}"
read -r t_peer k_peer c_peer s_peer <<< "${best[peer]}"
rows=$(echo "select count(*) from imp_ours;" | isql "$db" | tr -dc '0-9')
[ "$rows" = 100000 ] || { echo "the import stored $rows rows" >&2; exit 1; }
load_note
echo "Firebird 3: 100,000 rows imported (forced writes off; best of three taken in turns)"
report "/IMPORT /MultiRowInsert=150" "$t_imp" "$k_imp"
report "server-side EXECUTE BLOCK loop" "$t_peer" "$k_peer"
printf '  CPU of the best runs: ours %.2f s client + %.2f s server; the loop %.2f s server\n' "$c_imp" "$s_imp" "$s_peer"
echo "  every run (s): ours${runs[ours]}; the loop${runs[peer]}"
ratio "import vs server loop" "$t_imp" "$t_peer" 2
printf '  /IMPORT: %.0f rows/s\n' "$(echo "100000 / $t_imp" | bc -l)"
