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
  # The server's own client programs: the ones on the PATH are a Perl wrapper that picks a version first, which
  # costs more processor time than a short psql run itself.
  export KDN2_PG_HOST=127.0.0.1 KDN2_PG_PORT=$port KDN2_PG_USER=postgres KDN2_PG_PASSWORD=$pw KDN2_PG_BIN=$bin
}

kdn2_start_mariadb() {
  local d port pw
  command -v mariadbd >/dev/null || { echo "MariaDB is not installed" >&2; return 1; }
  d=$(mktemp -d /tmp/kdn2-my.XXXXXX); KDN2_SERVER_DIRS+=("$d")
  port=$(kdn2_free_port); pw=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
  mariadb-install-db --user=root --datadir="$d/data" --auth-root-authentication-method=normal --skip-test-db \
    >"$d/install.log" 2>&1 || { cat "$d/install.log" >&2; return 1; }
  # The server offers TLS with a self-signed certificate, so that the client's TLS rules meet a real handshake.
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -keyout "$d/tls.key" -out "$d/tls.crt" \
    >/dev/null 2>&1 || { echo "openssl could not make the MariaDB certificate" >&2; return 1; }
  mkdir -p "$d/tmp"
  # Its own temporary folder: servers sharing /tmp removed one another's temporary-table files on start. A login's
  # handshake may wait for a client that every entry of the run starting at once keeps from the processor: the
  # server's 10 s for it reset a test's own TLS login now and then, which a minute does not.
  mariadbd --no-defaults --user=root --datadir="$d/data" --socket="$d/sock" --port="$port" --bind-address=127.0.0.1 \
    --tmpdir="$d/tmp" --connect-timeout=60 \
    --pid-file="$d/pid" --log-error="$d/err.log" --ssl-cert="$d/tls.crt" --ssl-key="$d/tls.key" >/dev/null 2>&1 &
  local i
  # Up to a minute: ./test.sh starts the servers while the builds take both cores.
  for i in $(seq 1 600); do
    mariadb-admin --no-defaults -uroot --socket="$d/sock" ping >/dev/null 2>&1 && break
    sleep 0.1
  done
  mariadb --no-defaults -uroot --socket="$d/sock" -e "ALTER USER root@localhost IDENTIFIED BY '$pw'; \
    CREATE OR REPLACE USER root@'127.0.0.1' IDENTIFIED BY '$pw'; GRANT ALL ON *.* TO root@'127.0.0.1' WITH GRANT OPTION;" >&2 \
    || { cat "$d/err.log" >&2; return 1; }
  export KDN2_MYSQL_HOST=127.0.0.1 KDN2_MYSQL_PORT=$port KDN2_MYSQL_USER=root KDN2_MYSQL_PASSWORD=$pw \
    KDN2_MYSQL_TLS_CERT=$d/tls.crt
}

# A throwaway sshd on 127.0.0.1 for the SSH tunnel tests: generated host and client keys (one without and one with a
# pass phrase holding ";" and a double quote, and the same key in PuTTY's form), a known_hosts file with its host key
# and one with another key. Only key authentication; LogLevel DEBUG1 logs each direct-tcpip channel. The key exchange
# is curve25519: OpenSSH's preferred post-quantum one costs its client ten times the processor time of the rest of
# a login, and no test here is about the exchange (ssh, plink and libssh all offer curve25519).
kdn2_start_sshd() {
  local d port
  [ -x /usr/sbin/sshd ] || { echo "openssh-server is not installed" >&2; return 1; }
  d=$(mktemp -d /tmp/kdn2-ssh.XXXXXX); KDN2_SERVER_DIRS+=("$d")
  port=$(kdn2_free_port)
  ssh-keygen -q -t ed25519 -N '' -C kdn2-host -f "$d/host_ed25519" || return 1
  ssh-keygen -q -t ed25519 -N '' -C kdn2-other -f "$d/other_ed25519" || return 1
  ssh-keygen -q -t ed25519 -N '' -C kdn2-client -f "$d/client_ed25519" || return 1
  local phrase='pa;ss"phrase'
  ssh-keygen -q -t ed25519 -N "$phrase" -C kdn2-client-pass -f "$d/client_pass_ed25519" || return 1
  cat "$d/client_ed25519.pub" "$d/client_pass_ed25519.pub" > "$d/authorized_keys"
  if command -v puttygen >/dev/null; then
    puttygen "$d/client_ed25519" -O private -o "$d/client_ed25519.ppk" >/dev/null 2>&1
  fi
  cat > "$d/sshd_config" <<CONF
Port $port
ListenAddress 127.0.0.1
HostKey $d/host_ed25519
PidFile $d/sshd.pid
AuthorizedKeysFile $d/authorized_keys
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
AllowTcpForwarding yes
UsePAM no
StrictModes no
LogLevel DEBUG1
KexAlgorithms curve25519-sha256,curve25519-sha256@libssh.org
CONF
  echo "[127.0.0.1]:$port $(cut -d' ' -f1,2 "$d/host_ed25519.pub")" > "$d/known_hosts"
  echo "[127.0.0.1]:$port $(cut -d' ' -f1,2 "$d/other_ed25519.pub")" > "$d/known_hosts_other"
  : > "$d/known_hosts_empty"
  mkdir -p /run/sshd
  /usr/sbin/sshd -f "$d/sshd_config" -E "$d/sshd.log" || { cat "$d/sshd.log" >&2; return 1; }
  local i
  for i in $(seq 1 600); do [ -s "$d/sshd.pid" ] && break; sleep 0.1; done
  echo "$d" > "$d/.sshd"
  export KDN2_SSH_HOST=127.0.0.1 KDN2_SSH_PORT=$port KDN2_SSH_USER=$(id -un) KDN2_SSH_KEY=$d/client_ed25519 \
         KDN2_SSH_KEY_PASS=$d/client_pass_ed25519 KDN2_SSH_KEY_PASSPHRASE=$phrase KDN2_SSH_KNOWN_HOSTS=$d/known_hosts \
         KDN2_SSH_KNOWN_HOSTS_OTHER=$d/known_hosts_other KDN2_SSH_KNOWN_HOSTS_EMPTY=$d/known_hosts_empty \
         KDN2_SSH_LOG=$d/sshd.log
  [ -f "$d/client_ed25519.ppk" ] && export KDN2_SSH_PPK=$d/client_ed25519.ppk
  return 0
}

# Firebird 3 in a private root folder with its own security database: nothing under /etc/firebird is read or
# changed. Its pid goes to $d/pid, so kdn2_stop_servers stops it like MariaDB. KDN2_FB_DIR is where tests put
# their database files (the server opens them as the user it runs as).
kdn2_start_firebird() {
  local lib=/usr/lib/x86_64-linux-gnu/firebird/3.0 d port pw f i
  [ -x /usr/sbin/firebird ] && command -v isql-fb >/dev/null || { echo "Firebird 3 is not installed" >&2; return 1; }
  d=$(mktemp -d /tmp/kdn2-fb.XXXXXX); KDN2_SERVER_DIRS+=("$d")
  port=$(kdn2_free_port); pw=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
  mkdir -p "$d/lock" "$d/data"
  for f in firebird.msg plugins lib UDF; do ln -s "$lib/$f" "$d/$f"; done
  # The character-set module is copied, not linked: the server does not take it where links lead its real path
  # away from the one its configuration names, and then knows no set but UTF8, NONE, OCTETS and ASCII
  # (WIN1252 "is not defined").
  mkdir "$d/intl" && cp "$lib/intl/libfbintl.so" "$lib/intl/fbintl.conf" "$d/intl/"
  cp /etc/firebird/3.0/plugins.conf /etc/firebird/3.0/fbtrace.conf "$d/"
  printf 'RemoteServicePort = %s\nRemoteBindAddress = 127.0.0.1\nUdfAccess = None\nSecurityDatabase = %s/security3.fdb\n' \
    "$port" "$d" > "$d/firebird.conf"
  (
    export FIREBIRD=$d FIREBIRD_LOCK=$d/lock FIREBIRD_TMP=$d/lock
    echo "create database '$d/security3.fdb';" | isql-fb -q -user SYSDBA >"$d/setup.log" 2>&1 &&
      echo "create user SYSDBA password '$pw' using plugin Srp; commit;" |
        isql-fb -q -user SYSDBA "$d/security3.fdb" >>"$d/setup.log" 2>&1 || exit 1
    setsid /usr/sbin/firebird >"$d/server.out" 2>&1 </dev/null &
    echo $! > "$d/pid"
  ) || { cat "$d/setup.log" >&2; return 1; }
  for i in $(seq 1 600); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    sleep 0.1
  done
  echo "create database '127.0.0.1/$port:$d/data/t.fdb' user 'SYSDBA' password '$pw' default character set UTF8;" |
    env -u FIREBIRD -u FIREBIRD_LOCK -u FIREBIRD_TMP isql-fb -q >>"$d/setup.log" 2>&1 \
    || { cat "$d/setup.log" "$d/server.out" >&2; return 1; }
  export KDN2_FB_HOST=127.0.0.1 KDN2_FB_PORT=$port KDN2_FB_USER=SYSDBA KDN2_FB_PASSWORD=$pw KDN2_FB_DIR=$d/data
}

kdn2_stop_servers() {
  local d
  for d in "${KDN2_SERVER_DIRS[@]}"; do
    if [ -f "$d/.pg" ]; then
      su postgres -c "/usr/lib/postgresql/15/bin/pg_ctl -D $d/data -m fast -w stop" >/dev/null 2>&1
    fi
    if [ -f "$d/.sshd" ] && [ -f "$d/sshd.pid" ]; then
      kill -TERM "$(cat "$d/sshd.pid")" 2>/dev/null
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

# Starts one server; under CI=true one that does not start fails the run, elsewhere its tests skip.
kdn2_start_or_skip() {
  "kdn2_start_$1" && return 0
  if [ "${CI:-}" = "true" ]; then echo "could not start $1" >&2; return 1; fi
  echo "warning: $1 not started; its tests will skip" >&2
}

# Starts every server; a server that fails to start fails the run under CI=true and is skipped otherwise.
kdn2_start_servers() {
  local s
  for s in postgres mariadb sshd firebird; do
    kdn2_start_or_skip "$s" || return 1
  done
}
