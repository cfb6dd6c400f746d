#!/usr/bin/env python3
# Refuses a compiled batch (kdn2_batched_sources in tools/build_rules.cmake) in which code of one file reaches a
# function that another file of the batch keeps to itself (static, or in an unnamed namespace). Compiled alone, the
# first file could not see that function, so the batch would call something else than the file says: an overload of
# the same name, a better match than the function the file meant. Same names of one signature already fail to
# compile; this finds the silent case.
#   tools/batch_check.py FOLDER...
# Reads the batch objects under each folder (built without optimisation, with line tables, so every call is a call and
# every function names its file). Exits 1 and names each such call when there is one; exits 2 when a batch names no
# file at all, or cannot be read, since it could then find nothing.
#
# What a batch reaches: each relocation in its code (a call to a symbol the linker fills in, or a function's address
# taken from another section), read from the object itself, and each call the assembler resolved, which only a call
# within one section can be: found by its E8 byte, and confirmed by llvm-objdump only where it would cross files. Which
# file a piece of code comes from: the line table, printed once by llvm-dwarfdump, each of its sequences placed in its
# section by the relocation of its start address. A disassembly of every instruction annotated with its line
# (objdump -l) cost several times as much as all of this.
import bisect
import os
import re
import struct
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor
from functools import lru_cache

OBJDUMP = os.environ.get("KDN2_OBJDUMP", "llvm-objdump-14")
DWARFDUMP = os.environ.get("KDN2_DWARFDUMP", "llvm-dwarfdump-14")

SECTION = re.compile(r"^Disassembly of section (\S+):$")
# A call resolved inside the object names its target; one that a relocation fills in is read from the relocation.
CALL = re.compile(r"^\s*([0-9a-f]+):\s+(?:callq|call)\s+0x[0-9a-f]+ <([^>+]+)>$")
# A row: address, line, column, file, ISA, discriminator and flags; the last of a sequence is flagged end_sequence.
ROW = re.compile(r"^0x([0-9a-f]{16}) +(\d+) +\d+ +(\d+) +\d+ +\d+(?: |$)", re.M)
END = re.compile(r"0x([0-9a-f]+) ")
# A line table names a file as the compiler was given it: absolute, or relative where -fdebug-prefix-map made it so.
# A file without an extension (a standard header) or with a blank in its name is not taken as a new file.
SOURCE = re.compile(r"\S+\.\w+")

SHF_ALLOC, SHF_EXECINSTR = 0x2, 0x4
SHT_SYMTAB, SHT_RELA, SHT_SYMTAB_SHNDX = 2, 4, 18
SHN_XINDEX = 0xFFFF
STB_LOCAL = 0
STT_SECTION, STT_FILE = 3, 4
R_X86_64_64 = 1


class Unreadable(Exception):
    pass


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


class Elf:
    """The sections, symbols and relocations of a relocatable x86-64 ELF object, read as they lie in the file."""

    def __init__(self, obj):
        with open(obj, "rb") as f:
            data = f.read()
        if data[:6] != b"\x7fELF\x02\x01" or struct.unpack_from("<HH", data, 16) != (1, 62):
            raise Unreadable(f"{obj}: not a relocatable x86-64 ELF object")
        shoff, = struct.unpack_from("<Q", data, 40)
        shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 58)
        if shnum == 0:  # more sections than the header's field holds: the count is in section 0
            shnum, = struct.unpack_from("<Q", data, shoff + 32)
        if shstrndx == 0xFFFF:
            shstrndx, = struct.unpack_from("<I", data, shoff + 40)
        headers = [struct.unpack_from("<IIQQQQIIQQ", data, shoff + i * shentsize) for i in range(shnum)]

        # A string table read as Latin-1 keeps each byte at its offset; a name that is not ASCII is read as UTF-8.
        tables = {}

        def text(table, at):
            if table not in tables:
                h = headers[table]
                tables[table] = data[h[4]:h[4] + h[5]].decode("latin-1")
            latin = tables[table]
            name = latin[at:latin.index("\0", at)]
            return name if name.isascii() else name.encode("latin-1").decode("utf-8", "replace")

        self.code = {i for i, h in enumerate(headers) if h[2] & SHF_EXECINSTR}
        # Named are the sections of code, and those not loaded (the debugging information): a batch has thousands of
        # sections of data that the check does not ask about.
        self.names = [text(shstrndx, h[0]) if i in self.code or not h[2] & SHF_ALLOC else None
                      for i, h in enumerate(headers)]
        self.sizes = [h[5] for h in headers]
        self.offsets = [h[4] for h in headers]
        self.data = data
        self.symbols = []  # (name, local, type, section, value); named only in a section of code
        symtab = next((h for h in headers if h[1] == SHT_SYMTAB), None)
        if symtab:
            strings = symtab[6]
            wide = next((h for h in headers if h[1] == SHT_SYMTAB_SHNDX), None)
            indexes = struct.unpack_from(f"<{wide[5] // 4}I", data, wide[4]) if wide else None
            for i, (name, info, _, shndx, value, _) in enumerate(
                    struct.iter_unpack("<IBBHQQ", data[symtab[4]:symtab[4] + symtab[5]])):
                if shndx == SHN_XINDEX and indexes:
                    shndx = indexes[i]
                kind = info & 0xF
                label = None
                if shndx in self.code:
                    label = self.names[shndx] if kind == STT_SECTION else text(strings, name)
                self.symbols.append((label, info >> 4 == STB_LOCAL, kind, shndx, value))
        self.relocations = {}  # section -> [(offset, type, symbol index, addend)], by offset
        wanted = self.code | {i for i, n in enumerate(self.names) if n == ".debug_line"}
        for h in headers:
            if h[1] == SHT_RELA and h[7] in wanted:
                rows = [(off, info & 0xFFFFFFFF, info >> 32, add)
                        for off, info, add in struct.iter_unpack("<QQq", data[h[4]:h[4] + h[5]])]
                self.relocations[h[7]] = sorted(rows)


class LineTable:
    """The rows of the line table, found by section and address. Only the end of each sequence is read at once; the
    rows of a sequence are read when code in it is asked about."""

    def __init__(self, obj, elf):
        # Some megabytes of text: read from a file at once, not from a pipe a piece at a time.
        with tempfile.TemporaryFile() as out:
            dumped = subprocess.run([DWARFDUMP, "--debug-line", obj], stdout=out, stderr=subprocess.PIPE, text=True)
            if dumped.returncode != 0:
                raise Unreadable(f"{DWARFDUMP} could not read {obj}: {dumped.stderr.strip()}")
            out.seek(0)
            text = out.read().decode("utf-8", "replace")
        debug_line = next((i for i, n in enumerate(elf.names) if n == ".debug_line"), None)
        # Each sequence starts by setting its address, which the object leaves to a relocation naming its section.
        starts = [(elf.symbols[sym][3], add) for _, kind, sym, add in elf.relocations.get(debug_line, [])
                  if kind == R_X86_64_64]
        sequences = []  # (files, text of the rows, address of the end)
        for table in text.split("\ndebug_line[")[1:]:
            header, _, body = table.partition("\nAddress ")
            files = self.files(header)
            begin = 0
            while True:
                flag = body.find(" end_sequence", begin)
                if flag < 0:
                    break
                row = body.rfind("\n", begin, flag) + 1
                m = END.match(body, row)
                if not m:
                    raise Unreadable(f"{obj}: an end of sequence that is not a row: {body[row:flag]}")
                sequences.append((files, body[begin:row], int(m.group(1), 16)))
                begin = body.find("\n", flag) + 1 or len(body)
        if len(starts) != len(sequences):
            raise Unreadable(f"{obj}: {len(sequences)} line table sequences, {len(starts)} start addresses")
        self.sequences = {}  # section -> [(start, end, files, text)], by start
        for (section, start), (files, written, end) in zip(starts, sequences):
            self.sequences.setdefault(section, []).append((start, end, files, written))
        for spans in self.sequences.values():
            spans.sort(key=lambda span: span[:2])
        self.starts = {section: [span[0] for span in spans] for section, spans in self.sequences.items()}
        self.read = {}

    @staticmethod
    def files(header):
        dirs, files, entry = [], {}, None
        for line in header.splitlines():
            line = line.strip()
            if line.startswith("include_directories["):
                dirs.append(line.split("= ", 1)[1].strip('"'))
            elif line.startswith("file_names["):
                entry = int(line[len("file_names["):line.index("]")])
                files[entry] = None
            elif entry is not None and line.startswith("name:"):
                files[entry] = line.split(":", 1)[1].strip().strip('"')
            elif entry is not None and line.startswith("dir_index:"):
                index, name = int(line.split(":", 1)[1]), files[entry]
                if name is not None and not os.path.isabs(name) and index < len(dirs):
                    folder = dirs[index]
                    if not os.path.isabs(folder) and index != 0:
                        folder = os.path.join(dirs[0], folder)
                    name = os.path.join(folder, name)
                files[entry] = real(name) if name is not None and SOURCE.fullmatch(name) else None
        return files

    def rows(self, section, address):
        """The rows of the sequence that holds the address, as (address, line, file index), all three as written:
        the address in sixteen hexadecimal digits, so that text orders rows as numbers would. Also the files."""
        i = bisect.bisect_right(self.starts.get(section, []), address) - 1
        if i < 0 or address >= self.sequences[section][i][1]:
            return [], [], {}
        key = (section, i)
        if key not in self.read:
            start, _, files, text = self.sequences[section][i]
            rows = ROW.findall(text)
            if not rows or int(rows[0][0], 16) != start:
                raise Unreadable(f"a line table sequence does not start at its address {start:#x}")
            self.read[key] = [row[0] for row in rows], rows, files
        return self.read[key]

    @staticmethod
    def named(row, files):
        # A row of line 0 continues the code before it.
        return files.get(int(row[2])) if row[1] != "0" else None

    def file_before(self, section, address, start):
        """The file of the code at address: that of the last row naming one, from the function's start on."""
        addresses, rows, files = self.rows(section, address)
        i = bisect.bisect_right(addresses, f"{address:016x}") - 1
        first = f"{start:016x}"
        while i >= 0 and addresses[i] >= first:
            file = self.named(rows[i], files)
            if file:
                return file
            i -= 1
        return None

    def file_from(self, section, start, end):
        """The file of a function: that of its first row naming one."""
        addresses, rows, files = self.rows(section, start)
        i = bisect.bisect_left(addresses, f"{start:016x}")
        last = f"{end:016x}"
        while i < len(rows) and addresses[i] < last:
            file = self.named(rows[i], files)
            if file:
                return file
            i += 1
        return None

    def names_files(self):
        return any(self.named(row, files) for spans in self.sequences.values() for _, _, files, text in spans
                   for row in ROW.findall(text))


def calls_at(obj, functions):
    """(section name, address, target) of each call that names its target in the functions. objdump writes each line
    with a call of its own: to a pipe that is a switch to the reader per line, so it writes to a file."""
    if not functions:
        return set()
    with tempfile.TemporaryFile(mode="w+") as listing:
        subprocess.run([OBJDUMP, "-d", "--no-show-raw-insn"] + [f"--disassemble-symbols={f}" for f in sorted(functions)]
                       + [obj], stdout=listing, check=True)
        listing.seek(0)
        calls, section = set(), None
        for line in listing:
            m = SECTION.match(line)
            if m:
                section = m.group(1)
                continue
            m = CALL.match(line.rstrip("\n"))
            if m and section:
                calls.add((section, int(m.group(1), 16), m.group(2)))
    return calls


def crossings(obj, everything=False):
    """The calls and relocations by which code of one .cpp file reaches a function another .cpp file keeps to itself,
    as (file, caller, function, its file), and whether the object has code but no line table. With everything, each
    reach of such a function from code of any file."""
    elf = Elf(obj)
    lines = LineTable(obj, elf)
    # nm's "t": a symbol of the object's own in a section of code.
    local = {name for name, is_local, kind, shndx, _ in elf.symbols
             if is_local and name and kind not in (STT_SECTION, STT_FILE) and shndx in elf.code}
    # The labels of a disassembly: the named symbols of a section of code, by address. Of several at one address
    # (a constructor and its alias) objdump names the code by the last in byte order, and so does this check.
    labels = {}
    for name, _, kind, shndx, value in elf.symbols:
        if name and kind not in (STT_SECTION, STT_FILE) and shndx in elf.code:
            at = labels.setdefault(shndx, {})
            if value not in at or at[value] < name:
                at[value] = name
    by_section = {shndx: sorted(at.items()) for shndx, at in labels.items()}
    addresses = {shndx: [a for a, _ in rows] for shndx, rows in by_section.items()}
    places = {}  # a label's name -> (section, start, end)
    for shndx, rows in by_section.items():
        for i, (start, name) in enumerate(rows):
            places[name] = (shndx, start, rows[i + 1][0] if i + 1 < len(rows) else elf.sizes[shndx])

    def function(shndx, address):
        i = bisect.bisect_right(addresses.get(shndx, []), address) - 1
        return by_section[shndx][i] if i >= 0 else (None, None)

    @lru_cache(maxsize=None)
    def home(name):
        place = places.get(name)
        return lines.file_from(*place) if place else None

    def reach(shndx, address, sym):
        its = home(sym)
        # A batch's static initialiser runs those of each of its files.
        if not its or not everything and (not its.endswith(".cpp") or sym.startswith("__cxx_global_var_init")):
            return None
        start, func = function(shndx, address)
        file = lines.file_before(shndx, address, start) if func else None
        if file and (everything or file != its and file.endswith(".cpp")):
            return file, func, sym, its
        return None

    found = set()
    named = {i for i, symbol in enumerate(elf.symbols) if symbol[0] in local or symbol[0] == ".text"}
    for shndx, relocations in elf.relocations.items():
        if shndx not in elf.code:
            continue
        for offset, _, sym_index, addend in relocations:
            if sym_index not in named:
                continue
            sym, _, kind, target, _ = elf.symbols[sym_index]
            # A relocation of a function the object keeps to itself names its section and the offset in it, less the
            # four bytes from the field to the end of the instruction.
            if kind == STT_SECTION and sym == ".text" and addend:
                sym = labels.get(target, {}).get(addend + 4, sym)
            if sym in local:
                found.add(reach(shndx, offset, sym))

    # A call the assembler resolved is an E8 byte and the distance to a function of the same section. Every such call
    # is among the E8 bytes that reach the start of a function kept to the object; the few of those that would be a
    # crossing are then read from the disassembly of their functions, since an E8 byte may lie inside another
    # instruction.
    suspects = {}
    for shndx, at in labels.items():
        targets = {address: name for address, name in at.items() if name in local}
        if not targets:
            continue
        code = elf.data[elf.offsets[shndx]:elf.offsets[shndx] + elf.sizes[shndx]]
        relocated = {offset for offset, *_ in elf.relocations.get(shndx, [])}
        size = len(code)
        for m in re.finditer(b"\xe8", code):
            address = m.start()
            if address + 5 > size or address + 1 in relocated:
                continue
            sym = targets.get(address + 5 + int.from_bytes(code[address + 1:address + 5], "little", signed=True))
            if sym:
                crossing = reach(shndx, address, sym)
                if crossing:
                    suspects[(elf.names[shndx], address, sym)] = crossing
    if suspects:
        called = calls_at(obj, {crossing[1] for crossing in suspects.values()})
        found.update(crossing for call, crossing in suspects.items() if call in called)
    found.discard(None)
    return sorted(found), bool(labels) and not lines.names_files()


def checked(obj):
    # An object the check cannot read is one it could find nothing in: like a batch without line tables, exit 2.
    try:
        return (obj,) + crossings(obj)
    except Unreadable as e:
        problem = str(e)
    except (OSError, subprocess.CalledProcessError, struct.error, IndexError, ValueError) as e:
        problem = f"cannot read {obj}: {e}"
    print(f"batch check: {problem}", file=sys.stderr)
    sys.exit(2)


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: batch_check.py BUILD_DIR...")
    objects = [o for build in sys.argv[1:] for o in batch_objects(build)]
    if not objects:
        sys.exit("no compiled batches under " + " ".join(sys.argv[1:]))
    with ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        results = list(pool.map(checked, objects))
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
