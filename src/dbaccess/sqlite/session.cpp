// The SQLite connection: opening a database file, transactions, direct execution, cancel and time-outs.
#include "dbaccess/sqlite/common.h"
#include "dbaccess/uStatementWatchdog.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fmt/format.h>

namespace kdn2::sqlite {

namespace {

// The busy handler of "no limit": asked again and again while another process holds the lock, never giving up.
int WaitWithoutLimit(void*, int count)
{
    sqlite3_sleep(count < 10 ? count + 1 : 50);
    return 1;
}

// Milliseconds to wait for a lock: more than 0 that long, 0 without limit, less than 0 not at all.
void SetBusyWait(sqlite3* db, int64_t milliseconds)
{
    if (milliseconds == 0)
        sqlite3_busy_handler(db, WaitWithoutLimit, nullptr);
    else
        sqlite3_busy_timeout(db, static_cast<int>(std::clamp<int64_t>(milliseconds, 0, INT_MAX)));
}

int ProgressHandler(void* arg)
{
    auto* conn = static_cast<SQLiteConnection*>(arg);
    if (std::chrono::steady_clock::now() < conn->m_Deadline) return 0;
    conn->m_bTimedOut = true;
    return 1;
}

} // namespace

TimeoutGuard::TimeoutGuard(SQLiteConnection& conn, int seconds) : m_Conn(conn)
{
    conn.m_bTimedOut = false;
    if (seconds <= 0) return;
    conn.m_nTimeoutSeconds = seconds;
    conn.m_Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // Every thousand virtual-machine steps are cheap enough to check the clock.
    sqlite3_progress_handler(conn.Db(), 1000, ProgressHandler, &conn);
    m_bActive = true;
}

TimeoutGuard::~TimeoutGuard()
{
    if (m_bActive && m_Conn.Connected()) sqlite3_progress_handler(m_Conn.Db(), 0, nullptr, nullptr);
}

SQLiteConnection::~SQLiteConnection()
{
    Close();
    EndWatch(*this);
}

sqlite3* SQLiteConnection::Db()
{
    if (!m_Db) throw EDbError(kBackendName, "The SQLite database is not open.");
    return m_Db.get();
}

void SQLiteConnection::DoOpen(const TDbConnectParams& params)
{
    if (m_Db) return;
    m_Params = params;
    const TDbOptions& opt = params.SpecificOptions;
    const std::string& path = params.Database;
    if (path.empty()) throw EDbError(kBackendName, "No SQLite database file is given (Database is empty).");

    // Debian's SQLite has no encryption codec: opening the file unencrypted would silently drop the request.
    // The setting carries the cipher with the settings' own prefix ("leAES256"); the message names it as the
    // connection string wrote it.
    std::string algorithm = opt.Get("EncryptionAlgorithm");
    if (algorithm.starts_with("le")) algorithm.erase(0, 2);
    if (!algorithm.empty() || !opt.Get("EncryptionKey").empty()) {
        throw EDbError(kBackendName,
                       fmt::format("SQLite encryption{} is not available: this system's SQLite library has no "
                                   "encryption codec, so the database \"{}\" is not opened.",
                                   algorithm.empty() ? "" : " (EncryptAlgorithm=" + algorithm + ")", path));
    }

    const bool create = opt.IsTrue("ForceCreateDatabase");
    const bool memory = path == ":memory:";
    const bool uri = path.rfind("file:", 0) == 0;
    if (!create && !memory && !uri) {
        // Without the create request a mistyped path must fail, not leave a new empty database behind.
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            const int err = errno;
            if (err == ENOENT)
                throw EDbError(kBackendName, fmt::format("The SQLite database file \"{}\" does not exist "
                                                         "(CreateForce=TRUE creates a new one).",
                                                         path));
            throw EDbError(kBackendName,
                           fmt::format("Cannot open the SQLite database file \"{}\". {}", path, std::strerror(err)));
        }
        if (S_ISDIR(st.st_mode))
            throw EDbError(kBackendName, fmt::format("\"{}\" is a folder, not an SQLite database file.", path));
    }

    // A connection is used by one thread at a time (Cancel's sqlite3_interrupt needs no lock): without the
    // library's own locking every column read of a result costs a mutex less.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
    if (create) flags |= SQLITE_OPEN_CREATE;
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    DbHandle db(raw);
    if (rc != SQLITE_OK) {
        const std::string message = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
        throw EDbError(kBackendName, fmt::format("Cannot open the SQLite database \"{}\": {}", path, message), rc);
    }
    sqlite3_extended_result_codes(db.get(), 1);

    m_bUnknownAsString = !SameText(opt.Get("UnknownAsString"), "False");
    m_bNativeDate = !SameText(opt.Get("NativeDate"), "False");
    if (opt.IsTrue("EnableLoadExtension")) sqlite3_enable_load_extension(db.get(), 1);
    if (const std::string busy = opt.Get("BusyTimeout"); !busy.empty()) SetBusyWait(db.get(), StrToInt(busy));

    std::vector<std::string> setup;
    // A file that is no database fails here, at connect, rather than at the first statement.
    setup.emplace_back("SELECT count(*) FROM sqlite_master");
    if (!SameText(opt.Get("ForeignKeys"), "False")) setup.emplace_back("PRAGMA foreign_keys = ON");
    if (SameText(opt.Get("LockingMode"), "lmExclusive")) setup.emplace_back("PRAGMA locking_mode = EXCLUSIVE");
    for (const auto& sql : setup) {
        char* err = nullptr;
        if (sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
            const std::string message = err ? err : sqlite3_errmsg(db.get());
            sqlite3_free(err);
            throw EDbError(kBackendName, fmt::format("Cannot open the SQLite database \"{}\": {}", path, message),
                           sqlite3_extended_errcode(db.get()));
        }
    }
    m_Db = std::move(db);
}

void SQLiteConnection::SetLockWait(int seconds)
{
    if (m_Db) SetBusyWait(m_Db.get(), static_cast<int64_t>(seconds) * 1000);
}

bool SQLiteConnection::SaysWhyItTimedOut(const EDbError& e) const
{
    return (e.NativeCode() & 0xFF) == SQLITE_BUSY || (e.NativeCode() & 0xFF) == SQLITE_LOCKED;
}

void SQLiteConnection::DoClose()
{
    m_Db.reset();
    m_bQueryOnly = false;
}

void SQLiteConnection::DoStartTransaction(TDbIsolationLevel, bool readOnly)
{
    // SQLite transactions are serializable whatever the level asks; a read-only one refuses writes. One that may
    // write takes the write lock at once: a deferred one that read first cannot wait for another writer's lock
    // later (SQLite fails it at once to avoid a deadlock), so two imports into one file would not take turns.
    ExecDirect(readOnly ? "BEGIN" : "BEGIN IMMEDIATE");
    if (readOnly) {
        ExecDirect("PRAGMA query_only = 1");
        m_bQueryOnly = true;
    }
}

void SQLiteConnection::EndTransaction(const char* sql)
{
    if (m_bQueryOnly) {
        m_bQueryOnly = false;
        ExecDirect("PRAGMA query_only = 0");
    }
    ExecDirect(sql);
}

void SQLiteConnection::DoCommit() { EndTransaction("COMMIT"); }

void SQLiteConnection::DoRollback() { EndTransaction("ROLLBACK"); }

bool SQLiteConnection::InTransaction() const { return m_Db && sqlite3_get_autocommit(m_Db.get()) == 0; }

int64_t SQLiteConnection::DoExecDirect(const std::string& sql)
{
    TDbParams none;
    const SentSql sent = RewriteMarkers(sql, {}, none);
    StmtHandle stmt = PrepareOne(*this, sent);
    if (!stmt) return 0;
    const int64_t before = sqlite3_total_changes64(Db());
    int rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {}
    if (rc != SQLITE_DONE) RaiseError(*this, rc, &sent);
    return sqlite3_total_changes64(Db()) == before ? 0 : sqlite3_changes64(Db());
}

std::unique_ptr<TDbQuery> SQLiteConnection::DoCreateQuery() { return std::make_unique<SQLiteQuery>(*this); }

std::unique_ptr<TDataSet> SQLiteConnection::DoOpenMetaData(const std::string& kind, const TDbOptions& restrictions)
{
    return sqlite::OpenMetaData(*this, kind, restrictions);
}

void SQLiteConnection::Cancel()
{
    // sqlite3_interrupt is safe from any thread while the handle is open; it breaks off the running statement.
    if (m_Db) sqlite3_interrupt(m_Db.get());
}

std::string SQLiteConnection::DoServerVersion() { return sqlite3_libversion(); }

std::string SQLiteConnection::DoServerVersionFull() { return std::string("SQLite ") + sqlite3_libversion(); }

} // namespace kdn2::sqlite
