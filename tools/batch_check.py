#!/usr/bin/env python3
# Refuses a compiled batch (kdn2_batched_sources in tools/build_rules.cmake) in which code of one file reaches a
# function that another file of the batch keeps to itself (static, or in an unnamed namespace). Compiled alone, the
# first file could not see that function, so the batch would call something else than the file says: an overload of
# the same name, a better match than the function the file meant. Same names of one signature already fail to
# compile; this finds the silent case.
#   tools/batch_check.py FOLDER...
# Reads the batch objects under each folder (built without optimisation, with line tables, so every call is a call and
# every function names its file), with llvm-objdump. Exits 1 and names each such call when there is one; exits 2 when
# a batch names no file at all, since it could then find nothing.
import os
import re
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor
from functools import lru_cache

OBJDUMP = os.environ.get("KDN2_OBJDUMP", "llvm-objdump-14")
NM = os.environ.get("KDN2_NM", "llvm-nm-14")

FUNC = re.compile(r"^([0-9a-f]+) <(.+)>:$")
# A line table names a file as the compiler was given it: absolute, or relative where -fdebug-prefix-map made it so.
LINE = re.compile(r"^; (\S+\.\w+):\d+(?: \(discriminator \d+\))?$")
RELOC = re.compile(r"\sR_X86_64_\w+\s+([^\s+-]+)([+-]0x[0-9a-f]+)?$")
# A call resolved inside the object; one that a relocation fills in shows the next instruction as its target.
CALL = re.compile(r"^\s*([0-9a-f]+):\s+(?:callq|call)\s+0x([0-9a-f]+) <([^>+]+)>$")


@lru_cache(maxsize=None)
def real(path):
    # Only compared with the other names of one object, all made alike: a relative name is not resolved.
    return os.path.realpath(path) if os.path.isabs(path) else os.path.normpath(path)


def demangle(name):
    return subprocess.run(["c++filt", name], capture_output=True, text=True).stdout.strip() or name


def batch_objects(build):
    for d, _, names in os.walk(build):
        if os.path.basename(d) != "Unity":
            continue
        for n in names:
            if re.fullmatch(r"unity_\w+_cxx\.cxx\.o", n):
                yield os.path.join(d, n)


def local_functions(obj):
    out = subprocess.run([NM, "--defined-only", obj], capture_output=True, text=True, check=True).stdout
    return {parts[2] for parts in (line.split() for line in out.splitlines()) if len(parts) == 3 and parts[1] == "t"}


def disassembly(obj):
    """The lines of a function's start, of a line-table change, of a call and of a relocation. objdump writes each
    line with a call of its own: to a pipe that is a switch to the reader per line, which cost more than the
    disassembly, so it writes to a file, and grep keeps the lines read below (a third of them) at its own speed."""
    with tempfile.TemporaryFile() as listing:
        subprocess.run([OBJDUMP, "-d", "-r", "-l", "--no-show-raw-insn", obj], stdout=listing, check=True)
        listing.seek(0)
        kept = subprocess.run(["grep", "-E", r"^(;|[0-9a-f]+ <)|call|R_X86_64"], stdin=listing, capture_output=True,
                              text=True, env=dict(os.environ, LC_ALL="C"))
    # grep exits 1 when no line matches: an empty object, which the caller reports as unread.
    if kept.returncode > 1:
        sys.exit(f"grep could not read the disassembly of {obj}: {kept.stderr.strip()}")
    return kept.stdout


def crossings(obj):
    local = local_functions(obj)
    out = disassembly(obj)
    defined_in, starts, refs = {}, {}, []
    func = file = None
    first = False
    # A sanitized object disassembles to a million lines, most of them neither a call nor a relocation: each line is
    # sorted by its first character and a word before any pattern is tried.
    for line in out.splitlines():
        lead = line[:1]
        if lead == ";":
            m = LINE.match(line)
            if m:
                file = real(m.group(1))
                if first and func:
                    defined_in[func] = file
                    first = False
            continue
        if lead not in (" ", "\t"):
            m = FUNC.match(line)
            if m:
                func, first, file = m.group(2), True, None
                starts[int(m.group(1), 16)] = func
            continue
        if not file:
            continue
        if "call" in line:
            m = CALL.match(line)
            if m and int(m.group(2), 16) != int(m.group(1), 16) + 5:
                refs.append((file, m.group(3), func))
                continue
        if "R_X86_64" not in line:
            continue
        m = RELOC.search(line)
        if m:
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
    return obj, sorted(found), bool(starts) and not defined_in


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: batch_check.py BUILD_DIR...")
    objects = [o for build in sys.argv[1:] for o in batch_objects(build)]
    if not objects:
        sys.exit("no compiled batches under " + " ".join(sys.argv[1:]))
    with ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        results = list(pool.map(crossings, objects))
    unread = [obj for obj, _, nameless in results if nameless]
    for obj in unread:
        print(f"{obj}: no function names its file (built without line tables?)", file=sys.stderr)
    if unread:
        sys.exit(2)
    bad = 0
    for obj, found, _ in results:
        for file, func, sym, home in found:
            bad += 1
            caller, callee = demangle(func), demangle(sym)
            print(f"{file}: {caller} calls {callee}, which {home} keeps to itself; name one of them apart",
                  file=sys.stderr)
    if bad:
        sys.exit(1)
    print(f"batch check: {len(objects)} batches, no call reaches another file's own function", file=sys.stderr)


if __name__ == "__main__":
    main()
