#!/usr/bin/env python3
# Proves that every wait of a back end on its server passes the watch's door: read by clang's own parser (libclang,
# through the compile commands of a configured build), the access layer's interface (dbaccess/uDbAccess.h) offers the
# calls that wait as public non-virtual doors (or final ones) around protected virtuals, and in each back end
# (src/dbaccess/<backend>/) every call of a client-library function that can wait is reached only from those
# virtuals, from the watch's own tools (a connection's Cancel and Drop, run by the watch) or from a destructor or a
# handle's deleter (which run where their owner dies: in a door, or in the Release a back end's destructor calls).
#
# Usage: door_check.py BUILD_DIR [--interface-only] [--plant FILE LINE_TEXT] [--replace FILE OLD NEW]... Prints the
# doors, the waiting calls each back end reaches through them, and every way around a door; exit 1 when there is one.
# --plant appends a line to a file of src/, --replace replaces the first OLD in it, as the parser reads it (the file
# itself stays as it is), so that a test can see the proof fail; --interface-only checks the interface alone.
# The back ends' files are read through the build's batches (the units that include several of them, each parsed once
# up to its last back-end file; every function counts for the back end whose folder holds its definition), a file no
# batch includes through its own command. Each unit's reading is kept in BUILD_DIR/door_check.cache and used again
# while none of its files has changed; a run with plants in a batch's files parses those files alone and takes the
# rest from the batch's clean reading, where the plants leave their directives as they were.
import ctypes
import hashlib
import json
import multiprocessing
import os
import pickle
import re
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import complexity as cx  # noqa: E402  (libclang through ctypes, and the build's compile commands)

lib = cx.lib


class CXUnsavedFile(ctypes.Structure):
    _fields_ = [("Filename", ctypes.c_char_p), ("Contents", ctypes.c_char_p), ("Length", ctypes.c_ulong)]


for fname, res, args in [
    ("clang_getCursorReferenced", cx.CXCursor, [cx.CXCursor]),
    ("clang_getCursorUSR", cx.CXString, [cx.CXCursor]),
    ("clang_CXXMethod_isVirtual", ctypes.c_uint, [cx.CXCursor]),
    ("clang_getCXXAccessSpecifier", ctypes.c_int, [cx.CXCursor]),
    ("clang_Cursor_isNull", ctypes.c_int, [cx.CXCursor]),
    ("clang_getCursorDefinition", cx.CXCursor, [cx.CXCursor]),
    ("clang_getTypeDeclaration", cx.CXCursor, [ctypes.c_void_p]),
    ("clang_saveTranslationUnit", ctypes.c_int, [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_uint]),
]:
    f = getattr(lib, fname)
    f.restype = res
    f.argtypes = args
lib.clang_parseTranslationUnit2.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.POINTER(ctypes.c_char_p),
                                            ctypes.c_int, ctypes.POINTER(CXUnsavedFile), ctypes.c_uint,
                                            ctypes.c_uint, ctypes.POINTER(ctypes.c_void_p)]

# Cursor kinds (Index.h of clang 14).
STRUCT, CLASS, METHOD, CONSTRUCTOR, DESTRUCTOR, FUNCTION, FUNCTION_TEMPLATE = 2, 4, 21, 24, 25, 8, 30
BASE_SPECIFIER, TYPE_REF, DECL_REF, MEMBER_REF, CALL = 44, 43, 101, 102, 103
FINAL_ATTR = 404
PUBLIC, PROTECTED, PRIVATE = 1, 2, 3

# The classes of the interface, and their public calls that may wait on a server: each must be a door.
DOORS = {
    "TDbConnection": ["Open", "Close", "StartTransaction", "Commit", "Rollback", "ExecDirect", "CreateQuery",
                      "OpenMetaData", "ServerVersion", "ServerVersionFull", "ExecStoredProc", "OpenStoredProc",
                      "Property"],
    "TDbQuery": ["Execute", "ExecuteArray", "AppendArray", "EndArray", "Open", "SetSql"],
    "TDbDataSet": ["Next", "Close", "NextResultSet"],
}
# Public virtuals of the interface that wait on nothing, or are the watch's own tools.
HARMLESS_VIRTUALS = {"BackendName", "Connected", "InTransaction", "Cancel", "Drop", "SetLockWait", "QuoteName",
                     "SaysWhyItTimedOut", "CommitRefused", "Cancelled", "EndsTransaction", "RollbackUndoesNothing",
                     "ArrayLoading", "ReportsSettings", "ReportedSetting", "HeldClientEncoding",
                     "ArrayLoadBytes", "Eof", "RowsAffected", "RecordCount", "CanModify"}
TOOLS = {"Cancel", "Drop"}

# Client-library functions that can wait on a server (or, for SQLite, on another process's lock).
WAITING = set("""
PQconnectdb PQconnectdbParams PQconnectStart PQconnectStartParams PQconnectPoll PQsetdbLogin PQreset PQresetStart
PQfinish PQexec PQexecParams PQprepare PQexecPrepared PQdescribePrepared PQdescribePortal PQgetResult PQputCopyData
PQputCopyEnd PQgetCopyData PQflush PQconsumeInput PQsendQuery PQsendQueryParams PQsendPrepare PQsendQueryPrepared
PQsendDescribePrepared PQsendDescribePortal PQpipelineSync PQsendFlushRequest PQcancel PQping PQpingParams PQgetline
PQputline PQendcopy PQsetClientEncoding PQencryptPasswordConn PQenterPipelineMode PQexitPipelineMode
mysql_real_connect mysql_connect mysql_close mysql_real_query mysql_query mysql_send_query mysql_read_query_result
mysql_store_result mysql_use_result mysql_fetch_row mysql_free_result mysql_next_result mysql_commit mysql_rollback
mysql_autocommit mysql_ping mysql_select_db mysql_set_character_set mysql_change_user mysql_kill
mysql_reset_connection mysql_stmt_prepare mysql_stmt_execute mysql_stmt_fetch mysql_stmt_fetch_column
mysql_stmt_store_result mysql_stmt_close mysql_stmt_reset mysql_stmt_free_result mysql_stmt_next_result
mysql_stmt_send_long_data mariadb_stmt_execute_direct mysql_real_connect_start mysql_real_connect_cont
mysql_real_query_start mysql_real_query_cont mysql_list_dbs mysql_list_tables mysql_list_fields mysql_stat
isc_attach_database isc_detach_database isc_create_database isc_drop_database isc_start_transaction
isc_start_multiple isc_commit_transaction isc_commit_retaining isc_rollback_transaction isc_rollback_retaining
isc_prepare_transaction isc_dsql_allocate_statement isc_dsql_alloc_statement2 isc_dsql_prepare isc_dsql_describe
isc_dsql_describe_bind isc_dsql_execute isc_dsql_execute2 isc_dsql_execute_immediate isc_dsql_exec_immed2
isc_dsql_fetch isc_dsql_free_statement isc_dsql_sql_info isc_dsql_set_cursor_name isc_database_info
isc_transaction_info isc_open_blob isc_open_blob2 isc_create_blob isc_create_blob2 isc_get_segment isc_put_segment
isc_close_blob isc_cancel_blob isc_blob_info fb_cancel_operation fb_ping isc_service_attach isc_service_query
isc_service_start isc_service_detach
SQLConnect SQLConnectW SQLDriverConnect SQLDriverConnectW SQLBrowseConnect SQLBrowseConnectW SQLDisconnect
SQLExecDirect SQLExecDirectW SQLPrepare SQLPrepareW SQLExecute SQLFetch SQLFetchScroll SQLExtendedFetch
SQLMoreResults SQLGetData SQLPutData SQLParamData SQLSetPos SQLBulkOperations SQLEndTran SQLTransact SQLCloseCursor
SQLFreeStmt SQLCancel SQLTables SQLTablesW SQLColumns SQLColumnsW SQLPrimaryKeys SQLPrimaryKeysW SQLForeignKeys
SQLForeignKeysW SQLStatistics SQLStatisticsW SQLProcedures SQLProceduresW SQLProcedureColumns SQLProcedureColumnsW
SQLSpecialColumns SQLSpecialColumnsW SQLTablePrivileges SQLTablePrivilegesW SQLColumnPrivileges SQLColumnPrivilegesW
SQLGetTypeInfo SQLGetTypeInfoW SQLGetInfo SQLGetInfoW SQLSetConnectAttr SQLSetConnectAttrW SQLNumResultCols
SQLDescribeCol SQLDescribeColW SQLNumParams SQLDescribeParam
sqlite3_open sqlite3_open_v2 sqlite3_open16 sqlite3_close sqlite3_close_v2 sqlite3_exec sqlite3_step sqlite3_prepare
sqlite3_prepare_v2 sqlite3_prepare_v3 sqlite3_prepare16 sqlite3_prepare16_v2 sqlite3_prepare16_v3 sqlite3_finalize
sqlite3_reset sqlite3_blob_open sqlite3_blob_read sqlite3_blob_write sqlite3_backup_step sqlite3_wal_checkpoint
sqlite3_wal_checkpoint_v2 sqlite3_table_column_metadata
""".split())


def usr(c):
    return cx.text(lib.clang_getCursorUSR(c))


def spelling(c):
    return cx.text(lib.clang_getCursorSpelling(c))


def children(c):
    out = []

    def visit(child, _parent, _data):
        out.append(child)
        return 1

    cb = cx.VISITOR(visit)
    lib.clang_visitChildren(c, cb, None)
    return out


def parse(source, args, plants, options=0):
    index = lib.clang_createIndex(0, 0)
    argv = (ctypes.c_char_p * len(args))(*[a.encode() for a in args])
    unsaved = (CXUnsavedFile * len(plants))()
    keep = []
    for i, (path, content) in enumerate(plants.items()):
        data = content.encode()
        keep.append(data)
        unsaved[i] = CXUnsavedFile(path.encode(), data, len(data))
    tu = ctypes.c_void_p()
    err = lib.clang_parseTranslationUnit2(index, source.encode(), argv, len(args), unsaved, len(plants), options,
                                          ctypes.byref(tu))
    if err != 0 or not tu.value:
        sys.exit("door_check: libclang could not parse %s (error %d)" % (source, err))
    for i in range(lib.clang_getNumDiagnostics(tu)):
        d = lib.clang_getDiagnostic(tu, i)
        if lib.clang_getDiagnosticSeverity(d) >= 3:
            sys.exit("door_check: %s does not compile: %s" % (source, cx.text(lib.clang_formatDiagnostic(d, 0))))
        lib.clang_disposeDiagnostic(d)
    return tu


def check_interface(tu, header):
    """The faults of the interface's classes: a waiting call that is no door, a virtual a back end could call."""
    faults = []
    found = {name: {} for name in DOORS}

    def visit(c, _parent, _data):
        path, line, _ = cx.location(lib.clang_getCursorLocation(c))
        if path != header:
            return 1 if c.kind not in cx.SCOPE_KINDS else 2
        if c.kind in (CLASS, STRUCT) and spelling(c) in DOORS and lib.clang_isCursorDefinition(c):
            cls = spelling(c)
            for m in children(c):
                if m.kind != METHOD:
                    continue
                name = spelling(m)
                virtual = bool(lib.clang_CXXMethod_isVirtual(m))
                final = any(a.kind == FINAL_ATTR for a in children(m))
                access = lib.clang_getCXXAccessSpecifier(m)
                found[cls][name] = (virtual, final, access, line)
                where = "%s:%d" % (os.path.relpath(path), cx.location(lib.clang_getCursorLocation(m))[1])
                if name in DOORS[cls] and access == PUBLIC and virtual and not final:
                    faults.append("%s: the door %s::%s must not be virtual" % (where, cls, name))
                elif access == PUBLIC and virtual and not final and name not in HARMLESS_VIRTUALS:
                    faults.append("%s: %s::%s is public and virtual: a back end could wait in it past the watch"
                                  % (where, cls, name))
            return 1
        return 2

    cb = cx.VISITOR(visit)
    lib.clang_visitChildren(lib.clang_getTranslationUnitCursor(tu), cb, None)
    for cls, names in DOORS.items():
        for name in names:
            if name not in found[cls]:
                faults.append("%s: the door %s::%s is missing" % (os.path.relpath(header), cls, name))
    protected = {cls: sorted(n for n, (v, f, a, _) in found[cls].items() if v and a != PUBLIC) for cls in DOORS}
    return faults, protected


class Graph:
    def __init__(self):
        self.defs = {}  # usr -> (qualified name, path:line, kind, access, class usr, name)
        self.edges = {}  # usr -> set of usr
        self.waits = {}  # usr -> set of waiting library calls
        self.ctors = {}  # class usr -> set of constructor usrs
        self.bases = {}  # class usr -> set of base class names
        self.classes = {}  # class usr -> name
        self.files = {}  # usr of a function or class defined -> the real path of the file defining it


def read_backend_unit(tu, roots, graphs):
    """Adds to graphs[root] what the unit defines in the back end of each of the roots (folders, ending in "/")."""
    owners = {}

    def owner(path):
        root = owners.get(path)
        if root is None:
            root = owners[path] = next((r for r in roots if path.startswith(r)), "")
        return root

    def body_refs(c, fusr, root, graph):
        def visit(ch, _parent, _data):
            if ch.kind in (CALL, DECL_REF, MEMBER_REF, TYPE_REF):
                ref = lib.clang_getCursorReferenced(ch)
                if not lib.clang_Cursor_isNull(ref):
                    rpath = cx.location(lib.clang_getCursorLocation(ref))[0]
                    rusr = usr(ref)
                    if ch.kind == TYPE_REF:
                        if rpath.startswith(root):
                            graph.edges[fusr].add("ctor:" + rusr)
                    elif rpath.startswith(root):
                        graph.edges[fusr].add(rusr)
                    elif spelling(ref) in WAITING and not rpath.startswith(os.path.dirname(os.path.dirname(root))):
                        graph.waits[fusr].add(spelling(ref))
            return 2

        cb = cx.VISITOR(visit)
        lib.clang_visitChildren(c, cb, None)

    def visit(c, _parent, _data):
        path, line, _ = cx.location(lib.clang_getCursorLocation(c))
        root = owner(path)
        if c.kind in cx.SCOPE_KINDS:
            # A block is written in one file: nothing of the back end lies inside a namespace or class of a file
            # outside it, and the standard library's are most of what a unit holds.
            if not root:
                return 1
            graph = graphs[root]
            if c.kind in (CLASS, STRUCT):
                cusr = usr(c)
                graph.classes[cusr] = spelling(c)
                if lib.clang_isCursorDefinition(c):
                    graph.files[cusr] = path
                for b in children(c):
                    if b.kind == BASE_SPECIFIER:
                        graph.bases.setdefault(cusr, set()).add(re.sub(r"^.*::", "", spelling(b)))
            return 2
        if c.kind in cx.FUNCTION_KINDS and root and lib.clang_isCursorDefinition(c):
            graph = graphs[root]
            fusr = usr(c)
            parent = lib.clang_getCursorSemanticParent(c)
            cusr = usr(parent) if parent.kind in (CLASS, STRUCT) else ""
            if fusr not in graph.defs:
                graph.defs[fusr] = (cx.qualified_name(c), "%s:%d" % (os.path.relpath(path), line), c.kind,
                                    lib.clang_getCXXAccessSpecifier(c), cusr, spelling(c))
                graph.edges[fusr] = set()
                graph.waits[fusr] = set()
                graph.files[fusr] = path
                if c.kind == CONSTRUCTOR:
                    graph.ctors.setdefault(cusr, set()).add(fusr)
                body_refs(c, fusr, root, graph)
        return 1

    cb = cx.VISITOR(visit)
    lib.clang_visitChildren(lib.clang_getTranslationUnitCursor(tu), cb, None)


with open(os.path.abspath(__file__), "rb") as _self:
    SELF_HASH = hashlib.sha1(_self.read()).hexdigest()


def unit_key(args, files, plants):
    """What a unit's reading depends on: this script, its flags, and every project file it includes as the parser
    sees it (with the plants). The system headers are taken as fixed for the life of a build folder."""
    h = hashlib.sha1(repr((SELF_HASH, args)).encode())
    for f in sorted(files):
        h.update(f.encode())
        if f in plants:
            h.update(plants[f].encode())
        else:
            try:
                with open(f, "rb") as data:
                    h.update(data.read())
            except OSError:
                return None
    return h.hexdigest()


def project_files(tu, path, top):
    files = {path}

    def included(f, _stack, _depth, _data):
        name = os.path.realpath(cx.text(lib.clang_getFileName(f)))
        if name.startswith(top + os.sep):
            files.add(name)

    lib.clang_getInclusions(tu, cx.INCLUSION(included), None)
    return sorted(files)


def read_job(job):
    """A unit's part of the call graph of each back end it was given (a batch may hold two). Parsing is the cost, so
    the parts are kept in the build folder and read again while nothing they were read from has changed: a run with
    plants then parses only the units that include a planted file, and of a batch only the planted files where it
    may (alone, given in the job: the plants the clean batch was read with, the planted files, their own jobs)."""
    path, directory, args, roots, plants, cache_dir, top, pch_files, alone = job
    entry = os.path.join(cache_dir, hashlib.sha1(path.encode()).hexdigest() + ".pickle")
    try:
        with open(entry, "rb") as f:
            files, key, graphs = pickle.load(f)
        # An entry of an older reading holds one graph, not one a back end.
        if isinstance(graphs, dict) and sorted(graphs) == sorted(roots):
            if unit_key(args, files, plants) == key:
                return graphs
            # Valid only while no other file the batch read is planted: the clean key does not see those plants.
            if alone and not set(files) & (set(plants) - set(alone[1])) and unit_key(args, files, alone[0]) == key:
                return read_planted_alone(graphs, alone[1], alone[2])
    except (OSError, EOFError, pickle.UnpicklingError, ValueError):
        pass
    os.chdir(directory)
    graphs = {root: Graph() for root in roots}
    tu = parse(path, args, plants)
    read_backend_unit(tu, roots, graphs)
    # The headers read from the precompiled ones are not listed as the unit's inclusions.
    files = sorted(set(project_files(tu, path, top)) | set(pch_files))
    lib.clang_disposeTranslationUnit(tu)
    key = unit_key(args, files, plants)
    if key:
        os.makedirs(cache_dir, exist_ok=True)
        fd, tmp = tempfile.mkstemp(dir=cache_dir, suffix=".tmp")
        with os.fdopen(fd, "wb") as f:
            pickle.dump((files, key, graphs), f)
        os.replace(tmp, entry)
    return graphs


def read_planted_alone(graphs, planted, jobs):
    """A batch's clean reading, with the planted files' part taken from each of them parsed alone (as if the build
    did not batch): one small parse instead of the whole batch's again."""
    out = {root: without(graph, set(planted)) for root, graph in graphs.items()}
    for job in jobs:
        for root, part in read_job(job).items():
            merge(out[root], part)
    return out


# What every back end includes: parsed once into a precompiled header that each unit's parse starts from, instead of
# once a unit (the standard library's and the interface's headers were two thirds of a file's parse, and are still
# a third of the clean run's time read through the batches).
COMMON_HEADERS = ["atomic", "chrono", "deque", "exception", "functional", "map", "memory", "mutex", "optional",
                  "string", "string_view", "thread", "vector", "fmt/format.h"]
INTERFACE_HEADER = "dbaccess/uDbAccess.h"
FOR_SERIALIZATION = 0x10


def precompiled_header(directory, args, cache_dir, top, plants):
    """The common headers' precompiled form for units of these flags, and the project files it was read from; kept
    in the cache while none of them changes. None when a plant touches one of those files: the plant must be read."""
    key_args = tuple(args)
    stem = os.path.join(cache_dir, "common-" + hashlib.sha1(repr(key_args).encode()).hexdigest()[:16])
    pch, meta = stem + ".pch", stem + ".key"
    try:
        with open(meta, "rb") as f:
            files, key = pickle.load(f)
        # Without the precompiled form a unit is read as planted, whatever the files were: no parse to learn it.
        if set(files) & set(plants):
            return None, []
        if os.path.exists(pch) and unit_key(args, files, {}) == key:
            return pch, files
    except (OSError, EOFError, pickle.UnpicklingError, ValueError):
        pass
    os.makedirs(cache_dir, exist_ok=True)
    header = stem + ".h"
    text = "".join("#include <%s>\n" % h for h in COMMON_HEADERS) + '#include "%s"\n' % INTERFACE_HEADER
    # Written only when it differs: a precompiled form kept is refused once its header's time has changed.
    try:
        with open(header) as f:
            same = f.read() == text
    except OSError:
        same = False
    if not same:
        with open(header, "w") as f:
            f.write(text)
    os.chdir(directory)
    tu = parse(header, args + ["-x", "c++-header"], {}, FOR_SERIALIZATION)
    files = [f for f in project_files(tu, header, top) if f != header]
    if set(files) & set(plants):
        lib.clang_disposeTranslationUnit(tu)
        return None, []
    fd, tmp = tempfile.mkstemp(dir=cache_dir, suffix=".pch")
    os.close(fd)
    saved = lib.clang_saveTranslationUnit(tu, tmp.encode(), 0)
    lib.clang_disposeTranslationUnit(tu)
    if saved != 0:
        os.unlink(tmp)
        sys.exit("door_check: libclang could not save the precompiled header of %s (error %d)" % (header, saved))
    os.replace(tmp, pch)
    with open(meta, "wb") as f:
        pickle.dump((files, unit_key(args, files, {})), f)
    return pch, files


def merge(graph, part):
    for f, d in part.defs.items():
        if f not in graph.defs:
            graph.defs[f] = d
            graph.edges[f] = set()
            graph.waits[f] = set()
        graph.edges[f] |= part.edges[f]
        graph.waits[f] |= part.waits[f]
    for table in ("ctors", "bases"):
        for k, v in getattr(part, table).items():
            getattr(graph, table).setdefault(k, set()).update(v)
    graph.classes.update(part.classes)
    for u, path in part.files.items():
        graph.files.setdefault(u, path)


def without(graph, paths):
    """The graph less all that the files of paths define."""
    gone = {u for u, path in graph.files.items() if path in paths}
    out = Graph()
    for f, d in graph.defs.items():
        if f not in gone:
            out.defs[f], out.edges[f], out.waits[f] = d, set(graph.edges[f]), set(graph.waits[f])
    out.ctors = {c: fs - gone for c, fs in graph.ctors.items()}
    out.bases = {c: set(bs) for c, bs in graph.bases.items() if c not in gone}
    out.classes = dict(graph.classes)
    out.files = {u: path for u, path in graph.files.items() if u not in gone}
    return out


def check_backend(name, graph, protected):
    """The waiting calls of one back end, each with a door it is reached from, and the faults."""
    interface_of = {}
    for cusr, bases in graph.bases.items():
        for b in bases:
            if b in DOORS:
                interface_of[cusr] = b
    edges = {}
    for f, targets in graph.edges.items():
        out = set()
        for t in targets:
            if t.startswith("ctor:"):
                out |= graph.ctors.get(t[5:], set())
            elif t in graph.defs:
                out.add(t)
        edges[f] = out
    called = set().union(*edges.values()) if edges else set()
    faults, doors, trusted = [], [], []
    for f, (qname, where, kind, access, cusr, short) in graph.defs.items():
        cls = interface_of.get(cusr)
        if cls and kind == METHOD and short in protected[cls]:
            doors.append(f)
            if access == PUBLIC:
                faults.append("%s: %s overrides a door's virtual and is public: callable past the watch" % (where, qname))
        elif cls and kind == METHOD and short in TOOLS:
            trusted.append(f)
        elif kind == DESTRUCTOR or short == "operator()":
            trusted.append(f)
    armed = set()
    todo = list(doors + trusted)
    while todo:
        f = todo.pop()
        if f in armed:
            continue
        armed.add(f)
        todo.extend(edges.get(f, ()))
    # A function no door reaches, and that no function of the back end calls, is called from outside: around the door.
    roots = [f for f in graph.defs if f not in armed and f not in called]
    # Everything a root reaches waits outside a door, even a helper the doors use too. A constructor counts as
    # reached where its class is named in a call; from a root only its calls count (a root may name the class as
    # the type of what it is handed, and constructs nothing).
    parent = {}
    todo = list(roots)
    reached = set(roots)
    while todo:
        f = todo.pop()
        for t in graph.edges.get(f, ()):
            if t.startswith("ctor:") or t not in graph.defs:
                continue
            if t not in reached:
                reached.add(t)
                parent[t] = f
                todo.append(t)
    for f in sorted(reached, key=lambda u: graph.defs[u][1]):
        if graph.waits.get(f):
            chain = [f]
            while chain[-1] in parent:
                chain.append(parent[chain[-1]])
            faults.append("%s: %s calls %s around the watch's door (reached from %s)"
                          % (graph.defs[f][1], graph.defs[f][0], ", ".join(sorted(graph.waits[f])),
                             " <- ".join(graph.defs[u][0] for u in chain[1:]) or "outside the back end"))
    # Functions reached from no root and no door (dead code) wait on nothing anyone runs.
    waiting = sorted({w for f in armed for w in graph.waits.get(f, ())})
    return faults, waiting, len(doors)


def read_plants(top, rest):
    """Each planted or replaced file's text as the parser is to read it, by its real path."""
    plants = {}
    while rest:
        if rest[0] not in ("--plant", "--replace") or len(rest) < (3 if rest[0] == "--plant" else 4):
            sys.exit("door_check: unknown arguments %s" % rest)
        path = os.path.realpath(os.path.join(top, rest[1]))
        if path not in plants:
            with open(path) as f:
                plants[path] = f.read()
        if rest[0] == "--plant":
            plants[path] += rest[2] + "\n"
            rest = rest[3:]
        else:
            if rest[2] not in plants[path]:
                sys.exit("door_check: %s holds no %r" % (rest[1], rest[2]))
            plants[path] = plants[path].replace(rest[2], rest[3], 1)
            rest = rest[4:]
    return plants


def unit_flags(entry):
    """A unit's flags without the build's own precompiled header: each parse here starts from one of its own, made
    for libclang under these flags (and a build configured but not yet compiled has none)."""
    args, out, i = cx.unit_arguments(entry), [], 0
    while i < len(args):
        pch = args[i:i + 4]
        if (len(pch) == 4 and pch[0] == pch[2] == "-Xclang" and pch[1] in ("-include-pch", "-include")
                and os.path.basename(pch[3]).startswith("cmake_pch")):
            i += 4
            continue
        if args[i] != "-Winvalid-pch":
            out.append(args[i])
        i += 1
    return out


INCLUDED_BY_PATH = re.compile(r'^#include "(/[^"]+)"[ \t]*$', re.M)


def batch_units(entries, build):
    """The build's own units that include files by absolute path (the batches it compiles them in): the path,
    folder, flags and text of each, and the name it includes each file by, by the file's real path."""
    out = []
    for e in entries:
        path = os.path.realpath(os.path.join(e["directory"], e["file"]))
        if not path.startswith(build + os.sep):
            continue
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
        except OSError:
            continue
        names = {os.path.realpath(name): name for name in INCLUDED_BY_PATH.findall(text)}
        if names:
            out.append((path, e["directory"], unit_flags(e), text, names))
    return out


def backend_jobs(units, batches, roots, plants, with_pch, cache_dir, top):
    """One parse for each batch that includes a file of a back end, one for each such file no batch includes; and
    every back-end file they read."""

    def root_of(path):
        return next((r for r in roots if path.startswith(r)), None) if path.endswith(".cpp") else None

    def file_job(path):
        directory, args = units[path]
        unit_args, pch_files = with_pch(directory, args)
        return (path, directory, unit_args, [root_of(path)], plants, cache_dir, top, pch_files, None)

    jobs, covered = [], set()
    for path, directory, args, text, names in batches:
        mine = {p for p in names if root_of(p)} - covered
        if not mine:
            continue
        covered |= mine
        # A planted file is matched by the name the batch includes it by.
        unit_plants = dict(plants)
        unit_plants.update((name, plants[real]) for real, name in names.items() if real in plants)
        # The files a batch includes after its last back-end file change nothing read before them: left unparsed.
        cut = max(m.end() for m in INCLUDED_BY_PATH.finditer(text) if os.path.realpath(m.group(1)) in mine)
        if text[cut:].strip():
            unit_plants[path] = text[:cut] + "\n"
        unit_args, pch_files = with_pch(directory, args)
        jobs.append((path, directory, unit_args, sorted({root_of(p) for p in mine}), unit_plants, cache_dir, top,
                     pch_files, planted_alone(names, mine, plants, unit_plants, units, file_job)))
    alone = sorted(p for p in units if root_of(p) and p not in covered)
    return jobs + [file_job(path) for path in alone], covered | set(alone)


def directives(text):
    return [line.strip() for line in text.splitlines() if line.lstrip().startswith("#")]


def planted_alone(names, mine, plants, unit_plants, units, file_job):
    """How a batch that includes planted files may be read from its clean reading and those files parsed alone:
    where each of them is a back-end file read for this batch, has a command of its own, and keeps its directives
    as they are (so that it includes and defines for the files after it what it did when the batch was read clean).
    None otherwise."""
    planted = sorted(real for real in names if real in plants)
    if not planted or any(p not in units or p not in mine for p in planted):
        return None
    for p in planted:
        with open(p, encoding="utf-8", errors="replace") as f:
            if directives(f.read()) != directives(plants[p]):
                return None
    clean = {name: text for name, text in unit_plants.items() if name not in plants and name not in names.values()}
    return clean, planted, [file_job(p) for p in planted]


def main():
    argv = sys.argv[1:]
    if not argv:
        sys.exit("usage: door_check.py BUILD_DIR [--interface-only] [--plant FILE LINE_TEXT] [--replace FILE OLD NEW]...")
    # Resolved before any chdir: a build folder named relative to where the run began.
    build = os.path.realpath(argv[0])
    top = os.path.realpath(os.path.join(os.path.dirname(__file__), ".."))
    src = os.path.join(top, "src")
    interface_only = "--interface-only" in argv[1:]
    plants = read_plants(top, [a for a in argv[1:] if a != "--interface-only"])
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = json.load(f)
    units = {}
    # Every file of src/ has a command of its own, beside the batch that compiles it where the build batches.
    for e in entries:
        path = os.path.realpath(os.path.join(e["directory"], e["file"]))
        if path.startswith(os.path.join(src, "dbaccess") + os.sep):
            units[path] = (e["directory"], unit_flags(e))
    header = os.path.join(src, "dbaccess", "uDbAccess.h")
    base = os.path.join(src, "dbaccess", "uDbAccess.cpp")
    if base not in units:
        sys.exit("door_check: %s is not in %s/compile_commands.json" % (base, build))
    cache_dir = os.path.join(build, "door_check.cache")
    pchs = {}

    def with_pch(directory, args):
        """The unit's flags starting from the common headers' precompiled form, where a plant leaves it usable."""
        if tuple(args) not in pchs:
            pchs[tuple(args)] = precompiled_header(directory, args, cache_dir, top, plants)
        pch, pch_files = pchs[tuple(args)]
        return (args + ["-include-pch", pch] if pch else args), pch_files

    # The interface's unit starts from the precompiled headers too (they hold the interface itself, which is then
    # read as it was when they were made; a plant in it makes them unusable and the header is parsed as planted).
    # Alone, not in its batch: that holds other files, and the interface-only run reads nothing else.
    base_args, _ = with_pch(*units[base])
    os.chdir(units[base][0])
    tu = parse(base, base_args, plants)
    faults, protected = check_interface(tu, header)
    print("Doors of the interface (public, not virtual, each arming the watch around a protected virtual):")
    for cls, names in DOORS.items():
        print("  %s: %s" % (cls, ", ".join(names)))
    print("Protected virtuals a back end fills in:")
    for cls, names in protected.items():
        print("  %s: %s" % (cls, ", ".join(names)))
    if interface_only:
        return report(faults)
    backends = sorted(d for d in os.listdir(os.path.join(src, "dbaccess"))
                      if os.path.isdir(os.path.join(src, "dbaccess", d)))
    roots = [os.path.join(src, "dbaccess", backend) + os.sep for backend in backends]
    jobs, files = backend_jobs(units, batch_units(entries, build), roots, plants, with_pch,
                               cache_dir, top)
    graphs = {root: Graph() for root in roots}
    with multiprocessing.Pool(int(os.environ.get("KDN2_COMPLEXITY_JOBS", "3"))) as pool:
        for parts in pool.map(read_job, jobs):
            for root, part in parts.items():
                merge(graphs[root], part)
    for backend, root in zip(backends, roots):
        if not any(p.startswith(root) for p in files):
            faults.append("src/dbaccess/%s: no file of it is in the compile commands" % backend)
            continue
        backend_faults, waiting, doors = check_backend(backend, graphs[root], protected)
        faults += backend_faults
        print("%s: %d door virtuals; waiting calls reached through them: %s"
              % (backend, doors, ", ".join(waiting) or "none"))
        if not waiting:
            faults.append("src/dbaccess/%s: no waiting call found: the parser read nothing of it" % backend)
    return report(faults)


def report(faults):
    for fault in faults:
        print(fault)
    print("%d way(s) around the watch's door" % len(faults))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
