#!/usr/bin/env bash
# Lays out the C++ sources of src/, tests/, fuzz/ and bench/ by .clang-format.
#   tools/format.sh           rewrite every file that differs from the layout
#   tools/format.sh --check   change nothing; list the files that differ, and every #include that climbs out of its
#                             folder ("../"), and exit 1 when there are any
# A quoted include is looked up beside its own file first, so "../connection/x.h" from src/base/ would build
# although base may not use connection: the layers hold only while every include names its layer from the top.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
formatter=${CLANG_FORMAT:-$(command -v clang-format-14 || command -v clang-format)}
[ -n "$formatter" ] || { echo "clang-format is not installed (tools/packages.txt names it)" >&2; exit 2; }
check=false
case "${1:-}" in
  --check) check=true ;;
  "") ;;
  *) echo "usage: $0 [--check]" >&2; exit 2 ;;
esac

cd "$top" || exit 2
mapfile -t files < <(git ls-files -- 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'fuzz/*.cpp' 'fuzz/*.h' \
                                      'bench/*.cpp' 'bench/*.h')
status=0
if $check; then
  climbing=$(grep -sHnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]([^">]*/)?\.\.[/">]' -- "${files[@]}")
  if [ -n "$climbing" ]; then
    echo "$climbing" | sed 's/$/   <- names a folder above its own: include it from the top (layer\/unit.h)/'
    status=1
  fi
fi
mapfile -t files < <(for f in "${files[@]}"; do [ -f "$f" ] && echo "$f"; done)
[ ${#files[@]} -eq 0 ] && exit $status
# One clang-format per batch of files, as many at once as there are cores: a process per file took a minute.
if $check; then
  differ=$(printf '%s\0' "${files[@]}" |
           xargs -0 -n 40 -P "$(nproc)" "$formatter" --style=file --dry-run 2>&1 |
           sed -n 's/^\(.*\):[0-9]*:[0-9]*: warning: code should be clang-formatted.*/\1/p' | sort -u) ||
    { echo "$formatter failed" >&2; status=1; }
  if [ -n "$differ" ]; then
    echo "$differ"
    status=1
  fi
else
  printf '%s\0' "${files[@]}" | xargs -0 -n 40 -P "$(nproc)" "$formatter" --style=file -i || status=1
fi
exit $status
