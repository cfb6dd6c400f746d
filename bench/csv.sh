#!/usr/bin/env bash
# The CSV writer and reader on 1,000,000 rows of 10 mixed columns, beside Python's csv module writing and reading
# the same shape of rows in the same run.
set -uo pipefail
B=${KDN2_BUILD:?KDN2_BUILD must name the Release build folder}
work="$B/bench-csv"
mkdir -p "$work"
rows=${KDN2_CSV_ROWS:-1000000}

read -r w r tw tr < <("$B/bench/csv" "$rows" "$work/kdn2.csv") || { echo "csv benchmark failed" >&2; exit 1; }
size=$(stat -c %s "$work/kdn2.csv")

read -r pw pr < <(python3 - "$rows" "$work/python.csv" <<'PY'
import csv, sys, time
rows, path = int(sys.argv[1]), sys.argv[2]
t0 = time.perf_counter()
with open(path, "w", encoding="utf-8-sig", newline="") as f:
    w = csv.writer(f, quoting=csv.QUOTE_NONNUMERIC, lineterminator="\r\n")
    w.writerow(["id", "code", "note", "price", "ratio", "created", "flag", "qty", "maybe", "data"])
    for i in range(rows):
        w.writerow([i, "C%d" % (100000 + i % 900000), '品名, "特注"' if i % 7 == 0 else "plain note",
                    "%d.%d" % (i % 100000, 10 + i % 90), repr(i / 7.0),
                    "%04d/%02d/%02d %02d:%02d:%02d" % (2000 + i % 25, 1 + i % 12, 1 + i % 28, i % 24, i % 60, i % 60),
                    "True" if i % 2 == 0 else "False", i % 1000, None if i % 3 == 0 else "x",
                    "%02XABCD" % (i % 256)])
tw = time.perf_counter() - t0
t0 = time.perf_counter()
n = -1
with open(path, encoding="utf-8-sig", newline="") as f:
    for rec in csv.reader(f):
        n += 1
tr = time.perf_counter() - t0
print("%.0f %.0f" % (rows / tw, n / tr))
PY
) || { echo "python csv peer failed" >&2; exit 1; }

echo "$rows rows x 10 mixed columns ($size bytes of CSV):"
printf '  kdn2 TCsvIo   write %10.0f rows/s   read %10.0f rows/s   (%.2f s + %.2f s)\n' "$w" "$r" "$tw" "$tr"
printf '  python3 csv   write %10.0f rows/s   read %10.0f rows/s\n' "$pw" "$pr"
