#!/usr/bin/env bash
# The CSV reader on one 200 MB record and on an 80 MB file with CR line ends, each beside the same bytes with LF
# line ends read in the same run: seconds and peak memory of the reading process.
set -uo pipefail
B=${KDN2_BUILD:?KDN2_BUILD must name the Release build folder}
work="$B/bench-csv-line-ends"
mkdir -p "$work"
big=${KDN2_CSV_RECORD_MB:-200}
cr=${KDN2_CSV_CR_MB:-80}
prog="$B/bench/csv_line_ends"

"$prog" gen one "$big" "$work/one.csv" && "$prog" gen lines "$big" "$work/lines.csv" &&
  "$prog" gen cr "$cr" "$work/cr.csv" && "$prog" gen lf "$cr" "$work/lf.csv" ||
  { echo "csv_line_ends: cannot write the test files" >&2; exit 1; }

report() {
  local label=$1 file=$2
  read -r s n kb _ < <("$prog" read "$file") || { echo "csv_line_ends: reading $file failed" >&2; exit 1; }
  printf '  %-34s %8.2f s  %9d records  peak %7d MiB\n' "$label" "$s" "$n" $((kb / 1024))
}
echo "CSV records of unusual shape beside the same bytes in 100-byte LF lines:"
report "one ${big} MB quoted record" "$work/one.csv"
report "${big} MB in LF lines" "$work/lines.csv"
report "${cr} MB, CR line ends only" "$work/cr.csv"
report "${cr} MB, LF line ends" "$work/lf.csv"
rm -f "$work"/*.csv
