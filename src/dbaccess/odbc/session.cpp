// The ODBC connection: SQLDriverConnect without prompting, login time-out and access mode, transactions by
// autocommit and SQLEndTran, direct execution, SQLCancel from another thread and the driver's SQLGetInfo answers.
#include "dbaccess/odbc/common.h"

#include <dlfcn.h>
#include <sys/socket.h>
#include <link.h>
#include <langinfo.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <clocale>
#include <cstring>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <thread>
#include <vector>
#include <fmt/format.h>

#include "base/uSysUtils.h"
#include "base/uTextUtils.h"
#include "dbaccess/odbc/uOdbcBackend.h"
#include "dbaccess/uStatementWatchdog.h"
#include "dbaccess/uTlsKeys.h"
#include "sqltext/uSqlKeywords.h"
#include "sqltext/uSqlSupport.h"
#include "dbaccess/uConnectionKeys.h"

namespace kdn2::odbc {

namespace {

// The words of a text: its runs of letters, digits and bytes past ASCII.
std::vector<std::string> Words(std::string_view text)
{
    std::vector<std::string> words;
    std::string word;
    for (const char c : std::string(text) + ' ') {
        if (std::isalnum(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) >= 0x80) {
            word += c;
        } else if (!word.empty()) {
            words.push_back(std::move(word));
            word.clear();
        }
    }
    return words;
}

// The key of an entry of text whose value may hold a secret and of which message quotes a piece (libpq's `missing
// "=" after "tail"` for a pqopt holding a password cut at a blank); empty when none does. Every key here goes on to
// the driver, so a secret is told by its key's name, or by a value that names one of its own keys so.
std::string SecretPieceQuoted(std::string_view message, std::string_view text)
{
    struct TEntry {
        std::string Key, Value;
        bool Secret;
    };
    std::vector<TEntry> entries;
    for (const std::string& entry : SplitOdbcConnectionString(text)) {
        const size_t eq = entry.find('=');
        if (eq == std::string::npos) continue;
        const std::string key(Trim(std::string_view(entry).substr(0, eq)));
        std::string value = OdbcEntryValue({entry}, key).value_or("");
        const bool secret =
            IsSecretConnectionKey(key) || (value.find('=') != std::string::npos && IsSecretKeyName(value));
        entries.push_back({key, std::move(value), secret});
    }
    // A word the string also gives outside its secrets (a user name the driver's refusal names) quotes none.
    std::vector<std::string> said;
    for (std::string& word : Words(message)) {
        const bool open = std::ranges::any_of(entries, [&](const TEntry& e) {
            return !e.Secret && std::ranges::count(Words(e.Value), word) > 0;
        });
        if (!open) said.push_back(std::move(word));
    }
    for (const TEntry& e : entries) {
        if (!e.Secret || Trim(e.Value).empty()) continue;
        // A word of one or two letters ("1", "to") tells little of a secret and stands in most messages (a
        // password "p" in "response"), whole or as a word.
        if (Trim(e.Value).size() >= 3 && message.find(Trim(e.Value)) != std::string_view::npos) return e.Key;
        for (const std::string& word : Words(e.Value))
            if (word.size() >= 3 && std::ranges::count(said, word) > 0) return e.Key;
    }
    return {};
}

SQLINTEGER ToTxnIsolation(TDbIsolationLevel level)
{
    switch (level) {
    case dilReadUncommitted: return SQL_TXN_READ_UNCOMMITTED;
    case dilReadCommitted: return SQL_TXN_READ_COMMITTED;
    case dilRepeatableRead: return SQL_TXN_REPEATABLE_READ;
    case dilSerializable: return SQL_TXN_SERIALIZABLE;
    }
    return SQL_TXN_READ_COMMITTED;
}

// The driver manager hands a driver without wide entry points (Debian's SQLite3 one) its text converted to the
// charset of the process's LC_CTYPE, which is ASCII until someone sets it: Japanese would reach it as garbage. Those
// drivers read UTF-8, as the program's texts are; the other categories (numbers, messages) stay as they are.
void UseUtf8CharacterType()
{
    static std::once_flag once;
    std::call_once(once, [] {
        const char* codeset = nl_langinfo(CODESET);
        if (codeset && (SameText(codeset, "UTF-8") || SameText(codeset, "utf8"))) return;
        if (!setlocale(LC_CTYPE, "C.UTF-8")) setlocale(LC_CTYPE, "en_US.UTF-8");
    });
}

// The full path of the loaded library a driver names as its own (the driver manager has loaded it by now).
std::string LoadedLibraryPath(const std::string& name)
{
    struct Search {
        std::string Name, Path;
    } search{name, {}};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* s = static_cast<Search*>(data);
            const std::string_view path = info->dlpi_name ? info->dlpi_name : "";
            const size_t slash = path.rfind('/');
            const std::string_view file = path.substr(slash == std::string_view::npos ? 0 : slash + 1);
            // Drivers name themselves by their file name, some without its "lib" ("sqlite3odbc.so").
            if (file != s->Name && file != "lib" + s->Name) return 0;
            s->Path = path;
            return 1;
        },
        &search);
    return search.Path;
}

} // namespace

OdbcConnection::~OdbcConnection()
{
    Close();
    EndWatch(*this);
}

void OdbcConnection::Inform(const std::vector<DiagRecord>& records)
{
    if (!m_InfoHandler) return;
    for (const DiagRecord& r : records) m_InfoHandler(r);
}

std::string OdbcConnection::HostToLookUp(const TDbConnectParams& params) const
{
    const std::vector<std::string> entries = SplitOdbcConnectionString(
        params.SpecificOptions.Has("ConnectionString") ? params.SpecificOptions.Get("ConnectionString")
                                                       : OdbcConnectionString(params));
    const std::optional<std::string> server = OdbcEntryValue(entries, "Server");
    return server ? HostNameToLookUp(UnbracketedHost(std::string(Trim(*server)))) : std::string();
}

void OdbcConnection::DoOpen(const TDbConnectParams& params)
{
    if (m_bConnected) return;
    m_Params = params;
    UseUtf8CharacterType();
    std::string text = params.SpecificOptions.Has("ConnectionString") ? params.SpecificOptions.Get("ConnectionString")
                                                                      : OdbcConnectionString(params);
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, m_Env.Out())))
        throw EDbError(kBackendName, "The ODBC driver manager could not be started (SQLAllocHandle).");
    SQLSetEnvAttr(m_Env.Get(), SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    // SQLite's driver waits for a database another process has locked as long as its own Timeout says (100 s unless
    // the string names one), whatever the run's time limit, and no cancel ends that wait: it gets the run's wait
    // ("BusyTimeout", milliseconds) unless the string names its own.
    text = WithFileDsnEntries(text);
    const TDriverSources sources = ResolveDriver(SplitOdbcConnectionString(text));
    // psqlODBC's ANSI build knows no wide characters, in which every text is asked for here: it would answer each
    // value, the session's first question included, with "Received an unsupported type from Postgres.". Refused
    // before the login, so no password goes to a session that cannot run.
    if (sources.Library == "psqlodbca.so" || sources.Library.starts_with("psqlodbca.so."))
        throw EDbError(kBackendName,
                       fmt::format("The ODBC driver {}{} is psqlODBC's ANSI build, which reads no text as Unicode; "
                                   "the program reads every text so. Name the Unicode driver instead: "
                                   "Driver=PostgreSQL Unicode (psqlodbcw.so).",
                                   sources.DriverSection.empty() ? "" : sources.DriverSection + " (",
                                   sources.DriverSection.empty() ? sources.Library : sources.Library + ")"));
    const std::string_view row = DriverRowName(sources.Library);
    const TComposedDriverString composed = ComposeDriverString(sources, text);
    text = composed.Entries;
    // The entry of the program's own settings that asked (a SQL Server string's), else the one the driver's row read.
    m_sTlsAsked = composed.Asked.empty() || params.Tls.Request.empty() ? composed.Asked : params.Tls.Request;
    const std::vector<std::string> entries = SplitOdbcConnectionString(text);
    // It waits that long once more for a statement that writes (10.2 s for a limit of 5): it is told half.
    m_bWaitsForLocks = row == "sqliteodbc";
    if (const std::string busy = params.SpecificOptions.Get("BusyTimeout");
        !busy.empty() && !OdbcEntryValue(entries, "Timeout") && m_bWaitsForLocks)
        text += ";Timeout=" + std::to_string(std::max<int64_t>(std::atoll(busy.c_str()) / 2, 1));
    // A result written to a file is read a block of rows at a time where the driver can, not held whole.
    const TStreamingChoice streaming = StreamingDefaults(sources, entries);
    text += streaming.Added;
    m_bSizesDriverBlock = streaming.Added.find(";Fetch=") != std::string::npos;
    text += composed.Tls;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, m_Env.Get(), m_Dbc.Out())))
        RaiseError(SQL_HANDLE_ENV, m_Env.Get(), "SQLAllocHandle");
    const std::string timeout = params.SpecificOptions.Get("ConnectionTimeout");
    const int seconds = timeout.empty() ? 15 : std::max(StrToInt(timeout), 0);
    // FreeTDS's own login time-out, reached against a silent server, sends a cancel and waits for its answer
    // again and again; a broken socket ends its login at once. Its limit is put past the door's deadline and grace,
    // so the door's shut sockets end the login before FreeTDS's time-out starts that loop.
    const int driverSeconds =
        row == "FreeTDS" && seconds > 0 ? seconds + 3 * TConnectionWatch::kDropGraceSeconds : seconds;
    SQLSetConnectAttrW(m_Dbc.Get(), SQL_ATTR_LOGIN_TIMEOUT,
                       reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(driverSeconds)), 0);
    if (params.SpecificOptions.IsTrue("ReadOnly"))
        SQLSetConnectAttrW(m_Dbc.Get(), SQL_ATTR_ACCESS_MODE, reinterpret_cast<SQLPOINTER>(SQL_MODE_READ_ONLY), 0);
    std::u16string wide = ToUtf16(text);
    // The driver manager takes the length as a signed 16-bit count: a longer string would go with a length that is
    // negative (refused as a bad length) or cut to what is left over past 65,536, losing the entries at its end, the
    // TLS ones among them. Its end marked by a NUL instead crashes the drivers, which copy it into buffers of their
    // own.
    constexpr size_t kLongestString = std::numeric_limits<SQLSMALLINT>::max();
    if (wide.size() > kLongestString)
        throw EDbError(kBackendName, fmt::format("The connection string is {} characters long: the ODBC driver manager "
                                                 "takes at most {}. Shorten its longest values.",
                                                 wide.size(), kLongestString));
    SQLSMALLINT outLength = 0;
    // FreeTDS waits for ever for the answer of a server that accepts the connection and then stays silent, and a
    // login cannot be cancelled through ODBC: the login's own bound (the connection's door) shuts its sockets.
    const std::map<int, std::string> socketsBefore = OpenSockets();
    const SQLRETURN rc = SQLDriverConnectW(m_Dbc.Get(), nullptr, W(wide), static_cast<SQLSMALLINT>(wide.size()),
                                           nullptr, 0, &outLength, SQL_DRIVER_NOPROMPT);
    m_Sockets = SocketsOpenedSince(socketsBefore);
    if (!SQL_SUCCEEDED(rc)) {
        try {
            RaiseError(SQL_HANDLE_DBC, m_Dbc.Get(), "SQLDriverConnect");
        } catch (const EDbError& e) {
            m_Dbc.Reset();
            m_Env.Reset();
            if (const std::string key = SecretPieceQuoted(e.what(), text); !key.empty()) {
                EDbError hidden(e.Backend(),
                                fmt::format("The ODBC driver refused the connection string (SQLSTATE {}), and its "
                                            "message quotes a part of the entry {}, which may hold a password: the "
                                            "message is not shown. Check how that value is written (a value that "
                                            "holds \";\" or blanks at an end goes in braces).",
                                            e.SqlState(), key),
                                e.NativeCode(), e.SqlState());
                hidden.SetKind(e.Kind());
                throw hidden;
            }
            if (m_sTlsAsked.empty()) throw;
            // The driver's refusal names its own setting; the run names the entry that asked for TLS.
            EDbError named(e.Backend(),
                           fmt::format("{}\nTLS was asked for ({}); the connection was not made.", e.what(),
                                       m_sTlsAsked),
                           e.NativeCode(), e.SqlState());
            named.SetKind(e.Kind());
            throw named;
        } catch (...) {
            m_Dbc.Reset();
            m_Env.Reset();
            throw;
        }
    }
    m_bConnected = true;
    if (rc == SQL_SUCCESS_WITH_INFO) Inform(ReadDiagnostics(SQL_HANDLE_DBC, m_Dbc.Get()));
    try {
        m_sQuote = InfoText(SQL_IDENTIFIER_QUOTE_CHAR);
    } catch (const EDbError&) {
        // A driver without this SQLGetInfo item: the standard quote, which most databases read.
        m_sQuote = "\"";
    }
    // The database behind the driver reads its statements as it does on the internal road.
    m_Reading = TSqlReading{};
    m_Reading.DollarQuotes = true;
    m_bPostgreSqlServer = false;
    try {
        const std::string dbms = UpperCase(InfoText(SQL_DBMS_NAME));
        if (dbms.find("MYSQL") != std::string::npos || dbms.find("MARIADB") != std::string::npos) {
            m_Reading = MySqlReading();
            const std::string version = InfoText(SQL_DBMS_VER);
            m_bMariaDbServer =
                dbms.find("MARIADB") != std::string::npos || UpperCase(version).find("MARIADB") != std::string::npos;
            // "10.11.19-MariaDB..." or "10.11.0019": the first three numbers.
            long parts[3] = {};
            size_t k = 0;
            for (size_t i = 0; i < version.size() && k < 3;) {
                if (version[i] < '0' || version[i] > '9') {
                    ++i;
                    continue;
                }
                while (i < version.size() && version[i] >= '0' && version[i] <= '9')
                    parts[k] = parts[k] * 10 + (version[i++] - '0');
                ++k;
            }
            m_nServerVersion = parts[0] * 10000 + parts[1] * 100 + parts[2];
        } else if (dbms.find("POSTGRES") != std::string::npos) {
            m_Reading = PostgreSqlReading();
            m_bPostgreSqlServer = true;
        } else if (dbms.find("SQLITE") != std::string::npos) {
            m_Reading = SqliteReading();
        }
    } catch (const EDbError&) {
        // A driver that names no DBMS gets the plain reading.
    }
    if (m_sQuote == " ") m_sQuote.clear();
    std::string driver;
    try {
        driver = InfoText(SQL_DRIVER_NAME);
    } catch (const EDbError&) {
        // A driver that does not name itself is taken for the one the string resolved to, and for a wide one.
    }
    // The options and the TLS entries were written for the driver the string resolved to: a driver manager that
    // loaded another one would get them in a spelling that driver may read otherwise.
    if (!driver.empty() && DriverRowName(driver) != row) {
        DoClose();
        throw EDbError(kBackendName, fmt::format("The driver manager loaded {} for this connection string, which the "
                                                 "program took for {}: its TLS settings were written for another "
                                                 "driver. The session was closed before its first statement; name "
                                                 "the driver by its registered name or its library file.",
                                                 driver, row.empty() ? "a driver it has no settings for" : row));
    }
    try {
        const bool psqlOdbc = row == "psqlODBC";
        m_bDatesLoseText = psqlOdbc;
        m_bPsqlOdbc = psqlOdbc;
        m_bFetchDiesWithLink = psqlOdbc;
        m_bCommitsOpenBlocks = psqlOdbc;
        m_bBinaryArraysOfOneLength = row == "sqliteodbc";
        // MariaDB's driver sends a parameter array in bulk, where a row the server refuses on a table without
        // transactions (a value outside an ENUM's list under a strict mode) is left out with success reported, and
        // it reads a text holding a NUL byte as wide characters only up to the NUL.
        m_bMariaDbDriver = row == "MariaDB ODBC";
        if (m_bMariaDbDriver) m_nParamArrays = 0;
        m_bForwardOnlyStreams = m_bMariaDbDriver && MariaDbDriverStreams(InfoText(SQL_DRIVER_VER));
        // A driver that reads the key and ignores it streams nothing, and its cursors stay as they were.
        m_StreamingSwitch = m_bMariaDbDriver && !m_bForwardOnlyStreams ? TStreamingSwitch::None : streaming.Switch;
        const std::string path = driver.empty() ? std::string() : LoadedLibraryPath(driver);
        if (void* handle = path.empty() ? nullptr : dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD)) {
            m_bWideDriver = dlsym(handle, "SQLExecDirectW") != nullptr;
            dlclose(handle);
        }
    } catch (const EDbError&) {
        // A driver whose version does not answer streams nothing.
    }
}

std::optional<bool> OdbcConnection::DoSessionEncrypted()
{
    // The server's own view of this session, asked before anything else runs on it.
    const char* sql = nullptr;
    // MySQL's answer is the cipher in its second column, empty in clear; the others answer yes or no.
    bool cipher = false;
    const std::string dbms = UpperCase(InfoText(SQL_DBMS_NAME));
    if (m_bPostgreSqlServer)
        sql = "SELECT CASE WHEN ssl THEN 'yes' ELSE 'no' END FROM pg_stat_ssl WHERE pid = pg_backend_pid()";
    else if (dbms.find("MYSQL") != std::string::npos || dbms.find("MARIADB") != std::string::npos) {
        // information_schema.session_status is MariaDB's and old MySQL's only; SHOW answers on each.
        sql = "SHOW SESSION STATUS LIKE 'Ssl_cipher'";
        cipher = true;
    } else if (dbms.find("SQL SERVER") != std::string::npos)
        // The session's own property, which a login without VIEW SERVER STATE may read.
        sql = "SELECT CASE WHEN CAST(CONNECTIONPROPERTY('encrypt_option') AS nvarchar(10)) = 'TRUE' THEN 'yes' ELSE "
              "'no' END";
    if (!sql) return std::nullopt;
    StmtHandle stmt;
    AllocStatement(stmt);
    Check(*this, SendText(stmt.Get(), sql, false), SQL_HANDLE_STMT, stmt.Get(), "SQLExecDirect");
    std::string answer;
    if (SQL_SUCCEEDED(SQLFetch(stmt.Get()))) GetText(*this, stmt.Get(), cipher ? 2 : 1, answer);
    return cipher ? !answer.empty() : answer == "yes";
}

SQLRETURN OdbcConnection::SendText(SQLHSTMT stmt, const std::string& text, bool prepare)
{
    if (!m_bWideDriver) {
        auto* bytes = reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.data()));
        const auto length = static_cast<SQLINTEGER>(text.size());
        return prepare ? SQLPrepare(stmt, bytes, length) : SQLExecDirect(stmt, bytes, length);
    }
    std::u16string wide = ToUtf16(text);
    const auto length = static_cast<SQLINTEGER>(wide.size());
    return prepare ? SQLPrepareW(stmt, W(wide), length) : SQLExecDirectW(stmt, W(wide), length);
}

void OdbcConnection::DoClose()
{
    if (m_bConnected) {
        if (m_bInTransaction || m_bScriptTransaction) SQLEndTran(SQL_HANDLE_DBC, m_Dbc.Get(), SQL_ROLLBACK);
        SQLDisconnect(m_Dbc.Get());
    }
    m_bConnected = false;
    m_StreamingSwitch = TStreamingSwitch::None;
    m_bDeclareFetch = false;
    m_Sockets.clear();
    m_bInTransaction = false;
    m_bScriptTransaction = false;
    m_nParamArrays = -1;
    m_nGetDataReach = -1;
    m_Dbc.Reset();
    m_Env.Reset();
}

void OdbcConnection::AfterStatementText(std::string_view text)
{
    if (!m_bCommitsOpenBlocks || m_bInTransaction) return;
    const TTextPos start = SkipBlanksAndComments(text, 1);
    if (start > TextLength(text)) return;
    const std::string first(GetSqlToken(text, start, false, false));
    const TTextPos next = SkipBlanksAndComments(text, start + TextLength(first));
    const std::string second(next <= TextLength(text) ? GetSqlToken(text, next, false, false) : std::string_view());
    const bool opens = SameText(first, "BEGIN") || (SameText(first, "START") && SameText(second, "TRANSACTION"));
    // ROLLBACK TO SAVEPOINT and PREPARE TRANSACTION leave the transaction as it is, or end it where a later COMMIT
    // PREPARED or ROLLBACK PREPARED says.
    const bool ends = SameText(first, "COMMIT") || SameText(first, "END") || SameText(first, "ABORT") ||
                      (SameText(first, "ROLLBACK") && !SameText(second, "TO"));
    if (opens && !m_bScriptTransaction) {
        Check(*this,
              SQLSetConnectAttrW(m_Dbc.Get(), SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
              SQL_HANDLE_DBC, m_Dbc.Get(), "SQLSetConnectAttr(SQL_ATTR_AUTOCOMMIT)");
        m_bScriptTransaction = true;
    } else if (ends && m_bScriptTransaction) {
        // The server ended the transaction; switching back commits nothing.
        m_bScriptTransaction = false;
        Check(*this,
              SQLSetConnectAttrW(m_Dbc.Get(), SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0),
              SQL_HANDLE_DBC, m_Dbc.Get(), "SQLSetConnectAttr(SQL_ATTR_AUTOCOMMIT)");
    }
}

void OdbcConnection::DoStartTransaction(TDbIsolationLevel level, bool readOnly)
{
    (void)readOnly; // the access mode of a read-only connection is set when it opens
    if (!m_bConnected) throw EDbError(kBackendName, "The ODBC connection is not open.");
    // Not every driver can change the level (SQLite's has one); the transaction still starts.
    SQLSetConnectAttrW(m_Dbc.Get(), SQL_ATTR_TXN_ISOLATION,
                       reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(ToTxnIsolation(level))), 0);
    Check(*this,
          SQLSetConnectAttrW(m_Dbc.Get(), SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
          SQL_HANDLE_DBC, m_Dbc.Get(), "SQLSetConnectAttr(SQL_ATTR_AUTOCOMMIT)");
    m_bInTransaction = true;
}

namespace {

void EndTransaction(OdbcConnection& conn, bool& inTransaction, SQLSMALLINT completion)
{
    if (!inTransaction) return;
    const SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, conn.Dbc(), completion);
    // Read before the calls below, which clear them.
    const std::vector<DiagRecord> records = rc == SQL_ERROR || rc == SQL_SUCCESS_WITH_INFO
                                                ? ReadDiagnostics(SQL_HANDLE_DBC, conn.Dbc())
                                                : std::vector<DiagRecord>();
    // Whatever the end did, the connection goes back to committing every statement by itself. SQLite's driver keeps
    // the transaction of a COMMIT a reader's lock refused, and commits it when autocommit comes back on: it is
    // rolled back first, so that the rows said refused are not stored once the reader lets go.
    inTransaction = false;
    if (rc == SQL_ERROR && completion == SQL_COMMIT) SQLEndTran(SQL_HANDLE_DBC, conn.Dbc(), SQL_ROLLBACK);
    SQLSetConnectAttrW(conn.Dbc(), SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
    const char* context = completion == SQL_COMMIT ? "SQLEndTran(commit)" : "SQLEndTran(rollback)";
    if (rc == SQL_ERROR) RaiseRecords(records, context);
    if (rc == SQL_SUCCESS_WITH_INFO) {
        conn.Inform(records);
        return;
    }
    Check(conn, rc, SQL_HANDLE_DBC, conn.Dbc(), context);
}

} // namespace

namespace {

// Whether psqlODBC found its link lost: it answers from its own state, with no turn on the wire (other drivers ping
// the server for it).
bool PsqlOdbcLinkLost(SQLHDBC dbc)
{
    SQLUINTEGER dead = SQL_CD_FALSE;
    return SQL_SUCCEEDED(SQLGetConnectAttrW(dbc, SQL_ATTR_CONNECTION_DEAD, &dead, sizeof dead, nullptr)) &&
           dead == SQL_CD_TRUE;
}

} // namespace

void OdbcConnection::DoCommit()
{
    m_bCommitNotSent = false;
    // psqlODBC releases a freed statement's plan in a turn of its own before the next request; a link lost there
    // leaves it taking the transaction for ended, and it then answers the COMMIT as done without sending it. The
    // server ends a transaction whose link is gone undone.
    if (m_bPsqlOdbc && m_bInTransaction && PsqlOdbcLinkLost(m_Dbc.Get())) {
        m_bCommitNotSent = true;
        m_bInTransaction = false;
        throw EDbError(kBackendName,
                       "The connection was lost before the COMMIT was sent: the transaction was not committed, and "
                       "the server undoes it with the connection.",
                       0, "08003");
    }
    EndTransaction(*this, m_bInTransaction, SQL_COMMIT);
    // Done by the driver's word alone, over a link it found lost meanwhile: not the server's answer.
    if (m_bPsqlOdbc && PsqlOdbcLinkLost(m_Dbc.Get()))
        throw EDbError(kBackendName, "The connection was lost while the COMMIT was awaited.", 0, "08S01");
}

void OdbcConnection::DoRollback() { EndTransaction(*this, m_bInTransaction, SQL_ROLLBACK); }

bool OdbcConnection::AllocStatement(StmtHandle& stmt, std::string_view text)
{
    if (!m_bConnected) throw EDbError(kBackendName, "The ODBC connection is not open.");
    stmt.Reset();
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, m_Dbc.Get(), stmt.Out())))
        RaiseError(SQL_HANDLE_DBC, m_Dbc.Get(), "SQLAllocHandle(statement)");
    const bool plain = m_StreamingSwitch != TStreamingSwitch::None && !text.empty() && IsPlainQuery(text, Reading());
    switch (m_StreamingSwitch) {
    case TStreamingSwitch::CursorType:
        // A static cursor reads the result as the driver does without the option: whole, and run at once.
        SQLSetStmtAttrW(stmt.Get(), SQL_ATTR_CURSOR_TYPE,
                        reinterpret_cast<SQLPOINTER>(plain ? SQL_CURSOR_FORWARD_ONLY : SQL_CURSOR_STATIC), 0);
        return plain;
    case TStreamingSwitch::DeclareFetch: StreamNext(plain); return plain && m_StreamingSwitch != TStreamingSwitch::None;
    case TStreamingSwitch::None: break;
    }
    if (m_bForwardOnlyStreams)
        SQLSetStmtAttrW(stmt.Get(), SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_FORWARD_ONLY), 0);
    return m_bForwardOnlyStreams;
}

void OdbcConnection::StreamNext(bool streams)
{
    if (m_StreamingSwitch != TStreamingSwitch::DeclareFetch || streams == m_bDeclareFetch) return;
    // psqlODBC's own connection attribute for its UseDeclareFetch key (SQL_ATTR_PGOPT_USE_DECLAREFETCH).
    constexpr SQLINTEGER kUseDeclareFetch = 65539;
    const SQLRETURN rc =
        SQLSetConnectAttrW(m_Dbc.Get(), kUseDeclareFetch, reinterpret_cast<SQLPOINTER>(streams ? 1 : 0), 0);
    if (SQL_SUCCEEDED(rc)) {
        m_bDeclareFetch = streams;
        return;
    }
    // A driver without the attribute reads every result whole, as it does without the key.
    if (!m_bDeclareFetch) m_StreamingSwitch = TStreamingSwitch::None;
}

int64_t OdbcConnection::DoExecDirect(const std::string& sql)
{
    RefuseNulInStatement(sql);
    size_t end = std::string::npos;
    if (const std::optional<size_t> second = FindSecondStatement(sql, Reading(), &end)) {
        const int position = static_cast<int>(Utf16Position(sql, static_cast<TTextPos>(*second + 1)));
        throw EDbError(kBackendName, MoreThanOneStatementMessage(position), 0, "42000", position);
    }
    RefuseClientCopy(sql);
    const std::string text = DriverText(end == std::string::npos ? sql : sql.substr(0, end));
    StmtHandle stmt;
    AllocStatement(stmt, text);
    SQLRETURN rc;
    {
        RunningScope running(*this, stmt.Get());
        rc = SendText(stmt.Get(), text, false);
    }
    Check(*this, rc, SQL_HANDLE_STMT, stmt.Get(), "SQLExecDirect");
    if (rc == SQL_SUCCESS_WITH_INFO) RaiseHiddenError();
    SQLLEN rows = 0;
    if (rc != SQL_NO_DATA) SQLRowCount(stmt.Get(), &rows);
    AfterStatementText(sql);
    return rows < 0 ? 0 : static_cast<int64_t>(rows);
}

void OdbcConnection::RefuseClientCopy(std::string_view text) const
{
    // Refused before it is sent: feature_not_supported says nothing of it reached the server.
    if (m_bPostgreSqlServer && IsClientCopy(text, Reading()))
        throw EDbError(kBackendName, ClientCopyMessage(), 0, "0A000");
}

bool OdbcConnection::MayHaveMoreResults(std::string_view text) const
{
    if (!m_bMariaDbDriver) return true;
    // A dump writes its triggers inside executable comments ("/*!50003 CREATE*/ /*!50003 TRIGGER ...").
    const std::string opened = m_Reading.ExecutableComments
                                   ? OpenExecutableComments(text, m_nServerVersion, m_bMariaDbServer)
                                   : std::string(text);
    const std::vector<std::string> first = LeadingWords(opened, 1);
    return first.empty() || first[0] != "CREATE";
}

namespace {

// The line and column (from 1, in characters) of the byte at offset in text.
std::string LineAndColumn(std::string_view text, size_t offset)
{
    size_t line = 1, column = 1;
    for (size_t i = 0; i < offset && i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            ++line;
            column = 1;
        } else if ((c & 0xC0) != 0x80) {
            ++column;
        }
    }
    return fmt::format("line {}, column {}", line, column);
}

// The "?" that sqliteodbc counts as parameter markers. It knows no comments: a quote opens a text up to the next one
// of its kind (doubled, it stands for itself; unmatched, the text runs to the end), and an escape sequence in
// braces ("{fn ...}", "{d '...'}") is no place for markers.
size_t SqliteDriverMarkerCount(std::string_view text)
{
    size_t count = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\'' || c == '"') {
            size_t j = i + 1;
            while (j < text.size() && !(text[j] == c && (j + 1 >= text.size() || text[j + 1] != c)))
                j += text[j] == c ? 2 : 1;
            i = j;
        } else if (c == '{') {
            char quote = 0;
            size_t end = i + 1;
            for (; end < text.size() && (quote || text[end] != '}'); ++end) {
                if (quote && text[end] == quote)
                    quote = 0;
                else if (!quote && (text[end] == '\'' || text[end] == '"'))
                    quote = text[end];
            }
            const bool dateOrTime = i + 1 < text.size() && std::strchr("dDtT", text[i + 1]) != nullptr;
            const std::string_view inside = text.substr(i, end - i);
            if (end < text.size() && (!dateOrTime || inside.find('\'') != std::string_view::npos)) i = end;
        } else if (c == '?') {
            ++count;
        }
    }
    return count;
}

// Calls f(kind, begin, end) for the spans of text read by the rules, a byte of code at a time (offsets from 0).
template <class F>
void ForEachSpan(std::string_view text, const TSqlReading& reading, F f)
{
    for (size_t i = 0; i < text.size();) {
        const TSqlSpan span = SqlSpanAt(text, static_cast<TTextPos>(i) + 1, reading);
        const size_t after = span.Kind == skCode ? i + 1 : static_cast<size_t>(span.After - 1);
        f(span.Kind, i, after);
        i = after;
    }
}

// The offsets of the "?" in comments (inComments) or in code of text, read by the rules.
std::vector<size_t> QuestionMarks(std::string_view text, const TSqlReading& reading, bool inComments)
{
    std::vector<size_t> at;
    ForEachSpan(text, reading, [&](TSqlSpanKind kind, size_t begin, size_t end) {
        if ((kind == skComment) == inComments && (kind == skCode || kind == skComment))
            for (size_t k = begin; k < end; ++k)
                if (text[k] == '?') at.push_back(k);
    });
    return at;
}

} // namespace

std::string OdbcConnection::DriverText(std::string text, const std::vector<size_t>& markers) const
{
    if (m_bPsqlOdbc) {
        // psqlODBC takes every "?" of the code for a parameter marker and has no setting that reads one otherwise:
        // PostgreSQL's operators ? ?| ?& never reach the server through it.
        if (static_cast<size_t>(std::ranges::count(text, '?')) <= markers.size()) return text;
        for (const size_t at : QuestionMarks(text, Reading(), false))
            if (std::ranges::find(markers, at) == markers.end())
                throw EDbError(kBackendName,
                               fmt::format("psqlODBC takes the \"?\" at {} of the statement for a parameter marker "
                                           "(the driver has no setting to read it as the operator it is); the "
                                           "internal road (ProviderName=PostgreSQL) runs the statement as written.",
                                           LineAndColumn(text, at)),
                               0, "07002");
        return text;
    }
    if (m_bBinaryArraysOfOneLength) {
        if (SqliteDriverMarkerCount(text) == markers.size()) return text;
        // The driver would count a "?" of a comment, or one a quote in a comment hides from it, and refuse the
        // statement. Where SQLite keeps no text of it, the comments that mislead the driver are blanked, every
        // byte at its place; the text of a CREATE or ALTER is kept as written, comments and all.
        const std::vector<std::string> first = LeadingWords(text, 1);
        if (!first.empty() && (first[0] == "CREATE" || first[0] == "ALTER")) {
            const std::vector<size_t> inComments = QuestionMarks(text, Reading(), true);
            if (inComments.empty()) return text;
            throw EDbError(kBackendName,
                           fmt::format("SQLite's ODBC driver reads comments as code and takes the \"?\" at {} of "
                                       "the statement for a parameter marker; SQLite keeps the comment with the {} "
                                       "statement, so it is not left out: the internal road (ProviderName=SQLite) "
                                       "runs the statement as written.",
                                       LineAndColumn(text, inComments[0]), first[0]),
                           0, "07002");
        }
        std::string blanked = text;
        ForEachSpan(text, Reading(), [&](TSqlSpanKind kind, size_t begin, size_t end) {
            if (kind == skComment && text.substr(begin, end - begin).find_first_of("?'\"{;") != std::string::npos)
                for (size_t k = begin; k < end; ++k)
                    if (text[k] != '\n') blanked[k] = ' ';
        });
        return blanked;
    }
    if (m_bMariaDbDriver) {
        // The driver judges by a statement's first word whether rows come back: the rows of HANDLER ... READ it
        // leaves unread, gives none, and the session's next statement fails with an empty message though the server
        // ran it.
        const std::vector<std::string> first = LeadingWords(text, 1);
        if (!first.empty() && first[0] == "HANDLER" && SqlContainsWord(text, "READ", Reading().BackslashEscapes))
            throw EDbError(kBackendName,
                           "MariaDB's ODBC driver gives no rows of HANDLER ... READ and leaves them unread, which "
                           "breaks the session's next statement; the internal road (ProviderName=MySQL) runs it.",
                           0, "HY000");
    }
    if (!m_bMariaDbDriver || !m_Reading.ExecutableComments || text.find("/*") == std::string::npos) return text;
    // The driver judges by the statement's first word whether rows come back; only a statement that begins inside
    // an executable comment is opened, and only one whose rows the driver would leave unread: other statements
    // stay as written, so the driver does not refuse what the server alone should see (SET NAMES in a dump).
    const std::string opened = OpenExecutableComments(text, m_nServerVersion, m_bMariaDbServer);
    size_t i = 0;
    while (i < text.size()) {
        if (static_cast<unsigned char>(text[i]) <= ' ') {
            ++i;
            continue;
        }
        const TSqlSpan span = SqlSpanAt(text, static_cast<TTextPos>(i) + 1, m_Reading);
        if (span.Kind != skComment) break;
        i = static_cast<size_t>(span.After - 1);
    }
    if (i >= text.size() || text.compare(i, 2, "/*") != 0 || opened.compare(i, 2, "/*") == 0) return text;
    size_t start = i;
    while (start < opened.size() && static_cast<unsigned char>(opened[start]) <= ' ') ++start;
    size_t end = start;
    while (end < opened.size() && std::isalpha(static_cast<unsigned char>(opened[end]))) ++end;
    const std::string word = UpperCase(opened.substr(start, end - start));
    static const char* const kRowWords[] = {"SELECT",  "WITH", "VALUES", "TABLE",    "SHOW",    "DESC",     "DESCRIBE",
                                            "EXPLAIN", "CALL", "CHECK",  "CHECKSUM", "ANALYZE", "OPTIMIZE", "REPAIR"};
    for (const char* rowWord : kRowWords)
        if (word == rowWord) return opened;
    return text;
}

std::unique_ptr<TDbQuery> OdbcConnection::DoCreateQuery() { return std::make_unique<OdbcQuery>(*this); }

void OdbcConnection::SetRunning(SQLHSTMT stmt)
{
    std::lock_guard lock(m_RunningLock);
    m_Running = stmt;
}

SQLHSTMT OdbcConnection::Running()
{
    std::lock_guard lock(m_RunningLock);
    return m_Running;
}

void OdbcConnection::Drop()
{
    // Drivers that read from a socket fail there once it is shut down; SQLite's has none. Without the cancel's lock:
    // a cancel the server does not answer must not hold back the drop. The sockets stay until Close stopped the watch.
    ShutdownSockets(m_Sockets);
}

void OdbcConnection::Cancel()
{
    // The lock keeps the handle alive: the statement's owner clears it under the same lock before freeing it.
    std::lock_guard lock(m_RunningLock);
    if (m_Running != SQL_NULL_HSTMT) SQLCancel(m_Running);
}

std::string OdbcConnection::InfoText(SQLUSMALLINT infoType)
{
    if (!m_bConnected) throw EDbError(kBackendName, "The ODBC connection is not open.");
    SQLWCHAR buffer[512] = {};
    SQLSMALLINT length = 0;
    const SQLRETURN rc = SQLGetInfoW(m_Dbc.Get(), infoType, buffer, sizeof(buffer), &length);
    if (!SQL_SUCCEEDED(rc)) RaiseError(SQL_HANDLE_DBC, m_Dbc.Get(), "SQLGetInfo");
    const size_t units = std::min<size_t>(static_cast<size_t>(length) / sizeof(SQLWCHAR), std::size(buffer) - 1);
    return FromUtf16Terminated(buffer, units);
}

void OdbcConnection::RaiseHiddenError()
{
    if (!m_bMariaDbDriver) return;
    StmtHandle stmt;
    AllocStatement(stmt);
    if (!SQL_SUCCEEDED(SendText(stmt.Get(), "SHOW WARNINGS", false))) return;
    // Level, Code, Message: the first error the statement raised.
    while (SQL_SUCCEEDED(SQLFetch(stmt.Get()))) {
        std::string level, message;
        if (!GetText(*this, stmt.Get(), 1, level) || !SameText(level, "Error")) continue;
        int64_t code = 0;
        SQLLEN ind = 0;
        if (!SQL_SUCCEEDED(SQLGetData(stmt.Get(), 2, SQL_C_SBIGINT, &code, sizeof code, &ind))) code = 0;
        GetText(*this, stmt.Get(), 3, message);
        throw EDbError(kBackendName, message, static_cast<int>(code), "HY000");
    }
}

void OdbcConnection::SizeDriverBlock(size_t rows)
{
    if (!m_bSizesDriverBlock || rows == m_nDriverBlock) return;
    // psqlODBC's own attribute of its Fetch (SQL_ATTR_PGOPT_FETCH), read each time it asks the server for a block.
    constexpr SQLINTEGER kPsqlOdbcFetch = 65541;
    if (SQL_SUCCEEDED(SQLSetConnectAttrW(m_Dbc.Get(), kPsqlOdbcFetch,
                                         reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(rows)), SQL_IS_INTEGER)))
        m_nDriverBlock = rows;
}

bool OdbcConnection::ParamArrays()
{
    if (m_nParamArrays < 0) {
        // A driver that cannot take arrays lowers the size it is given (01S02) or refuses it.
        StmtHandle stmt;
        AllocStatement(stmt);
        SQLULEN size = 0;
        const SQLRETURN rc = SQLSetStmtAttrW(stmt.Get(), SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(16), 0);
        if (SQL_SUCCEEDED(rc)) SQLGetStmtAttrW(stmt.Get(), SQL_ATTR_PARAMSET_SIZE, &size, 0, nullptr);
        m_nParamArrays = size == 16 ? 1 : 0;
    }
    return m_nParamArrays == 1;
}

namespace {

// Reads the driver's type list in a block of four both ways, from the bound buffers and through SQLGetData after
// SQLSetPos: the two agree only where positioning within a block works. MariaDB Connector/ODBC claims SQL_GD_BLOCK
// on a forward-only cursor, then reads the first row of the block again, or nothing.
bool BlockReadsAgree(OdbcConnection& conn)
{
    constexpr size_t kRows = 4, kName = 130;
    SQLWCHAR names[kRows][kName] = {};
    SQLSMALLINT types[kRows] = {};
    SQLLEN nameLengths[kRows] = {}, typeIndicators[kRows] = {};
    SQLULEN fetched = 0;
    StmtHandle stmt;
    conn.AllocStatement(stmt);
    SQLHSTMT h = stmt.Get();
    if (!SQL_SUCCEEDED(SQLSetStmtAttrW(h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kRows), 0)) ||
        !SQL_SUCCEEDED(SQLSetStmtAttrW(h, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0)) ||
        !SQL_SUCCEEDED(SQLGetTypeInfoW(h, SQL_ALL_TYPES)) ||
        !SQL_SUCCEEDED(SQLBindCol(h, 1, SQL_C_WCHAR, names, sizeof names[0], nameLengths)) ||
        !SQL_SUCCEEDED(SQLBindCol(h, 2, SQL_C_SSHORT, types, 0, typeIndicators)) || !SQL_SUCCEEDED(SQLFetch(h)))
        return false;
    // A list too short to tell proves nothing either way: the driver is not trusted with blocks.
    bool agree = fetched >= 3;
    for (SQLULEN r = 0; agree && r < fetched && r < kRows; ++r) {
        SQLWCHAR name[kName] = {};
        SQLSMALLINT type = 0;
        SQLLEN nameLength = 0, typeIndicator = 0;
        agree = SQL_SUCCEEDED(SQLSetPos(h, static_cast<SQLSETPOSIROW>(r + 1), SQL_POSITION, SQL_LOCK_NO_CHANGE)) &&
                SQL_SUCCEEDED(SQLGetData(h, 1, SQL_C_WCHAR, name, sizeof name, &nameLength)) &&
                SQL_SUCCEEDED(SQLGetData(h, 2, SQL_C_SSHORT, &type, 0, &typeIndicator)) && type == types[r] &&
                std::char_traits<SQLWCHAR>::compare(name, names[r], kName) == 0;
    }
    SQLFreeStmt(h, SQL_CLOSE);
    return agree;
}

} // namespace

OdbcConnection::GetDataReach OdbcConnection::BoundGetData()
{
    if (m_nGetDataReach < 0) {
        SQLUINTEGER extensions = 0;
        GetDataReach reach = GetDataReach::None;
        // Reading long values beside bound ones needs SQLGetData on any column, a truncated bound value read again
        // needs it on bound ones.
        if (SQL_SUCCEEDED(SQLGetInfoW(m_Dbc.Get(), SQL_GETDATA_EXTENSIONS, &extensions, sizeof extensions, nullptr)) &&
            (extensions & SQL_GD_ANY_COLUMN) && (extensions & SQL_GD_BOUND))
            reach =
                (extensions & SQL_GD_BLOCK) && BlockReadsAgree(*this) ? GetDataReach::Block : GetDataReach::SingleRow;
        m_nGetDataReach = static_cast<int>(reach);
    }
    return static_cast<GetDataReach>(m_nGetDataReach);
}

std::string OdbcConnection::DoServerVersion() { return InfoText(SQL_DBMS_VER); }

std::string OdbcConnection::DoServerVersionFull() { return InfoText(SQL_DBMS_NAME) + " " + InfoText(SQL_DBMS_VER); }

std::string OdbcConnection::QuoteName(std::string_view name) const
{
    if (m_sQuote.empty()) return std::string(name);
    const std::string close = m_sQuote == "[" ? "]" : m_sQuote;
    std::string out = m_sQuote;
    for (char c : name) {
        out += c;
        if (close.size() == 1 && c == close[0]) out += c;
    }
    return out + close;
}

std::unique_ptr<TDataSet> OdbcConnection::DoOpenMetaData(const std::string& kind, const TDbOptions& restrictions)
{
    return odbc::OpenMetaData(*this, kind, restrictions);
}

} // namespace kdn2::odbc

namespace kdn2::odbc {

namespace {

// The call escape of a procedure: "{? = call p(?, ?)}" when it returns a value, else "{call p(?, ?)}"; the markers
// are named after each parameter's place, so any parameter name will do.
std::string CallText(const TDbStoredProc& proc, TDbParams& params, std::vector<int>& order)
{
    std::string result, args;
    order.clear();
    int returned = -1;
    for (int i = 0; i < params.Count(); ++i)
        if (params[i].Direction == pdReturnValue && returned < 0) returned = i;
    if (returned >= 0) {
        result = fmt::format(":p{} = ", returned);
        order.push_back(returned);
    }
    for (int i = 0; i < params.Count(); ++i) {
        if (i == returned) continue;
        args += fmt::format("{}:p{}", args.empty() ? "" : ", ", i);
        order.push_back(i);
    }
    return "{" + result + "call " + proc.StoredProcName + (args.empty() ? "" : "(" + args + ")") + "}";
}

} // namespace

void OdbcConnection::DoExecStoredProc(TDbStoredProc& proc) { DoOpenStoredProc(proc); }

std::unique_ptr<TDataSet> OdbcConnection::DoOpenStoredProc(TDbStoredProc& proc)
{
    std::vector<int> order;
    OdbcQuery query(*this);
    query.SetSql(CallText(proc, proc.Params(), order));
    for (int i = 0; i < proc.Params().Count(); ++i) {
        TDbParam& slot = query.Params().ByName(fmt::format("p{}", i));
        const TDbParam& p = proc.Params()[i];
        slot.DataType = p.DataType;
        slot.Size = p.Size;
        slot.Direction = p.Direction == pdUnknown ? pdInput : p.Direction;
        slot.Value = p.Value;
    }
    query.Execute();
    for (int i = 0; i < proc.Params().Count(); ++i)
        if (proc.Params()[i].IsOutput()) proc.Params()[i].Value = query.Params().ByName(fmt::format("p{}", i)).Value;
    return nullptr;
}

} // namespace kdn2::odbc
