#!/usr/bin/env bash
# Installs what is missing, builds the test configuration in build-test/ under AddressSanitizer and
# UndefinedBehaviorSanitizer (clang; the same build holds the fuzz targets) and the plain program in build-plain/, starts
# the test database servers on loopback, runs every test through CTest and, beside them, each fuzz target for a short
# while (KDN2_FUZZ_SECONDS, default 15) so that a parser regression shows here too, then stops the servers. Under
# CI=true warnings are errors, and the fuzz runs are seeded, so CI repeats what passed on the machine it was committed
# from (a slower machine walks a prefix of the same inputs).
set -uo pipefail
. "$(dirname "$0")/tools/common.sh"
. "$KDN2_TOP/tools/servers.sh"
kdn2_install_packages || exit 1

# The entries' time limits grow as the run has fewer processors (tests/CMakeLists.txt).
extra=(-DKDN2_TEST_CORES="$(nproc)")
[ "${CI:-}" = "true" ] && extra+=(-DKDN2_WERROR=ON) && export KDN2_FUZZ_SEED="${KDN2_FUZZ_SEED:-1}"
# Under CI the layout and the includes are checked too: tools/format.sh rewrites what differs from .clang-format.
if [ "${CI:-}" = "true" ]; then
  "$KDN2_TOP/tools/format.sh" --check ||
    { echo "these files differ from .clang-format (run tools/format.sh) or include from a folder above" >&2; exit 1; }
fi
# The judges' downloads wait on the network while the builds use the cores.
mkdir -p "$KDN2_TOP/build-test"
judges_log="$KDN2_TOP/build-test/judges.log"
(
  # PostgreSQL's own parser (WebAssembly, no network once installed) judges the formatter tests; it lives in a
  # scratch folder of the build, never in the repository.
  npm_dir="$KDN2_TOP/build-test/npm"
  if [ ! -d "$npm_dir/node_modules/libpg-query" ]; then
    mkdir -p "$npm_dir"
    (cd "$npm_dir" && npm install --silent --no-audit --no-fund --no-save libpg-query@18.2.4) ||
      { echo "npm install libpg-query failed"; exit 1; }
  fi
  # Real SQLite and MySQL scripts of a Debian package (the DNS server's schemas and upgrade scripts, which begin with
  # sqlite3 command lines) for the format judges: unpacked into a scratch folder of the build, never installed, since
  # installing them would start a DNS server on a machine with an init system.
  # Firebird's example scripts (isql's SET TERM blocks, a package, the employee database) likewise.
  deb_dir="$KDN2_TOP/build-test/debian-scripts"
  unpack() { # a folder the packages hold, then the packages
    local marker="$1"; shift
    [ -d "$deb_dir/$marker" ] && return 0
    local deb_tmp; deb_tmp=$(mktemp -d)
    fetch() { (cd "$deb_tmp" && apt-get download "$@" 2>&1); }
    { fetch "$@" || { apt-get update && fetch "$@"; }; } &&
      for f in "$deb_tmp"/*.deb; do dpkg-deb -x "$f" "$deb_dir" || return 1; done ||
      { echo "the Debian scripts of the format judges could not be fetched: $*"; rm -rf "$deb_tmp"; return 1; }
    rm -rf "$deb_tmp"
  }
  unpack usr/share/pdns-backend-sqlite3/schema pdns-backend-sqlite3 pdns-backend-mysql || exit 1
  unpack usr/share/doc/firebird3.0-common-doc/examples/package firebird3.0-examples || exit 1
) >"$judges_log" 2>&1 &
judges=$!

# The program without the sanitizers: the memory-limit cases run it, since a sanitized process cannot start under a
# `ulimit -v` at all. Its unoptimised objects show whether a compiled batch calls a function of another file's own.
# Both builds and the servers' start go side by side: each alone leaves a core idle now and then (a configure, a link,
# a server's wait for its sockets), and the servers wait idle until the tests.
plain_log="$KDN2_TOP/build-test/plain_build.log"
kdn2_build_plain "$KDN2_TOP/build-plain" "${extra[@]}" >"$plain_log" 2>&1 &
plain=$!
kdn2_build_checked "$KDN2_TOP/build-test" "${extra[@]}" &
checked=$!
trap 'kill "$plain" "$checked" 2>/dev/null; kdn2_stop_servers' EXIT
kdn2_start_servers || exit 1
wait "$checked" || exit 1
wait "$plain" || { cat "$plain_log" >&2; exit 1; }
trap kdn2_stop_servers EXIT
export KDN2_PLAIN_PROGRAM="$KDN2_TOP/build-plain/kdn2cmd"
# The program's batches there, and the test program's, compiled without optimisation in build-test/, show it for the
# tests too. Reading them costs about half a minute of one core, so it runs at low priority beside the tests, which
# wait on servers and time-outs, and the fuzz runs, whose length is set in seconds; its verdict counts at the end.
guard_log="$KDN2_TOP/build-test/batch_check.log"
nice -n 10 python3 "$KDN2_TOP/tools/batch_check.py" "$KDN2_TOP/build-plain" "$KDN2_TOP/build-test/tests" \
  >"$guard_log" 2>&1 &
guard=$!

wait "$judges" || { cat "$judges_log" >&2; exit 1; }
export KDN2_DEBIAN_SCRIPTS="$KDN2_TOP/build-test/debian-scripts"

# The fuzz runs go beside the tests at low priority: the tests wait on servers and time-outs much of the time, and a
# seeded run that gets less of the processor walks a prefix of the same inputs. Their report comes at the end.
fuzz_log="$KDN2_TOP/build-test/fuzz.log"
KDN2_FUZZ_OUT="$KDN2_TOP/build-test" nice -n 10 "$KDN2_TOP/fuzz.sh" "${KDN2_FUZZ_SECONDS:-15}" >"$fuzz_log" 2>&1 &
fuzz=$!

# A sanitizer report ends its test (the build does not recover); the stack says where.
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"
# Every entry at once: while one waits on a server or a time-out (the cases on a stopped server do little else), the
# others compute, and no shard waits for a slot after the first ones (with three entries a core, two cores ended
# with a single shard running).
entries=$(cd "$KDN2_TOP/build-test" && ctest -N | grep -c 'Test *#')
(cd "$KDN2_TOP/build-test" && ctest --output-on-failure -j "$entries")
status=$?
kdn2_stop_servers
trap - EXIT

wait "$fuzz" || status=1
grep -v '^\[\|^ninja' "$fuzz_log" >&2
wait "$guard" || status=1
cat "$guard_log" >&2
exit $status
