#!/usr/bin/env bash
# Drawing a comment of one 200,000-character line: in a huge box (Width and Height 2147483647), where the whole
# text is one line, and in a page-wide box, where it wraps into some two thousand lines. Best of three, with peak
# memory, /ERIMAGE and /ERPDF. Goal: the huge box within 3 x the page-wide one (its time grows with what is drawn,
# not with the square of the line's length).
set -uo pipefail
B=${KDN2_BUILD:?KDN2_BUILD must name the Release build folder}
. "$(dirname "$0")/best_of.bash"
work=$(mktemp -d /tmp/kdn2-bench-ercomment.XXXXXX)
trap 'rm -rf "$work"' EXIT
export FONTCONFIG_FILE=$(cd "$(dirname "$0")/.." && pwd)/tests/data/fonts/fonts.conf

text=$(printf 'lorem ipsum dolor sit amet %.0s' $(seq 1 7500) | cut -c1-200000)
# diagram FILE WIDTH HEIGHT: one A4 page holding the comment in a box of that size.
diagram() {
  printf '%s\r\n' "# Kd:ER FORMAT:21" "# Kd:ER ENCODING:UTF8" "[Manager]" "ProjectName=c" \
    'PageInfo="Main",2,"A4Landscape",$FFFFFF' "FontName=DejaVu Sans" "FontSize=9" "" "[Comment]" "Comment=$text" \
    "FontName=DejaVu Sans" "FontSize=9" 'FontColor=$000000' 'LineColor=$000000' 'BkColor=$FFFFFF' "Page=Main" \
    "Left=50" "Top=50" "ZOrder=-1" "Width=$2" "Height=$3" >"$1"
}
diagram "$work/huge.er" 2147483647 2147483647
diagram "$work/page.er" 2800 1900

# measure OUT-FILE COMMAND...: "seconds peak-KiB" of one run; fails when the command fails or writes nothing.
measure() {
  local out=$1 start end
  shift
  rm -f "$out"
  start=$EPOCHREALTIME
  /usr/bin/time -f '%M' -o "$work/time.txt" "$@" >"$work/stdout" 2>&1 || { cat "$work/stdout" >&2; return 1; }
  end=$EPOCHREALTIME
  [ -s "$out" ] || { echo "no output: $*" >&2; return 1; }
  printf '%.3f %s\n' "$(echo "$end - $start" | bc -l)" "$(tail -n 1 "$work/time.txt")"
}

k="$B/kdn2cmd"
huge_png=$(best3 : measure "$work/h.png" "$k" /ERIMAGE "/ERD=$work/huge.er" "/OutFileName=$work/h.png") || exit 1
page_png=$(best3 : measure "$work/p.png" "$k" /ERIMAGE "/ERD=$work/page.er" "/OutFileName=$work/p.png") || exit 1
huge_pdf=$(best3 : measure "$work/huge.pdf" "$k" /ERPDF "/ERD=$work/huge.er" "/Pdf=$work/huge.pdf") || exit 1
page_pdf=$(best3 : measure "$work/page.pdf" "$k" /ERPDF "/ERD=$work/page.er" "/Pdf=$work/page.pdf") || exit 1

row() { printf '  %-44s %7.3f s  %8d KiB peak\n' "$1" "${2%% *}" "${2##* }"; }
echo "Drawing a comment of one 200,000-character line:"
row "/ERIMAGE, huge box (one line)" "$huge_png"
row "/ERIMAGE, page-wide box (wrapped)" "$page_png"
row "/ERPDF, huge box (one line)" "$huge_pdf"
row "/ERPDF, page-wide box (wrapped)" "$page_pdf"
ratio "huge vs page-wide, image" "${huge_png%% *}" "${page_png%% *}" 3
ratio "huge vs page-wide, PDF" "${huge_pdf%% *}" "${page_pdf%% *}" 3
load_note
