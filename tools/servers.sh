# Throwaway database servers on loopback for the tests; sourced by test.sh.
# kdn2_start_servers starts each in a temporary folder with a random password and exports where it listens;
# kdn2_stop_servers stops them by pid and removes their folders.

KDN2_SERVER_DIRS=()

kdn2_free_port() {
  python3 - <<'PY'
import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])
s.close()
PY
}

kdn2_start_postgres() {
  local bin=/usr/lib/postgresql/15/bin d port pw
  [ -x "$bin/initdb" ] || { echo "PostgreSQL 15 is not installed" >&2; return 1; }
  d=$(mktemp -d /tmp/kdn2-pg.XXXXXX); KDN2_SERVER_DIRS+=("$d")
  port=$(kdn2_free_port); pw=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
  chown postgres:postgres "$d"; echo "$pw" > "$d/pw"; chown postgres "$d/pw"
  su postgres -c "$bin/initdb -D $d/data -U postgres -A scram-sha-256 --pwfile=$d/pw -E UTF8 --locale=C.UTF-8" >"$d/initdb.log" 2>&1 \
    || { cat "$d/initdb.log" >&2; return 1; }
  su postgres -c "$bin/pg_ctl -D $d/data -l $d/log -o '-k $d -p $port -c listen_addresses=127.0.0.1' -w start" >&2 \
    || { cat "$d/log" >&2; return 1; }
  echo "$d" > "$d/.pg"
  export KDN2_PG_HOST=127.0.0.1 KDN2_PG_PORT=$port KDN2_PG_USER=postgres KDN2_PG_PASSWORD=$pw
}

kdn2_start_mariadb() {
  local d port pw
  command -v mariadbd >/dev/null || { echo "MariaDB is not installed" >&2; return 1; }
  d=$(mktemp -d /tmp/kdn2-my.XXXXXX); KDN2_SERVER_DIRS+=("$d")
  port=$(kdn2_free_port); pw=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
  mariadb-install-db --user=root --datadir="$d/data" --auth-root-authentication-method=normal --skip-test-db \
    >"$d/install.log" 2>&1 || { cat "$d/install.log" >&2; return 1; }
  mariadbd --no-defaults --user=root --datadir="$d/data" --socket="$d/sock" --port="$port" --bind-address=127.0.0.1 \
    --pid-file="$d/pid" --log-error="$d/err.log" >/dev/null 2>&1 &
  local i
  for i in $(seq 1 100); do
    mariadb-admin --no-defaults -uroot --socket="$d/sock" ping >/dev/null 2>&1 && break
    sleep 0.1
  done
  mariadb --no-defaults -uroot --socket="$d/sock" -e "ALTER USER root@localhost IDENTIFIED BY '$pw'; \
    CREATE OR REPLACE USER root@'127.0.0.1' IDENTIFIED BY '$pw'; GRANT ALL ON *.* TO root@'127.0.0.1' WITH GRANT OPTION;" >&2 \
    || { cat "$d/err.log" >&2; return 1; }
  export KDN2_MYSQL_HOST=127.0.0.1 KDN2_MYSQL_PORT=$port KDN2_MYSQL_USER=root KDN2_MYSQL_PASSWORD=$pw
}

kdn2_stop_servers() {
  local d
  for d in "${KDN2_SERVER_DIRS[@]}"; do
    if [ -f "$d/.pg" ]; then
      su postgres -c "/usr/lib/postgresql/15/bin/pg_ctl -D $d/data -m fast -w stop" >/dev/null 2>&1
    fi
    if [ -f "$d/pid" ]; then
      kill -TERM "$(cat "$d/pid")" 2>/dev/null
      local i
      for i in $(seq 1 100); do kill -0 "$(cat "$d/pid" 2>/dev/null)" 2>/dev/null || break; sleep 0.1; done
    fi
    rm -rf "$d"
  done
  KDN2_SERVER_DIRS=()
}

# Starts every server; a server that fails to start fails the run under CI=true and is skipped otherwise.
kdn2_start_servers() {
  local s
  for s in postgres mariadb; do
    if ! "kdn2_start_$s"; then
      if [ "${CI:-}" = "true" ]; then echo "could not start $s" >&2; return 1; fi
      echo "warning: $s not started; its tests will skip" >&2
    fi
  done
}
