#!/usr/bin/env python3
# Refuses a compiled batch (kdn2_batched_sources in CMakeLists.txt) in which code of one file reaches a function that
# another file of the batch keeps to itself (static, or in an unnamed namespace). Compiled alone, the first file could
# not see that function, so the batch would call something else than the file says: an overload of the same name, a
# better match than the function the file meant. Same names of one signature already fail to compile; this finds the
# silent case.
#   tools/batch_check.py BUILD_DIR...
# Reads the batch objects of each folder (built without optimisation, with line tables, so every call is a call and
# every function names its file), with llvm-objdump. Exits 1 and names each such call when there is one.
import os
import re
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor
from functools import lru_cache

OBJDUMP = os.environ.get("KDN2_OBJDUMP", "llvm-objdump-14")
NM = os.environ.get("KDN2_NM", "llvm-nm-14")

FUNC = re.compile(r"^([0-9a-f]+) <(.+)>:$")
LINE = re.compile(r"^; (/\S+):\d+$")
RELOC = re.compile(r"\sR_X86_64_\w+\s+([^\s+-]+)([+-]0x[0-9a-f]+)?$")
# A call resolved inside the object; one that a relocation fills in shows the next instruction as its target.
CALL = re.compile(r"^\s*([0-9a-f]+):\s+(?:callq|call)\s+0x([0-9a-f]+) <([^>+]+)>$")


@lru_cache(maxsize=None)
def real(path):
    return os.path.realpath(path)


def batch_objects(build):
    for d, _, names in os.walk(build):
        if os.sep + "batches" + os.sep not in d + os.sep:
            continue
        for n in names:
            if re.fullmatch(r"batch_\d+\.cpp\.o", n):
                yield os.path.join(d, n)


def local_functions(obj):
    out = subprocess.run([NM, "--defined-only", obj], capture_output=True, text=True, check=True).stdout
    return {parts[2] for parts in (line.split() for line in out.splitlines()) if len(parts) == 3 and parts[1] == "t"}


def crossings(obj):
    local = local_functions(obj)
    out = subprocess.run([OBJDUMP, "-d", "-r", "-l", "--no-show-raw-insn", obj], capture_output=True, text=True,
                         check=True).stdout
    defined_in, starts, refs = {}, {}, []
    func = file = None
    first = False
    for line in out.splitlines():
        m = FUNC.match(line)
        if m:
            func, first, file = m.group(2), True, None
            starts[int(m.group(1), 16)] = func
            continue
        m = LINE.match(line)
        if m:
            file = real(m.group(1))
            if first and func:
                defined_in[func] = file
                first = False
            continue
        m = CALL.match(line)
        if m and file and int(m.group(2), 16) != int(m.group(1), 16) + 5:
            refs.append((file, m.group(3), func))
            continue
        m = RELOC.search(line)
        if m and file:
            sym = m.group(1)
            if sym == ".text" and m.group(2):
                sym = starts.get(int(m.group(2), 16) + 4, sym)
            refs.append((file, sym, func))
    found = set()
    for file, sym, func in refs:
        home = defined_in.get(sym)
        # A batch's static initialiser runs those of each of its files.
        if sym.startswith("__cxx_global_var_init"):
            continue
        if sym in local and home and home != file and file.endswith(".cpp") and home.endswith(".cpp"):
            found.add((file, func, sym, home))
    return obj, sorted(found)


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: batch_check.py BUILD_DIR...")
    objects = [o for build in sys.argv[1:] for o in batch_objects(build)]
    if not objects:
        sys.exit("no compiled batches under " + " ".join(sys.argv[1:]))
    with ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        results = list(pool.map(crossings, objects))
    bad = 0
    for obj, found in results:
        for file, func, sym, home in found:
            bad += 1
            demangled = subprocess.run(["c++filt", sym], capture_output=True, text=True).stdout.strip()
            print(f"{file}: {func} calls {demangled}, which {home} keeps to itself; name one of them apart",
                  file=sys.stderr)
    if bad:
        sys.exit(1)
    print(f"batch check: {len(objects)} batches, no call reaches another file's own function", file=sys.stderr)


if __name__ == "__main__":
    main()
