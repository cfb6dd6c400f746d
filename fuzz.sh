#!/usr/bin/env bash
# Builds the libFuzzer targets in build-test/, the checked build ./test.sh makes and shares (KDN2_FUZZ_OUT moves
# it), and runs each for the given
# seconds (default 60), two at a time (KDN2_FUZZ_JOBS), or only those named in KDN2_FUZZ_TARGETS. Inputs that crash,
# hang, exhaust memory or break an invariant are kept in tests/data/fuzz-regressions/<target>/, which the unit tests
# replay; the script then exits 1.
# KDN2_FUZZ_SEED=N makes a run repeatable: that seed, a fresh corpus, and at most the target's share of runs from
# runs_of below, so a check that passed here passes on every machine (a slower one walks a prefix of the same inputs).
# Exploring for new findings is the default, unseeded run.
set -uo pipefail
. "$(dirname "$0")/tools/common.sh"

seconds=${1:-60}
jobs=${KDN2_FUZZ_JOBS:-2}
out=${KDN2_FUZZ_OUT:-$KDN2_TOP/build-test}
kept="$KDN2_TOP/tests/data/fuzz-regressions"
data="$KDN2_TOP/tests/data"

kdn2_install_packages || exit 1
# A folder configured for fuzzing (./test.sh's) is brought up to date as it stands, with the switches it was
# configured with; any other gets the checked build.
if ! grep -qs '^KDN2_FUZZ:BOOL=ON$' "$out/CMakeCache.txt"; then
  kdn2_build_checked "$out" || exit 1
fi
# The fuzz programs are outside the build's default target.
CCACHE_BASEDIR="$KDN2_TOP" cmake --build "$out" --target fuzz_all >&2 || exit 1

# Seeds of each target: files of tests/data in the target's format, the hand-made seeds and the kept regressions.
seed_files() {
  case $1 in
    sql_token | format_one_line | format_sql | split_sql | apply_param)
      find "$data/format" "$data/er_render/golden" -name '*.sql' ;;
    csv_read) find "$data" -name '*.csv' -o -name '*.tsv' ;;
    er_open | er_roundtrip) find "$data" -name '*.er' -not -path "$kept/*" ;;
  esac
}
# About 15 s of work per target on the development machine, for the seeded run.
runs_of() {
  case $1 in
    er_open | format_sql | image_decode) echo 10000 ;;
    er_roundtrip | split_sql | sql_token) echo 25000 ;;
    format_one_line) echo 50000 ;;
    csv_read | apply_param) echo 100000 ;;
    *) echo 200000 ;;
  esac
}
dict_of() {
  case $1 in
    sql_token | format_one_line | format_sql | split_sql | apply_param) echo "$KDN2_TOP/fuzz/dict/sql.dict" ;;
    er_open | er_roundtrip) echo "$KDN2_TOP/fuzz/dict/er.dict" ;;
    image_decode) echo "$KDN2_TOP/fuzz/dict/image.dict" ;;
  esac
}

# run_target <name>: one libFuzzer run; its log in <build folder>/logs/, its findings moved to the regressions.
run_target() {
  local name=$1 seeds="$out/seeds/$1" corpus="$out/corpus/$1" artifacts="$out/artifacts/$1/" log="$out/logs/$1.log"
  rm -rf "$seeds" "$artifacts"
  [ -n "${KDN2_FUZZ_SEED:-}" ] && rm -rf "$corpus"
  mkdir -p "$seeds" "$corpus" "$artifacts" "$out/logs"
  seed_files "$name" | while read -r f; do cp "$f" "$seeds/"; done
  [ -d "$KDN2_TOP/fuzz/seeds/$name" ] && cp "$KDN2_TOP/fuzz/seeds/$name"/* "$seeds/"
  [ -d "$kept/$name" ] && cp "$kept/$name"/* "$seeds/"
  local args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
              -artifact_prefix="$artifacts")
  local dict
  dict=$(dict_of "$name")
  [ -n "$dict" ] && args+=(-dict="$dict")
  [ -n "${KDN2_FUZZ_SEED:-}" ] && args+=(-seed="$KDN2_FUZZ_SEED" -runs="$(runs_of "$name")")
  local start=$SECONDS
  "$out/fuzz/$name" "${args[@]}" "$corpus" "$seeds" >"$log" 2>&1
  local rc=$? found
  found=$(find "$artifacts" -type f | wc -l)
  if [ "$found" -gt 0 ]; then
    mkdir -p "$kept/$name"
    mv "$artifacts"* "$kept/$name/"
  fi
  local execs cov
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1)
  if [ $rc -eq 0 ] && [ "$found" -eq 0 ]; then
    echo "fuzz $name: $((SECONDS - start)) s, ${execs:-?} runs, ${cov:-cov: ?}, nothing found" >&2
  else
    echo "fuzz $name: FOUND after $((SECONDS - start)) s (exit $rc, $found input(s) kept in $kept/$name; log $log)" >&2
    grep -m3 -E 'ERROR:|runtime error|fuzz invariant|terminate called|what\(\)' "$log" >&2
    return 1
  fi
}

targets=${KDN2_FUZZ_TARGETS:-$(cd "$KDN2_TOP/fuzz" && ls ./*.cpp | sed 's|^\./||; s|\.cpp$||' | grep -v '^FuzzTargets$')}
status=0
running=0
for t in $targets; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || status=1
    running=$((running - 1))
  fi
  run_target "$t" &
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
  wait -n || status=1
  running=$((running - 1))
done
exit $status
