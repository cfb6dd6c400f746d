#!/usr/bin/env bash
# Drawing of ER diagrams: a generated diagram of 1,000 entities x 10 attributes (Japanese logical names) on ten A3
# pages of 100 with 150 relationships each, and an A1 overview page of all 1,000 as boxes with all 1,500
# relationships; its overview also as a Graphviz file with the same boxes at the same fixed positions and the same
# edges, drawn by neato -n2 (Debian's graphviz) as the peer. The same diagram without relationships is drawn too, so
# that their share shows. Best of three, with peak
# memory. Goals: /ERPDF of all pages in the logical view under 0.6 s; the overview to PNG at its default width
# (3141 px) under 0.5 s and at most 0.5 x neato's PNG; the overview to PDF no slower than neato's PDF.
set -uo pipefail
B=${KDN2_BUILD:?KDN2_BUILD must name the Release build folder}
. "$(dirname "$0")/best_of.bash"
work=$(mktemp -d /tmp/kdn2-bench-erdraw.XXXXXX)
trap 'rm -rf "$work"' EXIT
"$B/bench/er_render" "$work/d.er" "$work/d.gv" "$work/n.er" || exit 1
command -v neato >/dev/null || { echo "neato (graphviz) is missing" >&2; exit 1; }
# The fonts the project's tests use, so the figures do not depend on the machine's other fonts.
export FONTCONFIG_FILE=$(cd "$(dirname "$0")/.." && pwd)/tests/data/fonts/fonts.conf

# measure OUT-FILE COMMAND...: "seconds peak-KiB" of one run; fails when the command fails or writes nothing.
# The seconds are taken to the millisecond: time's own figure has hundredths only, too coarse for runs of a fifth
# of a second compared with each other.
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

k() { echo "$B/kdn2cmd"; }
all_l=$(best3 : measure "$work/a.pdf" "$(k)" /ERPDF "/ERD=$work/d.er" "/Pdf=$work/a.pdf" /View=L) || exit 1
all_n=$(best3 : measure "$work/an.pdf" "$(k)" /ERPDF "/ERD=$work/n.er" "/Pdf=$work/an.pdf" /View=L) || exit 1
all_b=$(best3 : measure "$work/b.pdf" "$(k)" /ERPDF "/ERD=$work/d.er" "/Pdf=$work/b.pdf" /View=B) || exit 1
ov_pdf=$(best3 : measure "$work/o.pdf" "$(k)" /ERPDF "/ERD=$work/d.er" "/Pdf=$work/o.pdf" /Pages=Overview) || exit 1
ov_pdf_n=$(best3 : measure "$work/on.pdf" "$(k)" /ERPDF "/ERD=$work/n.er" "/Pdf=$work/on.pdf" /Pages=Overview) || exit 1
ov_png=$(best3 : measure "$work/o.png" "$(k)" /ERIMAGE "/ERD=$work/d.er" "/OutFileName=$work/o.png" /Page=Overview) ||
  exit 1
ov_png_n=$(best3 : measure "$work/on.png" "$(k)" /ERIMAGE "/ERD=$work/n.er" "/OutFileName=$work/on.png" \
  /Page=Overview) || exit 1
ov_8000=$(best3 : measure "$work/w.png" "$(k)" /ERIMAGE "/ERD=$work/d.er" "/OutFileName=$work/w.png" /Page=Overview \
  /Width=8000) || exit 1
neato_png=$(best3 : measure "$work/n.png" neato -n2 -Tpng "$work/d.gv" -o "$work/n.png") || exit 1
neato_pdf=$(best3 : measure "$work/n.pdf" neato -n2 -Tpdf "$work/d.gv" -o "$work/n.pdf") || exit 1
pages=$(pdfinfo "$work/a.pdf" 2>/dev/null | awk '/^Pages:/ {print $2}')
size=$(file -b "$work/o.png" | grep -o '[0-9]* x [0-9]*')

row() { printf '  %-44s %7.3f s  %8d KiB peak\n' "$1" "${2%% *}" "${2##* }"; }
echo "Drawing a diagram of 1000 entities x 10 attributes and 1500 relationships (10 A3 pages of 100, one A1 overview"
echo "of all):"
row "kdn2cmd /ERPDF all pages, logical ($pages pages)" "$all_l"
row "  the same without relationships" "$all_n"
row "kdn2cmd /ERPDF all pages, both views" "$all_b"
row "kdn2cmd /ERPDF /Pages=Overview" "$ov_pdf"
row "  the same without relationships" "$ov_pdf_n"
row "neato -n2 -Tpdf (overview)" "$neato_pdf"
row "kdn2cmd /ERIMAGE overview PNG ($size)" "$ov_png"
row "  the same without relationships" "$ov_png_n"
row "kdn2cmd /ERIMAGE overview PNG /Width=8000" "$ov_8000"
row "neato -n2 -Tpng (overview)" "$neato_png"
goal() { printf '  %-44s %s\n' "$1" "$([ "$(echo "$2" | bc -l)" = 1 ] && echo met || echo MISSED)"; }
goal "/ERPDF all pages, logical < 0.6 s" "${all_l%% *} < 0.6"
goal "/ERIMAGE overview PNG < 0.5 s" "${ov_png%% *} < 0.5"
ratio "overview PNG vs neato" "${ov_png%% *}" "${neato_png%% *}" 0.5
ratio "overview PDF vs neato" "${ov_pdf%% *}" "${neato_pdf%% *}" 1.0
load_note
