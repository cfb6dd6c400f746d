#include "dbaccess/uDbAccess.h"

#include "base/uConvert.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <fmt/format.h>
#include <optional>
#include <type_traits>

#include "base/uSysUtils.h"
#include "platform/uInterrupt.h"
#include "sqltext/uSqlSupport.h"
#include "dbaccess/uHostLookup.h"
#include "dbaccess/uStatementWatchdog.h"
#include "platform/uResourceLimits.h"

namespace kdn2 {

std::string UnbracketedHost(const std::string& host)
{
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
    return host;
}

EDbError::EDbError(std::string backend, const std::string& message, int nativeCode, std::string sqlState, int position)
    // What a server or driver put in its message that is no text (a byte of a foreign protocol, a broken UTF-8
    // sequence) must not reach a terminal or a log raw.
    : Exception(EscapeNonText(message)), m_sBackend(std::move(backend)), m_nNativeCode(nativeCode),
      m_sSqlState(std::move(sqlState)), m_nPosition(position),
      // The standard's syntax states: 42601 of PostgreSQL, the "syntax error or access rule violation" 42000 that
      // MySQL, Firebird and the ODBC drivers give, and its ODBC 2 form 37000.
      m_bSyntax(m_sSqlState == "42601" || m_sSqlState == "42000" || m_sSqlState == "37000")
{
}

void TDbOptions::Set(const std::string& name, std::string value)
{
    for (auto& [n, v] : m_Items) {
        if (SameText(n, name)) {
            v = std::move(value);
            return;
        }
    }
    m_Items.emplace_back(name, std::move(value));
}

std::string TDbOptions::Get(std::string_view name) const
{
    for (const auto& [n, v] : m_Items)
        if (SameText(n, name)) return v;
    return {};
}

bool TDbOptions::IsTrue(std::string_view name) const { return SameText(Get(name), "True"); }

bool TDbOptions::Has(std::string_view name) const
{
    for (const auto& item : m_Items)
        if (SameText(item.first, name)) return true;
    return false;
}

void TDbOptions::Remove(std::string_view name)
{
    std::erase_if(m_Items, [&](const auto& item) { return SameText(item.first, name); });
}

TDbParam& TDbParams::operator[](int index)
{
    if (index < 0 || index >= Count()) throw Exception(fmt::format("List index out of bounds ({})", index));
    return m_Items[static_cast<size_t>(index)];
}

const TDbParam& TDbParams::operator[](int index) const
{
    if (index < 0 || index >= Count()) throw Exception(fmt::format("List index out of bounds ({})", index));
    return m_Items[static_cast<size_t>(index)];
}

TDbParam* TDbParams::Find(std::string_view name)
{
    const int index = IndexOf(name);
    return index < 0 ? nullptr : &m_Items[static_cast<size_t>(index)];
}

int TDbParams::IndexOf(std::string_view name) const
{
    const auto at = m_Places.find(UpperCase(name));
    return at == m_Places.end() ? -1 : at->second;
}

void TDbParams::Clear()
{
    m_Items.clear();
    m_Places.clear();
}

TDbParam& TDbParams::ByName(std::string_view name)
{
    if (TDbParam* p = Find(name)) return *p;
    throw Exception(fmt::format("Parameter '{}' not found.", name));
}

TDbParam& TDbParams::Add(TDbParam param)
{
    m_Places.try_emplace(UpperCase(param.Name), Count());
    m_Items.push_back(std::move(param));
    return m_Items.back();
}

EDbError ArrayRowError(const EDbError& e, int row)
{
    EDbError error(e.Backend(), fmt::format("{} (array row {})", e.what(), row + 1), e.NativeCode(), e.SqlState(),
                   e.Position());
    error.m_nArrayRow = row + 1;
    error.m_Kind = e.Kind();
    error.m_bSyntax = e.m_bSyntax;
    return error;
}

size_t TDbSentSql::ToOriginal(size_t sentOffset) const
{
    ptrdiff_t delta = 0;
    for (const Edit& e : Edits) {
        if (sentOffset < e.SentPos) break;
        if (sentOffset < e.SentPos + e.SentLen) return e.OrigPos;
        delta += static_cast<ptrdiff_t>(e.SentLen) - static_cast<ptrdiff_t>(e.OrigLen);
    }
    const ptrdiff_t orig = static_cast<ptrdiff_t>(sentOffset) - delta;
    return orig < 0 ? 0 : static_cast<size_t>(orig);
}

TDbSentSql RewriteParamMarkers(const std::string& sql, const std::vector<TDbParamMarker>& markers,
                               const TDbParams& params, TDbMarkerStyle style)
{
    TDbSentSql sent;
    sent.Original = sql;
    sent.Text.reserve(sql.size());
    size_t last = 0;
    // Each parameter's place among those sent, -1 until a marker names it (the last slot for a name not in params).
    std::vector<int> sentPlace(static_cast<size_t>(params.Count()) + 1, -1);
    for (const auto& m : markers) {
        sent.Text.append(sql, last, m.Pos - last);
        int index = params.IndexOf(m.Name);
        if (index < 0) index = params.Count();
        sent.MarkerParams.push_back(index);
        int& place = sentPlace[static_cast<size_t>(index)];
        if (place < 0) {
            place = static_cast<int>(sent.SentParams.size());
            sent.SentParams.push_back(index);
        }
        std::string written;
        switch (style) {
        case TDbMarkerStyle::Question: written = "?"; break;
        case TDbMarkerStyle::NumberedQuestion: written = fmt::format("?{}", index + 1); break;
        case TDbMarkerStyle::NumberedDollar: written = fmt::format("${}", place + 1); break;
        }
        sent.Edits.push_back({sent.Text.size(), written.size(), m.Pos, m.Length});
        sent.Text += written;
        last = m.Pos + m.Length;
    }
    sent.Text.append(sql, last, std::string::npos);
    return sent;
}

namespace {

// The outcome-unknown error of a request of kind whose answer did not come (e, what ended the wait).
EDbError OutcomeUnknown(const EDbError& e, TDbCommitting kind);
// What ends the run when an interrupt came while the answer to a request of kind was awaited.
const char* OutcomeInterruptedMessage(TDbCommitting kind);

// Runs call, which sends a request that may commit work (kind), and says its outcome as far as it is known: a
// failure once the request may have reached the server is the outcome-unknown error, and so is an interrupt
// meanwhile, unless nothing was sent (the link was closed before it, the back end refused the request before
// sending it) or the server answered it with an error (a COMMIT refused; a statement refused or broken off at a
// cancel). An answer that the work was done marks the run as having committed work, which an interrupt after it
// says (a call that returns bool says by it whether the server answered that the work was done). Every road and mode that commits comes here.
template <class F>
auto SayCommitOutcome(TDbConnection& conn, TDbCommitting kind, F&& call) -> decltype(call())
{
    if (kind == TDbCommitting::No) return call();
    const bool linked = conn.Connected();
    platform::TInterruptAwaitsOutcome awaited(OutcomeInterruptedMessage(kind));
    // An interrupt that came before the section sends nothing; one that comes from now on may find it sent.
    platform::CheckInterrupted();
    try {
        if constexpr (std::is_void_v<decltype(call())>) {
            call();
            awaited.Answered(true);
        } else {
            auto result = call();
            if constexpr (std::is_same_v<decltype(result), bool>)
                awaited.Answered(result);
            else
                awaited.Answered(true);
            return result;
        }
    } catch (const EDbError& e) {
        // Said by a door inside this one already (a back end that sends a script's COMMIT as its own).
        if (e.Kind() == TDbErrorKind::OutcomeUnknown) throw;
        // A COMMIT broken off by the time-out or an interrupt may have been carried out all the same; a statement
        // that commits by itself is known undone when the server says it broke it off.
        const bool answered =
            e.NotSent() ||
            (kind == TDbCommitting::Transaction ? !IsWaitTimeOut(e) && !platform::Interrupted() && conn.CommitRefused(e)
                                                : conn.CommitRefused(e) || conn.Cancelled(e));
        if (linked && !answered) throw OutcomeUnknown(e, kind);
        awaited.Answered(false);
        throw;
    }
}

// The first words of a statement that opens a transaction: BEGIN in its forms, START TRANSACTION.
bool OpensTransaction(const std::vector<std::string>& words)
{
    if (words.empty()) return false;
    const std::string_view first = words[0];
    const std::string_view second = words.size() > 1 ? std::string_view(words[1]) : std::string_view();
    return (first == "BEGIN" &&
            (second.empty() || second == "WORK" || second == "TRANSACTION" || second == "TRAN" ||
             second == "ISOLATION" || second == "READ" || second == "NOT" || second == "DEFERRABLE")) ||
           (first == "START" && second == "TRANSACTION");
}

// The first words of a statement that changes data: run outside a transaction, it commits what it did.
bool ChangesData(const std::vector<std::string>& words)
{
    static constexpr std::string_view kWords[] = {"INSERT", "UPDATE",   "DELETE", "MERGE", "REPLACE",
                                                  "UPSERT", "TRUNCATE", "COPY",   "LOAD"};
    return !words.empty() && std::find(std::begin(kWords), std::end(kWords), words[0]) != std::end(kWords);
}

} // namespace

TDbCommitting TDbConnection::Committing(const std::vector<std::string>& words, std::string_view sql) const
{
    if (EndsTransaction(words)) return TDbCommitting::Transaction;
    const bool open = m_bStatementTransaction || InTransaction();
    // A session setting (autocommit off) may hold a transaction open that neither the back end nor the statements
    // seen so far show: such a statement is taken to commit one, unless it is the BEGIN that would open it.
    if (m_CommitsOpen && m_CommitsOpen(sql) && (open || !OpensTransaction(words)))
        return TDbCommitting::OpenTransaction;
    if (ChangesData(words) && !open) return TDbCommitting::ByItself;
    return TDbCommitting::No;
}

void TDbConnection::NoteStatement(const std::vector<std::string>& words, TDbCommitting kind)
{
    if (words.empty()) return;
    const std::string_view first = words[0];
    const std::string_view second = words.size() > 1 ? std::string_view(words[1]) : std::string_view();
    if (OpensTransaction(words))
        m_bStatementTransaction = true;
    else if (EndsTransaction(words) || first == "ABORT" || (first == "ROLLBACK" && second != "TO") ||
             kind == TDbCommitting::OpenTransaction)
        m_bStatementTransaction = false;
}

namespace {

// Runs call, the statement sql on conn, saying the outcome of one that commits; a statement that went through
// opens or ends the transaction its words say.
template <class F>
auto RunStatement(TDbConnection& conn, std::string_view sql, F&& call) -> decltype(call())
{
    const std::vector<std::string> words = LeadingWords(sql, 2);
    const TDbCommitting kind = conn.Committing(words, sql);
    if constexpr (std::is_void_v<decltype(call())>) {
        SayCommitOutcome(conn, kind, std::forward<F>(call));
        conn.NoteStatement(words, kind);
    } else {
        auto result = SayCommitOutcome(conn, kind, std::forward<F>(call));
        conn.NoteStatement(words, kind);
        return result;
    }
}

} // namespace

TDbWorkGuard::TDbWorkGuard(TDbConnection& connection, const char* beginOwn, bool alwaysSavepoint, bool beginNow)
    : m_Connection(connection), m_sBeginOwn(beginOwn), m_bAlwaysSavepoint(alwaysSavepoint),
      m_bOwn(!alwaysSavepoint && !connection.InTransaction())
{
    if (beginNow) Begin();
}

TDbWorkGuard::~TDbWorkGuard()
{
    if (!m_bDone) RollbackQuietly();
}

void TDbWorkGuard::Begin()
{
    if (OwnByConnection())
        m_Connection.StartTransaction(dilReadCommitted, false);
    else
        m_Connection.ExecDirect(BeginSql());
}

void TDbWorkGuard::RollbackQuietly() noexcept
{
    try {
        Rollback();
    } catch (const std::exception&) {
        // Cleanup that must not raise (noexcept): a lost connection fails the undo as well, and the caller
        // reports what ended the work.
    }
}

void TDbWorkGuard::Restart()
{
    RollbackQuietly();
    m_bOwn = !m_bAlwaysSavepoint && !m_Connection.InTransaction();
    m_bDone = false;
    Begin();
}

const char* TDbWorkGuard::BeginSql() const { return m_bOwn ? m_sBeginOwn : "SAVEPOINT kdn2_array"; }

const char* TDbWorkGuard::CommitSql() const { return m_bOwn ? "COMMIT" : "RELEASE SAVEPOINT kdn2_array"; }

void TDbWorkGuard::Commit()
{
    if (OwnByConnection()) {
        m_Connection.Commit();
    } else {
        // Whatever becomes of a COMMIT, it ends the own transaction: nothing is left for the guard to undo. Its
        // door says the outcome.
        if (m_bOwn) m_bDone = true;
        m_Connection.ExecDirect(CommitSql());
    }
    m_bDone = true;
}

void TDbWorkGuard::SendingCommit(const std::function<bool()>& send)
{
    if (m_bOwn)
        SayCommitOutcome(m_Connection, TDbCommitting::Transaction, send);
    else
        send();
}

void TDbWorkGuard::Rollback()
{
    m_bDone = true;
    if (m_bOwn) {
        if (!m_Connection.InTransaction()) return;
        if (OwnByConnection())
            m_Connection.Rollback();
        else
            m_Connection.ExecDirect("ROLLBACK");
        return;
    }
    m_Connection.ExecDirect("ROLLBACK TO SAVEPOINT kdn2_array");
    m_Connection.ExecDirect("RELEASE SAVEPOINT kdn2_array");
}

TSqlReading TDbQuery::Reading() const { return DefaultDbReading(BackslashEscapes()); }

int TDbQuery::WaitSeconds() const
{
    const int own = m_nCommandTimeout;
    const int each = WaitLimit(m_Connection);
    if (own <= 0) return each;
    return each <= 0 ? own : std::min(own, each);
}

int64_t TDbQuery::Execute()
{
    return RunStatement(m_Connection, m_sSql, [this] {
        return Watched(m_Connection, WaitSeconds(), "The statement", [this] { return DoExecute(); });
    });
}

int64_t TDbQuery::ExecuteArray(int rowCount)
{
    return Watched(m_Connection, WaitSeconds(), "Writing the rows", [&] { return DoExecuteArray(rowCount); });
}

bool TDbQuery::AppendArray(int rowCount)
{
    return Watched(m_Connection, WaitSeconds(), "Writing the rows", [&] { return DoAppendArray(rowCount); });
}

int64_t TDbQuery::EndArray()
{
    return Watched(m_Connection, WaitSeconds(), "Ending the load of the rows", [this] { return DoEndArray(); });
}

std::unique_ptr<TDbDataSet> TDbQuery::Open()
{
    return RunStatement(m_Connection, m_sSql, [this] {
        return Watched(m_Connection, WaitSeconds(), "The statement", [this] { return DoOpen(); });
    });
}

void TDbQuery::Release() noexcept
{
    try {
        // No call of the connection's own: a statement the caller let outlive it frees nothing of it here.
        const TWatchedWait wait(m_Connection, WaitLimit(m_Connection), "Ending the statement");
        ReleaseStatement();
    } catch (const std::exception&) {
        // A destructor's cleanup: a lost link has nothing left to free.
    }
}

void TDbQuery::SetSql(std::string sql)
{
    // A client library reads a statement only up to a NUL: "delete from t<NUL> where ..." would delete every row.
    RefuseNulInStatement(sql);
    m_sSql = std::move(sql);
    m_Markers = FindParamMarkers(m_sSql, m_Connection.SessionReading(Reading()));
    TDbParams rebuilt;
    for (const auto& m : m_Markers) {
        if (rebuilt.Find(m.Name)) continue;
        if (TDbParam* old = m_Params.Find(m.Name)) {
            TDbParam kept = *old;
            kept.Name = m.Name;
            rebuilt.Add(std::move(kept));
        } else {
            TDbParam p;
            p.Name = m.Name;
            rebuilt.Add(std::move(p));
        }
    }
    m_Params = std::move(rebuilt);
    Watched(m_Connection, "Ending the statement", [this] { SqlChanged(); });
}

TDbDataSet::TDbDataSet(TDbConnection& connection) : m_Connection(connection) {}

TDbDataSet::~TDbDataSet() = default;

void TDbDataSet::Opened(bool hasRow)
{
    m_bEof = !hasRow;
    m_nRecordCount = hasRow ? 1 : 0;
    if (!hasRow) {
        RowsEnded();
        for (auto& f : m_Fields) f->SetValue(TNull{});
    }
}

void TDbDataSet::Next()
{
    if (m_bEof) return;
    bool more = true;
    if (m_nMaxRecords > 0) {
        // The limit counts whole fetch blocks: the rows delivered are the smallest multiple of the block that
        // reaches the limit.
        const int64_t block = m_nFetchRows > 0 ? m_nFetchRows : 1;
        const int64_t limit = (m_nMaxRecords + block - 1) / block * block;
        more = m_nRecordCount < limit;
    }
    // Every back end's fetch passes here: each one is a wait on the server of its own.
    if (more && Watched(m_Connection, "Reading the rows of the result", [this] { return FetchRow(); })) {
        ++m_nRecordCount;
        return;
    }
    m_bEof = true;
    Watched(m_Connection, "Ending the result", [this] { RowsEnded(); });
    for (auto& f : m_Fields) f->SetValue(TNull{});
}

bool TDbDataSet::NextResultSet()
{
    // Rows left unread are read past: the next set follows them on the wire.
    while (!m_bEof) Next();
    m_Fields.clear();
    m_sUpdatingTable.clear();
    m_ssUpdatingColumns.clear();
    m_PendingRows.clear();
    const std::optional<bool> hasRow =
        Watched(m_Connection, "Reading the next result", [this] { return OpenNextResult(); });
    if (!hasRow) return false;
    Opened(*hasRow);
    return true;
}

void TDbDataSet::Close()
{
    if (!m_bEof) {
        m_bEof = true;
        Watched(m_Connection, "Closing the result", [this] { CloseCursor(); });
        for (auto& f : m_Fields) f->SetValue(TNull{});
    }
}

void TDbDataSet::Release() noexcept
{
    try {
        // No call of the connection's own, as for a statement's release.
        const TWatchedWait wait(m_Connection, WaitLimit(m_Connection), "Closing the result");
        ReleaseCursor();
    } catch (const std::exception&) {
        // A destructor's cleanup: a lost link has nothing left to close.
    }
}

void TDbDataSet::SetUpdatingTable(std::string quotedTable, std::vector<std::string> columns)
{
    m_sUpdatingTable = std::move(quotedTable);
    m_ssUpdatingColumns = std::move(columns);
}

void TDbDataSet::DoPost()
{
    TPendingRow row;
    for (int i = 0; i < FieldCount(); ++i) {
        const TField& f = Fields(i);
        if (!f.Assigned()) continue;
        if (static_cast<size_t>(i) >= m_ssUpdatingColumns.size() || m_ssUpdatingColumns[static_cast<size_t>(i)].empty())
            throw Exception(fmt::format("Field '{}' cannot be modified.", f.FieldName()));
        row.Columns.push_back(i);
        row.Values.push_back(f.Value());
    }
    if (m_bCachedUpdates)
        m_PendingRows.push_back(std::move(row));
    else
        WriteRow(row);
}

void TDbDataSet::ApplyUpdates()
{
    while (!m_PendingRows.empty()) {
        // A row that fails stays pending, with the rows after it.
        WriteRow(m_PendingRows.front());
        m_PendingRows.erase(m_PendingRows.begin());
    }
}

void TDbDataSet::WriteRow(const TPendingRow& row)
{
    if (!m_InsertQuery || row.Columns != m_InsertColumns) {
        std::string names, markers;
        for (size_t k = 0; k < row.Columns.size(); ++k) {
            if (k > 0) {
                names += ',';
                markers += ',';
            }
            names += m_Connection.QuoteName(m_ssUpdatingColumns[static_cast<size_t>(row.Columns[k])]);
            markers += fmt::format(":P{}", k);
        }
        auto query = m_Connection.CreateQuery();
        if (row.Columns.empty())
            query->SetSql("INSERT INTO " + m_sUpdatingTable + " DEFAULT VALUES");
        else
            query->SetSql("INSERT INTO " + m_sUpdatingTable + " (" + names + ") VALUES (" + markers + ")");
        for (size_t k = 0; k < row.Columns.size(); ++k) {
            const TField& f = Fields(row.Columns[k]);
            TDbParam& p = query->Params()[static_cast<int>(k)];
            p.DataType = f.DataType();
            p.Size = f.Size();
        }
        m_InsertQuery = std::move(query);
        m_InsertColumns = row.Columns;
    }
    for (size_t k = 0; k < row.Values.size(); ++k) m_InsertQuery->Params()[static_cast<int>(k)].Value = row.Values[k];
    m_InsertQuery->Execute();
}

namespace {

// The login limit the connection settings give, in seconds; 0: none.
int LoginSeconds(const TDbConnectParams& params)
{
    const std::string text = params.SpecificOptions.Get("ConnectionTimeout");
    return text.empty() ? 0 : std::max(std::atoi(text.c_str()), 0);
}

} // namespace

void TDbConnection::Open(const TDbConnectParams& params)
{
    WatchOf(*this).NewLink();
    m_bStatementTransaction = false;
    m_ServerVersionFull.reset();
    // The set-up statements a back end sends once logged in count to the login.
    const int seconds = LoginSeconds(params);
    TWatchedWait wait(*this, seconds, "The login", TWaitEnd::Login);
    try {
        const std::string host = HostToLookUp(params);
        if (host.empty()) {
            DoOpen(params);
        } else {
            TDbConnectParams resolved = params;
            resolved.ServerAddresses = LookUpHost(host, seconds, BackendName());
            DoOpen(resolved);
        }
        // The composed settings are what keeps a login from crossing in clear; this is the backstop for a library
        // that read them otherwise than the program wrote them.
        const auto encrypted = [this] {
            try {
                return DoSessionEncrypted();
            } catch (...) {
                DoClose();
                throw;
            }
        };
        if (const std::string asked = DoTlsAsked(); !asked.empty() && encrypted() == false) {
            DoClose();
            throw EDbError(BackendName(), fmt::format("TLS was asked for ({}), but the server reports this session "
                                                      "as not encrypted: it was closed before its first statement.",
                                                      asked));
        }
        wait.Passed(BackendName());
    } catch (const EDbError& e) {
        wait.Raise(e);
    }
}

void TDbConnection::Close()
{
    TConnectionWatch& watch = WatchOf(*this);
    watch.Stop();
    {
        // Closing waits on the server too (an undo, the library's goodbye): a link that does not take them is
        // dropped at once.
        std::optional<TWatchedWait> wait;
        try {
            wait.emplace(*this, WaitLimit(*this), "Closing the connection", TWaitEnd::Drop);
        } catch (const platform::EThreadNotStarted&) {
            // No watcher to bound the goodbye with (a memory limit): the link is dropped first, so that nothing
            // waits on the server. A close runs in destructors too, which cannot pass the error on.
            Drop();
        }
        DoClose();
    }
    watch.Stop();
}

void TDbConnection::StartTransaction(TDbIsolationLevel level, bool readOnly)
{
    Watched(*this, "Starting the transaction", [&] { DoStartTransaction(level, readOnly); });
}

void TDbConnection::Commit()
{
    SayCommitOutcome(*this, TDbCommitting::Transaction,
                     [this] { Watched(*this, "The COMMIT", [this] { DoCommit(); }); });
    m_bStatementTransaction = false;
}

void TDbConnection::Rollback()
{
    Watched(*this, "The ROLLBACK", [this] { DoRollback(); });
    m_bStatementTransaction = false;
}

int64_t TDbConnection::ExecDirect(const std::string& sql)
{
    return RunStatement(*this, sql, [&] { return Watched(*this, "The statement", [&] { return DoExecDirect(sql); }); });
}

std::unique_ptr<TDbQuery> TDbConnection::CreateQuery()
{
    return Watched(*this, "Preparing the statement", [this] { return DoCreateQuery(); });
}

std::unique_ptr<TDataSet> TDbConnection::OpenMetaData(const std::string& kind, const TDbOptions& restrictions)
{
    return Watched(*this, "Reading the catalogue", [&] { return DoOpenMetaData(kind, restrictions); });
}

std::string TDbConnection::ServerVersion()
{
    return Watched(*this, "Reading the server version", [this] { return DoServerVersion(); });
}

std::string TDbConnection::ServerVersionFull()
{
    if (!m_ServerVersionFull)
        m_ServerVersionFull = Watched(*this, "Reading the server version", [this] { return DoServerVersionFull(); });
    return *m_ServerVersionFull;
}

void TDbConnection::ExecStoredProc(TDbStoredProc& proc)
{
    Watched(*this, "The statement", [&] { DoExecStoredProc(proc); });
}

std::unique_ptr<TDataSet> TDbConnection::OpenStoredProc(TDbStoredProc& proc)
{
    return Watched(*this, "The statement", [&] { return DoOpenStoredProc(proc); });
}

std::string TDbConnection::Property(std::string_view name)
{
    return Watched(*this, "Reading the driver's properties", [&] { return DoProperty(name); });
}

std::string TDbConnection::DoProperty(std::string_view name)
{
    throw EDbError(BackendName(), fmt::format("The {} connection has no property '{}'.", BackendName(), name));
}

namespace {

constexpr std::string_view kCommitUnknownAdvice =
    "whether the work was committed is unknown. Read the rows back (for instance count the rows of the table) before "
    "running the work again, or it may be done twice.";

} // namespace

const char* CommitInterruptedMessage()
{
    static const std::string message =
        "Interrupted while the answer to the COMMIT was awaited: " + std::string(kCommitUnknownAdvice);
    return message.c_str();
}

namespace {

const char* OutcomeInterruptedMessage(TDbCommitting kind)
{
    static const std::string byItself =
        "Interrupted while the answer to a statement that commits its work by itself was awaited: " +
        std::string(kCommitUnknownAdvice);
    static const std::string openTransaction =
        "Interrupted while the answer to a statement that commits the open transaction before it runs was awaited: " +
        std::string(kCommitUnknownAdvice);
    return kind == TDbCommitting::Transaction       ? CommitInterruptedMessage()
           : kind == TDbCommitting::OpenTransaction ? openTransaction.c_str()
                                                    : byItself.c_str();
}

EDbError OutcomeUnknown(const EDbError& e, TDbCommitting kind)
{
    std::string message = e.what();
    if (message.empty()) message = "The " + e.Backend() + " client library gave no message.";
    if (message.back() != '.') message += '.';
    message += kind == TDbCommitting::Transaction ? " The COMMIT had been sent and its answer never came: "
               : kind == TDbCommitting::OpenTransaction
                   ? " The statement, which commits the open transaction before it runs, had been sent and its "
                     "answer never came: "
                   : " The statement, which commits its work by itself, had been sent and its answer never came: ";
    EDbError error(e.Backend(), message + std::string(kCommitUnknownAdvice), e.NativeCode(), e.SqlState(),
                   e.Position());
    error.SetKind(TDbErrorKind::OutcomeUnknown);
    return error;
}

} // namespace

bool IsServerRefusalState(std::string_view sqlState)
{
    if (sqlState.size() != 5) return false;
    static constexpr std::string_view kClasses[] = {"0A", "22", "23", "25", "27", "2D", "3B", "40", "42", "44"};
    for (std::string_view c : kClasses)
        if (sqlState.substr(0, 2) == c) return true;
    return false;
}

EDbError CommitOutcomeUnknown(const EDbError& e) { return OutcomeUnknown(e, TDbCommitting::Transaction); }

void TDbStoredProc::ExecProc() { m_Connection.ExecStoredProc(*this); }

std::unique_ptr<TDataSet> TDbStoredProc::Open() { return m_Connection.OpenStoredProc(*this); }

void TDbStoredProc::BreakExec() { m_Connection.Cancel(); }

namespace {

// Every metadata kind by its name.
constexpr std::pair<const char*, TDbMetaKind> kMetaKinds[] = {
    {"tables", TDbMetaKind::Tables},           {"columns", TDbMetaKind::Columns},
    {"constraints", TDbMetaKind::Constraints}, {"constraintcolumns", TDbMetaKind::ConstraintColumns},
    {"indexes", TDbMetaKind::Indexes},         {"indexcolumns", TDbMetaKind::IndexColumns},
    {"procedures", TDbMetaKind::Procedures},   {"procedureparameters", TDbMetaKind::ProcedureParameters},
};

} // namespace

const std::vector<std::string>& DbMetaDataKinds()
{
    static const std::vector<std::string> kinds = [] {
        std::vector<std::string> names;
        for (const auto& [name, kind] : kMetaKinds) names.emplace_back(name);
        return names;
    }();
    return kinds;
}

TDbMetaKind DbMetaKindOf(std::string_view name, const std::string& backend)
{
    for (const auto& [kindName, kind] : kMetaKinds)
        if (SameText(name, kindName)) return kind;
    throw EDbError(backend, fmt::format("Unknown metadata kind '{}'.", name));
}

std::string TDbConnection::QuoteName(std::string_view name) const
{
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

void TDbConnection::DoExecStoredProc(TDbStoredProc& proc)
{
    throw EDbError(BackendName(),
                   fmt::format("{} has no stored procedures; cannot call '{}'.", BackendName(), proc.StoredProcName));
}

std::unique_ptr<TDataSet> TDbConnection::DoOpenStoredProc(TDbStoredProc& proc)
{
    DoExecStoredProc(proc);
    return nullptr;
}

std::string CatalogRestriction(const TDbOptions& r, const char* key, std::string_view quoteChars, bool* pQuoted)
{
    if (pQuoted) *pQuoted = false;
    std::string v = r.Get(key);
    const size_t b = v.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    v = v.substr(b, v.find_last_not_of(" \t\r\n") - b + 1);
    if (v.size() < 2 || quoteChars.find(v.front()) == std::string_view::npos || v.back() != v.front()) return v;
    const char q = v.front();
    std::string inner;
    for (size_t i = 1; i + 1 < v.size(); ++i) {
        inner += v[i];
        if (v[i] == q && i + 2 < v.size() && v[i + 1] == q) ++i;
    }
    if (pQuoted) *pQuoted = true;
    return inner;
}

std::unique_ptr<TDataSet> KeepTableTypes(std::unique_ptr<TDataSet> tables, const std::string& typeList)
{
    std::vector<std::string> types;
    for (size_t start = 0; start < typeList.size();) {
        size_t comma = typeList.find(',', start);
        if (comma == std::string::npos) comma = typeList.size();
        std::string item = typeList.substr(start, comma - start);
        item.erase(0, item.find_first_not_of(' '));
        item.erase(item.find_last_not_of(' ') + 1);
        if (!item.empty()) types.push_back(item);
        start = comma + 1;
    }
    if (types.empty()) return tables;
    std::vector<TFieldDef> defs;
    for (int i = 0; i < tables->FieldCount(); ++i) defs.push_back(tables->Fields(i).Def());
    auto kept = std::make_unique<TMemoryDataSet>(std::move(defs));
    for (; !tables->Eof(); tables->Next()) {
        const std::string type = tables->Fields(3).AsString();
        if (std::none_of(types.begin(), types.end(), [&](const std::string& t) { return SameText(t, type); })) continue;
        std::vector<TVariant> row;
        for (int i = 0; i < tables->FieldCount(); ++i) row.push_back(tables->Fields(i).Value());
        kept->AppendRow(std::move(row));
    }
    kept->First();
    return kept;
}

} // namespace kdn2
