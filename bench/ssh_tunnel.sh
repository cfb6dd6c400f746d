#!/usr/bin/env bash
# /EXPORT of 1,000,000 rows from a throwaway PostgreSQL, once directly and once through an SSH tunnel of the
# built-in client to a throwaway sshd on the same machine, best of three each: the tunnel's cost is the ratio.
set -uo pipefail
B=${KDN2_BUILD:?KDN2_BUILD must name the Release build folder}
TOP=$(cd "$(dirname "$0")/.." && pwd)
. "$TOP/bench/best_of.bash"
. "$TOP/tools/common.sh"
. "$TOP/tools/servers.sh"
rows=${KDN2_TUNNEL_ROWS:-1000000}
work=$(mktemp -d /tmp/kdn2-bench-ssh.XXXXXX)
trap 'kdn2_stop_servers; rm -rf "$work"' EXIT
{ kdn2_start_postgres && kdn2_start_sshd; } >/dev/null 2>&1 || { echo "PostgreSQL or sshd did not start" >&2; exit 1; }

PGPASSWORD=$KDN2_PG_PASSWORD psql -X -q -h "$KDN2_PG_HOST" -p "$KDN2_PG_PORT" -U "$KDN2_PG_USER" -d postgres \
  -c "CREATE TABLE t AS SELECT g AS id, 'name ' || g AS name, g / 7.0::float8 AS amount,
      timestamp '2024-01-02 03:04:05.678' + g * interval '1 second' AS created, md5(g::text) AS note
      FROM generate_series(1, $rows) g" >/dev/null || exit 1

direct="__ConnectionType=Internal;ProviderName=PostgreSQL;ServerName=127.0.0.1;Port=$KDN2_PG_PORT;UserName=$KDN2_PG_USER;Password=$KDN2_PG_PASSWORD;Database=postgres"
tunnel="$direct;__SSHHostName=127.0.0.1;__SSHPort=$KDN2_SSH_PORT;__SSHUserName=$KDN2_SSH_USER;__SSHKeyFile=$KDN2_SSH_KEY;__SSHKnownHostsFile=$KDN2_SSH_KNOWN_HOSTS"
# Wall seconds and peak KiB of one export.
m() {
  /usr/bin/time -o "$work/time" -f "%e %M" "$B/kdn2cmd" /EXPORT "/Connect=$1" /TableName=t "/OutFileName=$work/$2.csv" \
    >/dev/null || return 1
  cat "$work/time"
}
read -r td kd < <(best3 : m "$direct" direct) || { echo "direct export failed" >&2; exit 1; }
read -r tt kt < <(best3 : m "$tunnel" tunnel) || { echo "export through the tunnel failed" >&2; exit 1; }
cmp -s "$work/direct.csv" "$work/tunnel.csv" || { echo "the two exports differ" >&2; exit 1; }
echo "$rows rows x 5 columns exported from PostgreSQL, best of 3, $(load_note)"
printf '  %-26s %8.3f s  peak %8d KiB\n' "directly" "$td" "$kd" "through the SSH tunnel" "$tt" "$kt"
ratio "tunnel / direct" "$tt" "$td" 1.5
