# Sourced by the bench scripts (not a benchmark itself): the best of three runs of a command, and the ratio line.

# best3 PREP MEASURE-COMMAND...: runs the shell text PREP, then the measuring command, three times; prints the
# measuring command's output line ("seconds peak-KiB [cpu-seconds]") of the fastest run. Fails when a run fails.
best3() {
  local prep=$1 best="" line t i
  shift
  for i in 1 2 3; do
    eval "$prep" >/dev/null 2>&1 || { echo "preparation failed: $prep" >&2; return 1; }
    line=$("$@") || return 1
    t=${line%% *}
    [ -n "$t" ] || return 1
    if [ -z "$best" ] || [ "$(echo "$t < ${best%% *}" | bc -l)" = 1 ]; then best=$line; fi
  done
  echo "$best"
}

# ratio LABEL OURS PEER GOAL [OURS-CPU PEER-CPU]: our time over the peer's, whether it meets the goal, and the
# same for the client-side CPU time when given.
ratio() {
  local r cpu=""
  r=$(echo "$2 / $3" | bc -l)
  if [ $# -ge 6 ] && [ "$(echo "$6 > 0" | bc -l)" = 1 ]; then cpu=$(printf '  (CPU ratio %.2f)' "$(echo "$5 / $6" | bc -l)"); fi
  printf '  %-26s ratio %5.2f (goal: at most %s) %s%s\n' "$1" "$r" "$4" \
    "$([ "$(echo "$r <= $4" | bc -l)" = 1 ] && echo met || echo MISSED)" "$cpu"
}

# The machine is shared: the load beside the figures says how far to trust them.
load_note() { echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) CPUs"; }

# median NUMBER...: the middle one of the numbers (the lower of the two middle ones for an even count).
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# median FILE COLUMN: the median of one column of a file of measuring lines ("seconds peak-KiB cpu-seconds").
median_of() {
  awk -v c="$2" '{ print $c }' "$1" | sort -g |
    awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'
}
