#!/usr/bin/env bash
# /DEFINITIONER over a generated diagram of 1,000 entities x 10 attributes with 1,500 relationships: the whole run
# of the program (reading the file, writing 1,000 pages, the index and the style sheets), best of five, with its
# peak memory. No other program documents an ER file, so the figure stands alone. Goal: under 0.3 s.
set -uo pipefail
B=${KDN2_BUILD:?KDN2_BUILD must name the Release build folder}
work=$(mktemp -d /tmp/kdn2-bench-erdef.XXXXXX)
trap 'rm -rf "$work"' EXIT
"$B/bench/er_definition" "$work/bench.er" 1000 10 1500 || exit 1

best=""
peak=0
for run in 1 2 3 4 5; do
  rm -rf "$work/out" && mkdir "$work/out"
  /usr/bin/time -f '%e %M' -o "$work/time.txt" "$B/kdn2cmd" /DEFINITIONER "/ERD=$work/bench.er" \
    "/FolderName=$work/out" >/dev/null 2>&1 || { echo "failed: kdn2cmd /DEFINITIONER" >&2; exit 1; }
  read -r t m < <(tail -n 1 "$work/time.txt")
  if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
  [ "$m" -gt "$peak" ] && peak=$m
done
pages=$(find "$work/out/entities" -name '*.html' | wc -l)
echo "Entity-definition documents of a diagram of 1000 entities x 10 attributes, 1500 relationships:"
printf '  kdn2cmd /DEFINITIONER   %7.2f s (best of 5; goal < 0.3)  %7d KiB peak  %d pages\n' "$best" "$peak" "$pages"
