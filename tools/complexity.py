#!/usr/bin/env python3
# McCabe's cyclomatic complexity of every function defined in src/, read by clang's own parser (libclang through
# ctypes), so that no file is skipped for a construct a line-based reader does not know.
#
# Complexity = 1 + one for each if, for, while (a do-while counts once, at its while), case, catch, "?" and each
# "&&" or "||" of an expression; a lambda's decisions count for the function that holds it. Every translation unit
# of compile_commands.json under src/ is parsed; a function of a header is counted once.
#
# Usage: complexity.py BUILD_DIR [LIMIT]. Prints every function over LIMIT (40) and a proof that every file was
# read: each .cpp of src/ parsed without an error, each header of src/ met in some unit, and per .cpp file the count
# of functions whose body opens with "{" at the start of a line against grep's count of such lines. Exit 1 when a
# function is over the limit or a file was not read.
import ctypes
import ctypes.util
import json
import multiprocessing
import os
import sys


class CXString(ctypes.Structure):
    _fields_ = [("data", ctypes.c_void_p), ("flags", ctypes.c_uint)]


class CXCursor(ctypes.Structure):
    _fields_ = [("kind", ctypes.c_int), ("xdata", ctypes.c_int), ("data", ctypes.c_void_p * 3)]


class CXSourceLocation(ctypes.Structure):
    _fields_ = [("ptr", ctypes.c_void_p * 2), ("int_data", ctypes.c_uint)]


class CXSourceRange(ctypes.Structure):
    _fields_ = [("ptr", ctypes.c_void_p * 2), ("begin", ctypes.c_uint), ("end", ctypes.c_uint)]


class CXToken(ctypes.Structure):
    _fields_ = [("int_data", ctypes.c_uint * 4), ("ptr", ctypes.c_void_p)]


def load_libclang():
    for name in ("libclang-14.so.1", "libclang-14.so", ctypes.util.find_library("clang")):
        if not name:
            continue
        try:
            return ctypes.CDLL(name)
        except OSError:
            pass
    sys.exit("complexity: libclang (Debian package libclang1-14) is not installed")


lib = load_libclang()
VISITOR = ctypes.CFUNCTYPE(ctypes.c_int, CXCursor, CXCursor, ctypes.c_void_p)
INCLUSION = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint, ctypes.c_void_p)
for fname, res, args in [
    ("clang_createIndex", ctypes.c_void_p, [ctypes.c_int, ctypes.c_int]),
    ("clang_parseTranslationUnit2", ctypes.c_int,
     [ctypes.c_void_p, ctypes.c_char_p, ctypes.POINTER(ctypes.c_char_p), ctypes.c_int, ctypes.c_void_p,
      ctypes.c_uint, ctypes.c_uint, ctypes.POINTER(ctypes.c_void_p)]),
    ("clang_disposeTranslationUnit", None, [ctypes.c_void_p]),
    ("clang_getTranslationUnitCursor", CXCursor, [ctypes.c_void_p]),
    ("clang_visitChildren", ctypes.c_uint, [CXCursor, VISITOR, ctypes.c_void_p]),
    ("clang_getCursorLocation", CXSourceLocation, [CXCursor]),
    ("clang_getInclusions", None, [ctypes.c_void_p, INCLUSION, ctypes.c_void_p]),
    ("clang_getCursorExtent", CXSourceRange, [CXCursor]),
    ("clang_getSpellingLocation", None,
     [CXSourceLocation, ctypes.POINTER(ctypes.c_void_p), ctypes.POINTER(ctypes.c_uint),
      ctypes.POINTER(ctypes.c_uint), ctypes.POINTER(ctypes.c_uint)]),
    ("clang_getFileName", CXString, [ctypes.c_void_p]),
    ("clang_getCString", ctypes.c_char_p, [CXString]),
    ("clang_disposeString", None, [CXString]),
    ("clang_isCursorDefinition", ctypes.c_uint, [CXCursor]),
    ("clang_getCursorSpelling", CXString, [CXCursor]),
    ("clang_getCursorSemanticParent", CXCursor, [CXCursor]),
    ("clang_tokenize", None,
     [ctypes.c_void_p, CXSourceRange, ctypes.POINTER(ctypes.POINTER(CXToken)), ctypes.POINTER(ctypes.c_uint)]),
    ("clang_annotateTokens", None, [ctypes.c_void_p, ctypes.POINTER(CXToken), ctypes.c_uint, ctypes.POINTER(CXCursor)]),
    ("clang_disposeTokens", None, [ctypes.c_void_p, ctypes.POINTER(CXToken), ctypes.c_uint]),
    ("clang_getTokenSpelling", CXString, [ctypes.c_void_p, CXToken]),
    ("clang_getTokenKind", ctypes.c_int, [CXToken]),
    ("clang_getTokenLocation", CXSourceLocation, [ctypes.c_void_p, CXToken]),
    ("clang_getNumDiagnostics", ctypes.c_uint, [ctypes.c_void_p]),
    ("clang_getDiagnostic", ctypes.c_void_p, [ctypes.c_void_p, ctypes.c_uint]),
    ("clang_getDiagnosticSeverity", ctypes.c_int, [ctypes.c_void_p]),
    ("clang_formatDiagnostic", CXString, [ctypes.c_void_p, ctypes.c_uint]),
    ("clang_disposeDiagnostic", None, [ctypes.c_void_p]),
]:
    f = getattr(lib, fname)
    f.restype = res
    f.argtypes = args

# Cursor kinds (Index.h of clang 14).
FUNCTION_KINDS = {8, 21, 24, 25, 26, 30}  # function, method, constructor, destructor, conversion, template
SCOPE_KINDS = {1, 2, 3, 4, 22, 23, 31, 32}  # unexposed (extern "C" f), struct, union, class, namespace, linkage, templates
FIRST_EXPR, LAST_EXPR = 100, 199
KEYWORD, PUNCTUATION = 1, 0
DECISION_KEYWORDS = {"if", "for", "while", "case", "catch"}


def text(cx):
    s = lib.clang_getCString(cx)
    lib.clang_disposeString(cx)
    return s.decode("utf-8", "replace") if s else ""


# A unit names a few hundred files and its cursors name them a hundred thousand times; resolving each again was most
# of the time a unit's walk took. No file moves while a run reads them.
_real_paths = {}


def real_path(name):
    key = name if os.path.isabs(name) else os.path.join(os.getcwd(), name)
    found = _real_paths.get(key)
    if found is None:
        found = _real_paths[key] = os.path.realpath(key)
    return found


def location(loc):
    f = ctypes.c_void_p()
    line, col, off = ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint()
    lib.clang_getSpellingLocation(loc, ctypes.byref(f), ctypes.byref(line), ctypes.byref(col), ctypes.byref(off))
    name = text(lib.clang_getFileName(f)) if f.value else ""
    return real_path(name) if name else "", line.value, col.value


def complexity(tu, cursor):
    """1 + decisions of the function's tokens, and the line and column of its body's opening brace."""
    tokens = ctypes.POINTER(CXToken)()
    n = ctypes.c_uint()
    lib.clang_tokenize(tu, lib.clang_getCursorExtent(cursor), ctypes.byref(tokens), ctypes.byref(n))
    cursors = (CXCursor * n.value)()
    lib.clang_annotateTokens(tu, tokens, n.value, cursors)
    count, brace, braces = 1, None, []
    for i in range(n.value):
        kind = lib.clang_getTokenKind(tokens[i])
        if kind not in (KEYWORD, PUNCTUATION):
            continue
        spelling = text(lib.clang_getTokenSpelling(tu, tokens[i]))
        if spelling in ("{", "}"):
            braces.append((i, spelling))
        if kind == KEYWORD and spelling in DECISION_KEYWORDS:
            count += 1
        elif kind == PUNCTUATION and spelling == "?":
            count += 1
        elif kind == PUNCTUATION and spelling in ("&&", "||"):
            # "&&" of an rvalue reference belongs to a declaration, not to an expression.
            if FIRST_EXPR <= cursors[i].kind <= LAST_EXPR:
                count += 1
    # The body's "{" is the one matching the function's last "}" (a lambda in a constructor's initializers opens
    # a brace before it).
    depth = 0
    for i, spelling in reversed(braces):
        depth += 1 if spelling == "}" else -1
        if depth == 0:
            _, line, col = location(lib.clang_getTokenLocation(tu, tokens[i]))
            brace = (line, col)
            break
    lib.clang_disposeTokens(tu, tokens, n.value)
    return count, brace


def qualified_name(cursor):
    parts = [text(lib.clang_getCursorSpelling(cursor))]
    parent = lib.clang_getCursorSemanticParent(cursor)
    while parent.kind in SCOPE_KINDS:
        name = text(lib.clang_getCursorSpelling(parent))
        if name:
            parts.insert(0, name)
        parent = lib.clang_getCursorSemanticParent(parent)
    return "::".join(parts)


def read_unit(job):
    """Functions defined in src/ files by one translation unit, the src/ files it met, and its errors."""
    source, args, src_root = job
    index = lib.clang_createIndex(0, 0)
    argv = (ctypes.c_char_p * len(args))(*[a.encode() for a in args])
    tu = ctypes.c_void_p()
    err = lib.clang_parseTranslationUnit2(index, source.encode(), argv, len(args), None, 0, 0, ctypes.byref(tu))
    if err != 0 or not tu.value:
        return source, [], set(), ["libclang could not parse it (error %d)" % err]
    errors = []
    for i in range(lib.clang_getNumDiagnostics(tu)):
        d = lib.clang_getDiagnostic(tu, i)
        if lib.clang_getDiagnosticSeverity(d) >= 3:  # error or fatal
            errors.append(text(lib.clang_formatDiagnostic(d, 0)))
        lib.clang_disposeDiagnostic(d)
    functions, files = [], set()

    def visit(cursor, _parent, _data):
        path, line, _ = location(lib.clang_getCursorLocation(cursor))
        if not path.startswith(src_root):
            return 1  # continue: a declaration outside src/ (a system header)
        files.add(path)
        if cursor.kind in SCOPE_KINDS:
            return 2  # recurse into namespaces and classes
        if cursor.kind in FUNCTION_KINDS and lib.clang_isCursorDefinition(cursor):
            count, brace = complexity(tu, cursor)
            functions.append((path, line, qualified_name(cursor), count, brace))
        return 1

    callback = VISITOR(visit)
    lib.clang_visitChildren(lib.clang_getTranslationUnitCursor(tu), callback, None)

    def included(f, _stack, _depth, _data):
        name = text(lib.clang_getFileName(f))
        if name and os.path.realpath(name).startswith(src_root):
            files.add(os.path.realpath(name))

    inclusion = INCLUSION(included)
    lib.clang_getInclusions(tu, inclusion, None)
    lib.clang_disposeTranslationUnit(tu)
    return source, functions, files, errors


def unit_arguments(entry):
    args = entry.get("arguments") or entry["command"].split()
    out, skip = [], False
    for a in args[1:]:
        if skip:
            skip = False
            continue
        if a in ("-o", "-c", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if a == entry["file"] or a.startswith("-fsanitize") or a == "-Werror":
            continue
        out.append(a)
    return out


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: complexity.py BUILD_DIR [LIMIT]")
    build = sys.argv[1]
    limit = int(sys.argv[2]) if len(sys.argv) > 2 else 40
    top = os.path.realpath(os.path.join(os.path.dirname(__file__), ".."))
    src_root = os.path.join(top, "src") + os.sep
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = json.load(f)
    jobs = []
    # Each file of src/ has a command of its own (kdn2_batched_sources); the batches that include them are skipped.
    for e in entries:
        path = os.path.realpath(os.path.join(e["directory"], e["file"]))
        if path.startswith(src_root):
            os.chdir(e["directory"])
            jobs.append((path, unit_arguments(e), src_root))
    jobs = sorted(set((p, tuple(a), r) for p, a, r in jobs))
    with multiprocessing.Pool(int(os.environ.get("KDN2_COMPLEXITY_JOBS", "3"))) as pool:
        results = pool.map(read_unit, jobs)

    functions, seen, failed = {}, set(), []
    for source, found, files, errors in results:
        seen |= files
        seen.add(source)
        if errors:
            failed.append((source, errors))
        for path, line, name, count, brace in found:
            functions[(path, line, name)] = (count, brace)

    on_disk = sorted(os.path.join(d, n) for d, _, ns in os.walk(src_root) for n in ns if n.endswith((".cpp", ".h")))
    parsed = {j[0] for j in jobs}
    unread = [p for p in on_disk if (p.endswith(".cpp") and p not in parsed) or p not in seen]
    # The grep check: a function whose body opens on a line of its own (the layout of every function of more than
    # one line) starts that line with "{"; their number per .cpp file must be what grep counts.
    # A function in a preprocessor branch this build leaves out is not parsed: its line is listed, not measured.
    mismatch = []
    for p in (p for p in on_disk if p.endswith(".cpp")):
        with open(p, encoding="utf-8", errors="replace") as f:
            grep_lines = [i + 1 for i, line in enumerate(f) if line.startswith("{")]
        ours = {brace[0] for (fp, _, _), (_, brace) in functions.items()
                if fp == p and brace is not None and brace[1] == 1}
        if len(grep_lines) != len(ours):
            mismatch.append((p, len(grep_lines), len(ours), [l for l in grep_lines if l not in ours]))

    over = sorted(((c, p, l, n) for (p, l, n), (c, _) in functions.items() if c > limit), reverse=True)
    rel = lambda p: os.path.relpath(p, top)
    for c, p, l, n in over:
        print("%s:%d: %s has complexity %d (over %d)" % (rel(p), l, n, c, limit))
    for source, errors in failed:
        print("%s: not read without errors: %s" % (rel(source), errors[0]))
    for p in unread:
        print("%s: not read" % rel(p))
    for p, g, o, lines in mismatch:
        print("%s: grep finds %d function bodies opening at a line start, the parser %d; not parsed (a preprocessor "
              "branch this build leaves out?): lines %s" % (rel(p), g, o, ", ".join(map(str, lines))))
    cpp = sum(1 for p in on_disk if p.endswith(".cpp"))
    print("read %d of %d .cpp and %d of %d .h files of src/; %d functions, the highest %d; grep check %s" % (
        len([p for p in parsed if p.endswith(".cpp")]), cpp,
        len([p for p in seen if p.endswith(".h")]), len(on_disk) - cpp, len(functions),
        max((c for c, _ in functions.values()), default=0),
        "agrees" if not mismatch else "differs in %d files, listed above" % len(mismatch)))
    sys.exit(1 if over or failed or unread else 0)


if __name__ == "__main__":
    main()
