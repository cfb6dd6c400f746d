// The connection object: provider choice, connect and disconnect, transactions, statement execution and result
// sets.
#include "connection/uKdExConnection.h"

#include <algorithm>
#include <chrono>
#include <fmt/format.h>
#include <random>

#include "connection/uDBVendorOp.h"
#include "connection/uKdExCatalogCache.h"
#include "util/uFieldText.h"
#include "connection/uInternalDBConnect.h"
#include "connection/uKdUniConnection.h"
#include "connection/uKdExConnectionThread.h"
#include "ssh/uSSHBridge.h"
#include "platform/uSynchronize.h"
#include "sqltext/uSqlSupport.h"

namespace kdn2 {

std::atomic<int32_t> TKdExConnection::s_nRunningCount{0};

namespace {

// Entries of an ADO/ODBC string split at ";" outside double quotes, each kept exactly as written.
TStringList SplitKeepingQuotes(std::string_view text)
{
    TStringList entries;
    std::string entry;
    bool inQuotes = false;
    for (char c : text) {
        if (c == ';' && !inQuotes) {
            entries.push_back(std::move(entry));
            entry.clear();
            continue;
        }
        entry += c;
        if (c == '"') inQuotes = !inQuotes;
    }
    if (!text.empty()) entries.push_back(std::move(entry));
    return entries;
}

std::string JoinEntries(const TStringList& entries)
{
    std::string out;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i > 0) out += ';';
        out += entries[i];
    }
    return out;
}

// A value as an ODBC string holds it: in braces ("}" doubled) when it would otherwise be cut or trimmed.
std::string AdoValue(const std::string& value)
{
    const bool plain = value.find_first_of(";{}") == std::string::npos &&
                       (value.empty() || (value.front() != ' ' && value.back() != ' '));
    if (plain) return value;
    std::string out = "{";
    for (char c : value) {
        out += c;
        if (c == '}') out += '}';
    }
    return out + "}";
}

// Sets "Password" in an ADO/ODBC string without touching the quoting of any other entry.
// An ODBC string as its drivers read it: an entry written whole in double quotes ("Pwd=a;b", the settings store's
// form, which no driver reads) becomes its key and its value, in braces where the value needs them; every other entry
// stays as written. An entry without "=" stays quoted, for the refusals that read it to name.
std::string WithoutQuotedEntries(const std::string& text)
{
    std::string out;
    size_t from = 0;
    for (const TConnectionEntrySpan& span : ConnectionEntrySpans(text)) {
        const std::string_view written = Trim(std::string_view(text).substr(span.Begin, span.End - span.Begin));
        if (written.size() < 2 || written.front() != '"' || written.back() != '"') continue;
        const std::string inner = ReplaceTextAll(std::string(written.substr(1, written.size() - 2)), "\"\"", "\"");
        const size_t eq = inner.find('=');
        if (eq == std::string::npos) continue;
        out += text.substr(from, span.Begin - from);
        // A quote left bare in the value would open a quoted run for the readers that take the settings store's form.
        const std::string value = inner.substr(eq + 1);
        out += std::string(Trim(std::string_view(inner).substr(0, eq))) + "=" +
               (value.find('"') == std::string::npos ? AdoValue(value) : "{" + ReplaceTextAll(value, "}", "}}") + "}");
        from = span.End;
    }
    return out + text.substr(from);
}

std::string SetAdoPassword(const std::string& connectionString, const std::string& password)
{
    TStringList entries = SplitKeepingQuotes(connectionString);
    auto isPassword = [](const std::string& e) {
        const size_t eq = e.find('=');
        return eq != std::string::npos && SameText(std::string_view(e).substr(0, eq), "Password");
    };
    const auto it = std::find_if(entries.begin(), entries.end(), isPassword);
    if (password.empty()) {
        if (it != entries.end()) entries.erase(it);
    } else if (it != entries.end()) {
        *it = "Password=" + AdoValue(password);
    } else {
        entries.push_back("Password=" + AdoValue(password));
    }
    return JoinEntries(entries);
}

bool IsInteger(std::string_view s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Puts the main provider back when a catalog query ends, also on error.
class TCurrentProviderGuard {
public:
    TCurrentProviderGuard(TKdConnectionProvider*& slot, TKdConnectionProvider* provider) : m_Slot(slot), m_Saved(slot)
    {
        m_Slot = provider;
    }
    ~TCurrentProviderGuard() { m_Slot = m_Saved; }
    TCurrentProviderGuard(const TCurrentProviderGuard&) = delete;
    TCurrentProviderGuard& operator=(const TCurrentProviderGuard&) = delete;

private:
    TKdConnectionProvider*& m_Slot;
    TKdConnectionProvider* m_Saved;
};

// A random first generation, so caches of two connections never share version numbers by accident.
uint32_t RandomCacheVersion()
{
    std::mt19937 generator(std::random_device{}());
    return std::uniform_int_distribution<uint32_t>(0, 2099999999)(generator);
}

} // namespace

uint32_t GetTickCount()
{
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

TKdExConnection::TKdExConnection()
    : m_Logger(&Logger()), m_nLastExecuteTickCount(GetTickCount()), m_nCacheVersion(RandomCacheVersion())
{
}

TKdExConnection::~TKdExConnection() { StopQueryThread(); }

void TKdExConnection::StopQueryThread()
{
    if (!m_QueryThread) return;
    SetDisposing(true);
    // Nothing is reported to a connection that is going away; the worker still ends its statement and is joined,
    // so it never touches the freed object.
    m_OnSqlTerminate = nullptr;
    m_bCancelRequest.store(true);
    m_QueryThread->Terminate();
    auto lastCancel = std::chrono::steady_clock::time_point{};
    while (!m_QueryThread->Finished()) {
        // A cancel that reached the server before the statement did is lost: it is asked again while the worker runs.
        if (IsBusySql() && m_ConnectionProvider &&
            std::chrono::steady_clock::now() - lastCancel > std::chrono::milliseconds(500)) {
            lastCancel = std::chrono::steady_clock::now();
            try {
                m_ConnectionProvider->CancelAsyncSql();
            } catch (const EDbError& e) {
                // A driver that cannot cancel, or a link already lost: the statement then runs to its end and the
                // wait still holds; the log says the cancel did not reach the server.
                WriteLog(" : Cancel not sent: " + std::string(e.what()), llWarn);
            }
        }
        CheckSynchronize(20);
    }
    m_QueryThread.reset();
}

void TKdExConnection::WriteLog(std::string_view text, TLogLevel level) const
{
    m_Logger->Write(m_sDatabaseName + std::string(text), level);
}

void TKdExConnection::CheckBusy() const
{
    if (IsBusySql()) throw TKdDBException(std::string(kBusySqlMessage));
}

std::unique_ptr<TKdConnectionProvider> TKdExConnection::MakeProvider(TKdProviderKind kind)
{
    return m_ProviderFactory ? m_ProviderFactory(kind, *this) : CreateConnectionProvider(kind, *this);
}

void TKdExConnection::FreeProviders()
{
    m_OwnedMetaProvider.reset();
    m_ConnectionProviderMeta = nullptr;
    m_CurrentProvider = nullptr;
    m_ConnectionProvider.reset();
}

void TKdExConnection::SetConnectionProviderMeta(std::unique_ptr<TKdConnectionProvider> provider)
{
    m_OwnedMetaProvider = std::move(provider);
    m_ConnectionProviderMeta = m_OwnedMetaProvider ? m_OwnedMetaProvider.get() : m_ConnectionProvider.get();
}

void TKdExConnection::SetSSHBridge(std::unique_ptr<TSSHBridge> bridge) { m_SSHBridge = std::move(bridge); }

TKdConnectionProvider& TKdExConnection::Provider() const
{
    if (!m_ConnectionProvider) throw Exception("The database connection is not open.");
    return *m_ConnectionProvider;
}

bool TKdExConnection::Connected() const { return m_ConnectionProvider && m_ConnectionProvider->IsConnected(); }

bool TKdExConnection::IsInternalConnection() const
{
    return m_ConnectionProvider && m_ProviderKind == TKdProviderKind::Internal;
}

TInternalDBProviderType TKdExConnection::InternalDBProviderType() const
{
    return IsInternalConnection() ? m_ConnectionProvider->GetProviderType() : iptUnknown;
}

TStringList& TKdExConnection::MySQLSessionData()
{
    if (!m_MySQLSessionData) m_MySQLSessionData = std::make_unique<TStringList>();
    return *m_MySQLSessionData;
}

void TKdExConnection::SetDisposing(bool value)
{
    // Lowered once: from then on the thread's end step no longer counts.
    const bool was = m_bDisposing.exchange(value);
    if (value && !was && IsBusySql()) --s_nRunningCount;
}

void TKdExConnection::AddRunning(int delta)
{
    if (!Disposing()) s_nRunningCount += delta;
}

// ---- Connect and disconnect ----

void TKdExConnection::Connect()
{
    if (Connected()) return;
    WriteLog(" : Connect Database start");
    TStringList lines = DelimitedTextToList(m_sConnectionString);
    FreeProviders();

    const std::string connectionType = ConnectionValue(lines, "__ConnectionType");
    std::string text = m_sConnectionString;
    bool bDbExpress = false;
    TKdProviderKind kind = TKdProviderKind::ADO;
    if (SameText(connectionType, "dbExpress")) {
        for (auto convert : {ConvertDBXOracleToInternal, ConvertDBXSQLServerToInternal, ConvertDBXPostgreSQLToInternal,
                             ConvertDBXMySQLToInternal}) {
            text = convert(m_sConnectionString);
            if (!text.empty()) break;
        }
        if (text.empty()) throw Exception("Unknown Database driver. : " + ConnectionValue(lines, "__DriverName"));
        bDbExpress = true;
        kind = TKdProviderKind::Internal;
    } else if (SameText(connectionType, "Internal")) {
        kind = TKdProviderKind::Internal;
    }
    m_ProviderKind = kind;
    m_ConnectionProvider = MakeProvider(kind);
    m_ConnectionProviderMeta = m_ConnectionProvider.get();
    m_CurrentProvider = m_ConnectionProvider.get();

    const std::string color = ConnectionValue(lines, "__Color");
    if (!color.empty()) {
        try {
            m_Color = StrToInt(color);
        } catch (const EConvertError&) {
            m_Color = clNone;
        }
    }

    // Before anything is run or read by key: a value cut at a ";" it held is refused here, on every road, showing
    // none of it. A stored dbExpress string is judged as written, its keys being its driver's.
    if (kind == TKdProviderKind::ADO) {
        text = WithoutQuotedEntries(text);
        TStringList entries;
        for (const TConnectionEntrySpan& span : ConnectionEntrySpans(text))
            entries.push_back(text.substr(span.Begin, span.End - span.Begin));
        RefuseCutValues(entries, false);
    } else {
        RefuseCutValues(lines, !bDbExpress);
    }
    // A stored dbExpress string's own keys are its driver's: only the TLS entries it carries are the program's.
    RefuseEmptyValues(text, kind == TKdProviderKind::Internal && !bDbExpress);
    const std::string otpCommand = ConnectionValue(lines, "OTPCommand");
    if (ConnectionValue(lines, "Password").empty() && !otpCommand.empty()) {
        // The password goes only into the text handed to the provider; ConnectionString keeps none.
        const std::string password = GetOneTimePassword(otpCommand);
        if (kind == TKdProviderKind::ADO) {
            text = SetAdoPassword(text, password);
        } else {
            TStringList entries = bDbExpress ? DelimitedTextToList(text) : lines;
            SetConnectionValue(entries, "Password", password);
            text = ListToDelimitedText(entries);
        }
    }

    m_ConnectionProvider->Connect(text);
    // Another server may answer now.
    if (m_Catalog) {
        m_Catalog->RDBMSName.reset();
        m_Catalog->RDBMSVersion.reset();
    }
    ClearTableListCache();
    ClearTableColumnCache();

    m_bUserId = false;
    m_sUserId.clear();
    WriteLog(" : Connect Database end");
}

void TKdExConnection::Disconnect(bool bAsync)
{
    WriteLog(" : Disconnect Database start");
    CheckBusy();
    if (bAsync) {
        auto thread = std::make_unique<TKdExQueryThread>(*this);
        thread->RunMode = trmDisconnect;
        m_bCancelRequest.store(false);
        thread->Start();
        while (!thread->Finished() && !CancelRequest()) CheckSynchronize(20);
        if (!thread->Error.empty()) {
            const std::string error = thread->Error;
            thread.reset();
            throw TKdDBException(error);
        }
        if (CancelRequest()) {
            thread->Terminate();
            thread.reset();
            throw TKdDBException(std::string(kSqlCancelledMessage));
        }
        thread.reset();
        m_bCancelRequest.store(false);
    } else if (m_ConnectionProvider) {
        if (InTransaction()) RollbackTrans();
        SetIsBusySql(true);
        try {
            m_ConnectionProvider->Disconnect();
            if (m_OwnedMetaProvider) {
                m_OwnedMetaProvider->Disconnect();
                m_OwnedMetaProvider.reset();
                m_ConnectionProviderMeta = m_ConnectionProvider.get();
            }
        } catch (...) {
            SetIsBusySql(false);
            throw;
        }
        SetIsBusySql(false);
    }
    ClearTableListCache();
    ClearTableColumnCache();
    WriteLog(" : Disconnect Database end");
}

// ---- Connection-level operations ----

void TKdExConnection::SetIsolationLebel(TDBIsolationLebel value)
{
    m_IsolationLebel = value;
    const std::string sql = Dialect().IsolationStatement(value);
    if (sql.empty()) return;
    try {
        ExecuteSQL(sql);
    } catch (const EDbError& e) {
        // A database refusing the level (one it does not offer, or not inside a transaction): the level stays
        // stored and the caller goes on, but the log shows the database refused it.
        WriteLog(" : Isolation level not set: " + std::string(e.what()), llWarn);
    }
}

void TKdExConnection::BeginTrans()
{
    platform::CheckInterrupted();
    CheckBusy();
    Provider().BeginTrans();
    if (const std::string sql = Dialect().IsolationStatement(m_IsolationLebel); !sql.empty()) {
        try {
            ExecuteSQL(sql);
        } catch (const Exception& e) {
            try {
                Provider().RollbackTrans();
            } catch (const std::exception&) {
                // A link lost with the statement ends the transaction with it; the refusal is what the caller
                // needs to see.
            }
            throw Exception(
                fmt::format("The transaction was not begun: its isolation level was not set: {}", e.what()));
        }
    }
    WriteLog(" : Begin transaction");
}

void TKdExConnection::CommitTrans()
{
    // An interrupted run commits nothing: its transaction goes back with the connection.
    const platform::TInterruptibleStatement committing;
    CheckBusy();
    Provider().CommitTrans();
    WriteLog(" : Commit transaction");
}

void TKdExConnection::RollbackTrans()
{
    CheckBusy();
    Provider().RollbackTrans();
    WriteLog(" : Rollback transaction");
}

bool TKdExConnection::InTransaction() { return m_ConnectionProvider && m_ConnectionProvider->InTransaction(); }

std::string TKdExConnection::GetUserId()
{
    if (m_bUserId) return m_sUserId;
    CheckBusy();
    m_sUserId = Provider().GetUserId();
    m_bUserId = true;
    return m_sUserId;
}

std::unique_ptr<TKdExSqlCommand> TKdExConnection::CreateSqlCommand()
{
    auto cmd = Provider().CreateSqlCommand();
    cmd->SetConnection(this);
    return cmd;
}

bool TKdExConnection::IsSupport(TDBOpFunctionId functionId)
{
    if (!m_VendorOp) return false;
    try {
        return m_VendorOp->IsSupport(*this, functionId);
    } catch (const EDbError& e) {
        // A catalogue query the server refuses (an old version without the view, a missing privilege): "not
        // supported" is the answer, and the warning keeps the failure apart from a real "no".
        if (!IsCatalogGap(e, fmt::format("Whether the database supports function {}", static_cast<int>(functionId))))
            throw;
        return false;
    }
}

TDbErrorKind TKdExConnection::ErrorKind(const EDbError& e) const
{
    return m_VendorOp ? m_VendorOp->ErrorKindOf(e) : e.Kind();
}

bool TKdExConnection::IsCatalogGap(const EDbError& e, const std::string& sFact) const
{
    switch (ErrorKind(e)) {
    case TDbErrorKind::MissingObject:
    case TDbErrorKind::NoPrivilege:
    case TDbErrorKind::NotSupported: break;
    case TDbErrorKind::Other:
    case TDbErrorKind::OutcomeUnknown: return false;
    }
    m_Logger->WriteWarn(sFact + " not read: " + e.what());
    return true;
}

std::string TKdExConnection::GetProvider() const { return TDBVendorOp::GetProvider(*this); }

std::string TKdExConnection::GetFullProvider() const { return TDBVendorOp::GetFullProvider(*this); }

std::string TKdExConnection::GetQuoteCharStart()
{
    if (m_sQuoteCharStart == " " && m_VendorOp) m_sQuoteCharStart = m_VendorOp->QuoteCharStart();
    return m_sQuoteCharStart == " " ? std::string() : m_sQuoteCharStart;
}

std::string TKdExConnection::GetQuoteCharEnd()
{
    if (m_sQuoteCharEnd == " " && m_VendorOp) m_sQuoteCharEnd = m_VendorOp->QuoteCharEnd();
    return m_sQuoteCharEnd == " " ? std::string() : m_sQuoteCharEnd;
}

void TKdExConnection::OnADOInfoMessage(const TKdInfoMessage& message)
{
    if (!m_OnInfoMessage || !m_bReceiveInfoMessage) return;
    if (Dialect().IsIgnoredInfoMessage(message.Description)) return;
    m_OnInfoMessage(*this, message);
}

// ---- Statements and result sets ----

TSqlErrorInfo& TKdExConnection::GetLastError()
{
    if (!m_LastError) m_LastError = std::make_unique<TSqlErrorInfo>();
    return *m_LastError;
}

void TKdExConnection::RecordQueryError(const std::string& sSql, const std::string& sMessage)
{
    TSqlErrorInfo& info = GetLastError();
    info.Sql = sSql;
    info.ErrorMessage = sMessage;
    info.Position = info.Line = info.Col = -1;
    if (m_VendorOp) m_VendorOp->GetLastErrorPos(*this, info);
}

int64_t TKdExConnection::ExecuteSQL(const std::string& sSql, TKdExParameters* params)
{
    // Nothing new reaches the database once the run is interrupted, and an interrupt cancels the statement.
    const platform::TInterruptibleStatement running;
    const bool logging = m_Logger->IsStarted();
    const uint32_t start = GetTickCount();
    if (logging) WriteLog(" : ExecuteSQL:" + sSql, llDebug);
    int64_t rows = 0;
    try {
        // Only an ADO TRUNCATE goes round the command: the first word is read for no other statement.
        if (m_ProviderKind == TKdProviderKind::ADO && !params &&
            UpperCase(GetSqlToken(sSql, SkipBlanksAndComments(sSql, 1), false, false)) == "TRUNCATE" &&
            Dialect().TruncateBypassesCommand()) {
            SetLastExecuteTickCount(GetTickCount());
            rows = Provider().ExecuteSQL(sSql, nullptr);
            SetLastExecuteTickCount(GetTickCount());
            return rows;
        }
        auto cmd = CreateSqlCommand();
        cmd->SetSql(sSql);
        if (params) {
            for (int i = 0; i < params->ParamCount(); ++i) {
                const TKdExParameter& p = params->GetParam(i);
                // Bytes travel too: a binary value given only as bytes must not be bound as its empty Value.
                cmd->Parameters().AddParam(p.ParamName, p.DataType, p.Size, p.Value, p.Direction).Bytes = p.Bytes;
            }
        }
        SetLastExecuteTickCount(GetTickCount());
        rows = cmd->Execute();
        SetLastExecuteTickCount(GetTickCount());
        if (params) {
            for (int i = 0; i < params->ParamCount() && i < cmd->Parameters().ParamCount(); ++i) {
                params->GetParam(i).Value = cmd->Parameters().GetParam(i).Value;
                params->GetParam(i).Bytes = cmd->Parameters().GetParam(i).Bytes;
            }
        }
    } catch (const std::exception& e) {
        if (m_VendorOp) {
            // Position, line and column of an earlier failure must not survive into this record.
            RecordQueryError(sSql, e.what());
        }
        throw;
    }
    if (logging) {
        WriteLog(fmt::format(" :   Affected records : {}", rows));
        WriteLog(fmt::format(" : ExecuteSQL:End {}ms", GetTickCount() - start), llDebug);
    }
    return rows;
}

std::unique_ptr<TDataSet> TKdExConnection::CreateResultSet_(const std::string& sSql, TKdExParameters* params,
                                                            bool bUseMaxRecord, bool bBidirectional,
                                                            bool bCachedUpdates)
{
    const platform::TInterruptibleStatement running;
    ++m_nExecSqlCount;
    const bool logging = m_Logger->IsStarted();
    const uint32_t start = GetTickCount();
    if (logging) WriteLog(" : CreateResultSet_:" + sSql, llDebug);
    TKdConnectionProvider* provider = m_CurrentProvider ? m_CurrentProvider : &Provider();
    std::unique_ptr<TDataSet> dataSet;
    try {
        dataSet = provider->CreateResultSet(sSql, params, bBidirectional, bUseMaxRecord, bCachedUpdates);
    } catch (const std::exception& e) {
        RecordQueryError(sSql, e.what());
        throw;
    }
    if (logging) WriteLog(fmt::format(" : CreateResultSet_:End {}ms", GetTickCount() - start), llDebug);
    return dataSet;
}

void TKdExConnection::MetaQuery(const std::string& sSql, TKdExParameters* params,
                                const std::function<void(std::unique_ptr<TDataSet>&)>& readAll)
{
    WriteLog(" : CreateResultSet_Meta:Start", llDebug);
    ++m_nExecSqlCount;
    TCurrentProviderGuard guard(m_CurrentProvider, m_ConnectionProviderMeta);
    auto dataSet = CreateResultSet_(sSql, params, false, true, false);
    // Every row read first: the server's notes on the answer are asked on the same session.
    readAll(dataSet);
    if (m_VendorOp) m_VendorOp->CheckCatalogueAnswer(*this, sSql);
    WriteLog(" : CreateResultSet_Meta:End", llDebug);
}

std::unique_ptr<TDataSet> TKdExConnection::CreateResultSet_Meta(const std::string& sSql, TKdExParameters* params)
{
    std::unique_ptr<TDataSet> result;
    MetaQuery(sSql, params, [&](std::unique_ptr<TDataSet>& dataSet) {
        if (m_VendorOp) FetchAll(dataSet);
        result = std::move(dataSet);
    });
    return result;
}

std::unique_ptr<TDataSet> TKdExConnection::CreateResultSet_MetaAsText(const std::string& sSql)
{
    TDbConnection* db = m_ConnectionProviderMeta ? m_ConnectionProviderMeta->AccessConnection() : nullptr;
    if (!db) return CreateResultSet_Meta(sSql);
    struct TMark {
        TDbConnection& Db;
        explicit TMark(TDbConnection& d) : Db(d) { Db.SetQueriesAsText(true); }
        ~TMark() { Db.SetQueriesAsText(false); }
    } mark(*db);
    return CreateResultSet_Meta(sSql);
}

void TKdExConnection::ReadResultSet_Meta(const std::string& sSql, const std::function<void(TDataSet&)>& readRows,
                                         TKdExParameters* params)
{
    MetaQuery(sSql, params, [&](std::unique_ptr<TDataSet>& dataSet) {
        m_bBusySqlClient.store(true);
        try {
            readRows(*dataSet);
        } catch (...) {
            m_bBusySqlClient.store(false);
            throw;
        }
        m_bBusySqlClient.store(false);
        // The streaming set lets go of the session before the server is asked about the answer.
        dataSet.reset();
    });
}

std::unique_ptr<TDataSet> TKdExConnection::CreateResultSet(const std::string& sSql, TKdExParameters* params,
                                                           bool bBidirectional, bool bUseMaxRecord, bool bCachedUpdates)
{
    auto dataSet = CreateResultSet_(sSql, params, bUseMaxRecord, bBidirectional, bCachedUpdates);
    WriteLog(fmt::format(" :   DataSet Record count : {}", dataSet->RecordCount()));
    return dataSet;
}

std::string TKdExConnection::Query1(const std::string& sSql)
{
    CheckBusy();
    auto dataSet = CreateResultSet(sSql, nullptr, true, false, false);
    if (dataSet->Eof() || dataSet->FieldCount() == 0) return {};
    const TField& field = dataSet->Fields(0);
    return field.IsNull() ? std::string() : field.AsString();
}

void TKdExConnection::FetchAll(std::unique_ptr<TDataSet>& dataSet)
{
    // The back ends stream forward only: a set the caller wants to read twice is held in memory.
    if (!dataSet || dynamic_cast<TMemoryDataSet*>(dataSet.get())) return;
    m_nFetchCount.store(1);
    m_bBusySqlClient.store(true);
    std::vector<TFieldDef> defs;
    for (int i = 0; i < dataSet->FieldCount(); ++i) defs.push_back(dataSet->Fields(i).Def());
    std::vector<std::vector<TVariant>> rows;
    try {
        while (!dataSet->Eof() && !CancelRequest()) {
            std::vector<TVariant> row;
            row.reserve(defs.size());
            for (int i = 0; i < dataSet->FieldCount(); ++i) row.push_back(dataSet->Fields(i).Value());
            rows.push_back(std::move(row));
            dataSet->Next();
            if (m_nFetchCount.load() % 1000 == 1) SetLastExecuteTickCount(GetTickCount());
            ++m_nFetchCount;
        }
    } catch (...) {
        m_bBusySqlClient.store(false);
        throw;
    }
    auto memory = std::make_unique<TMemoryDataSet>(std::move(defs), std::move(rows));
    memory->SetRowsAffected(dataSet->RowsAffected());
    dataSet = std::move(memory);
    m_bBusySqlClient.store(false);
}

void TKdExConnection::StartAsync(const std::string& sSql, TKdExParameters* params, TKdSqlTerminateEvent onSqlTerminate,
                                 TThreadRunMode mode, bool bBidirectional, bool bUseMaxRecord, bool bCachedUpdates)
{
    TKdExQueryThread* running = SqlThread();
    const bool bReused = running && running->RunningSqlTerminate.load();
    if (!bReused) {
        // Two workers on one link would interleave their statements: the last one must have ended first.
        if (m_QueryThread && !m_QueryThread->Finished()) throw TKdDBException(std::string(kBusySqlMessage));
        CheckBusy();
        m_QueryThread.reset();
    }
    m_OnSqlTerminate = std::move(onSqlTerminate);
    m_bCancelRequest.store(false);
    if (!bReused) m_QueryThread = std::make_unique<TKdExQueryThread>(*this);
    // A reused thread waits in the report that called here: it takes the new work up when the handler returns.
    TKdExQueryThread& thread = bReused ? *running : *m_QueryThread;
    thread.SQL = sSql;
    thread.Params = params;
    thread.RunMode = mode;
    thread.IsBidiMode = bBidirectional;
    thread.UseMaxRecord = bUseMaxRecord;
    thread.CachedUpdates = bCachedUpdates;
    if (bReused) return;
    SetSqlThread(&thread);
    thread.Start();
}

void TKdExConnection::ExecuteSQLAsync(const std::string& sSql, TKdExParameters* params,
                                      TKdSqlTerminateEvent onSqlTerminate)
{
    StartAsync(sSql, params, std::move(onSqlTerminate), trmExecute, false, false, false);
}

void TKdExConnection::CreateResultSetAsync(const std::string& sSql, TKdExParameters* params,
                                           TKdSqlTerminateEvent onSqlTerminate, bool bBidirectional, bool bUseMaxRecord,
                                           bool bCachedUpdates)
{
    StartAsync(sSql, params, std::move(onSqlTerminate), trmQuery, bBidirectional, bUseMaxRecord, bCachedUpdates);
}

void TKdExConnection::CancelAsyncSql()
{
    if (!IsBusySql()) return;
    Provider().CancelAsyncSql();
    m_bCancelRequest.store(true);
    if (m_OnSqlTerminate) {
        const TKdSqlTerminateEvent handler = std::move(m_OnSqlTerminate);
        m_OnSqlTerminate = nullptr;
        std::unique_ptr<TDataSet> none;
        handler(*this, 0, std::string(kSqlCancelledMessage), none, 0, 0);
    }
}

bool TKdExConnection::HasBatchArrays() const
{
    // The ADO road runs arrays through the ODBC driver's parameter arrays, many times faster than a row at a time.
    return IsInternalConnection() || (m_ConnectionProvider && m_ConnectionProvider->AccessConnection());
}

bool TKdExConnection::ReportsSessionSettings()
{
    TDbConnection* db = m_ConnectionProvider ? m_ConnectionProvider->AccessConnection() : nullptr;
    return db && db->ReportsSettings();
}

std::optional<std::string> TKdExConnection::ReportedSessionSetting(std::string_view name)
{
    TDbConnection* db = m_ConnectionProvider ? m_ConnectionProvider->AccessConnection() : nullptr;
    return db ? db->ReportedSetting(name) : std::nullopt;
}

std::string TKdExConnection::HeldClientEncoding()
{
    TDbConnection* db = m_ConnectionProvider ? m_ConnectionProvider->AccessConnection() : nullptr;
    return db ? db->HeldClientEncoding() : std::string();
}

void TKdExConnection::SetInstantZone(std::optional<TWallClockZone> zone)
{
    m_InstantZone = zone;
    if (TDbConnection* db = m_ConnectionProvider ? m_ConnectionProvider->AccessConnection() : nullptr)
        db->SetSessionZone(zone);
}

void TKdExConnection::SetVendorOp(TDBVendorOp* vendorOp)
{
    m_VendorOp = vendorOp;
    m_sQuoteCharStart = " ";
    m_sQuoteCharEnd = " ";
    if (TDbConnection* db = m_ConnectionProvider ? m_ConnectionProvider->AccessConnection() : nullptr) {
        if (vendorOp)
            db->SetCommitsOpenTransaction(
                [vendorOp](std::string_view sql) { return vendorOp->CommitsOpenTransaction(sql); });
        else
            db->SetCommitsOpenTransaction({});
    }
}

void TKdExConnection::AsScriptStatement(const std::function<void()>& run)
{
    TDbConnection* db = m_ConnectionProvider ? m_ConnectionProvider->AccessConnection() : nullptr;
    if (!db) {
        run();
        return;
    }
    struct TMark {
        TDbConnection& Db;
        explicit TMark(TDbConnection& d) : Db(d) { Db.SetScriptStatements(true); }
        ~TMark() { Db.SetScriptStatements(false); }
    } mark(*db);
    run();
}

TFileTextScope::TFileTextScope(TKdExConnection& connection, const TEncoding& encoding) : m_pDb(connection.AccessDb())
{
    const std::string name = encoding.Name();
    if (!m_pDb || encoding.IsStateful() || dynamic_cast<const TUTF8Encoding*>(&encoding) != nullptr ||
        name.rfind("UTF-16", 0) == 0) {
        m_pDb = nullptr;
        return;
    }
    m_pBefore = m_pDb->NoSetEncoding();
    m_pDb->SetNoSetEncoding(&encoding);
}

TFileTextScope::~TFileTextScope()
{
    if (m_pDb) m_pDb->SetNoSetEncoding(m_pBefore);
}

void TKdExConnection::SetSessionBackslashes(bool backslashEscapes, bool stringBackslashEscapes)
{
    if (TDbConnection* db = m_ConnectionProvider ? m_ConnectionProvider->AccessConnection() : nullptr)
        db->SetSessionBackslashes(backslashEscapes, stringBackslashEscapes);
}

const std::vector<TColumnHolds>& TKdExConnection::ColumnHoldsOf(const std::string& sFullTableName,
                                                                const TKdExBatchParams& inserter)
{
    std::string key = sFullTableName;
    for (int i = 0; i < inserter.GetParamCount(); ++i) key += '\0' + inserter.GetParamName(i);
    auto it = m_ColumnHolds.find(key);
    if (it == m_ColumnHolds.end())
        it = m_ColumnHolds.emplace(key, Dialect().ColumnHolds(*this, sFullTableName, inserter)).first;
    return it->second;
}

bool TKdExConnection::IsUpdatableQuery(const std::string& sSql)
{
    TTextPos pos = SkipBlanksAndComments(sSql, 1);
    const auto next = [&]() {
        const std::string_view token = GetSqlToken(sSql, pos, false, false);
        pos = SkipBlanksAndComments(sSql, pos + static_cast<TTextPos>(token.size()));
        return UpperCase(token);
    };
    if (next() != "SELECT") return false;
    std::string token = next();
    if (token == "DISTINCT") token = next();
    if (token == "TOP") {
        if (!IsInteger(next())) return false;
        token = next();
    }
    if (token != "*") {
        if (next() != ".") return false;
        if (next() != "*") return false;
    }
    if (next() != "FROM") return false;
    std::string clause = "FROM";
    while (pos <= TextLength(sSql)) {
        const TTextPos tokenPos = pos;
        token = next();
        if (token.empty()) break;
        if (token == "GROUP" || token == "HAVING" || token == "UNION") return false;
        if (clause == "FROM" && (token == "JOIN" || token == "," || token == "(")) return false;
        if (token == "'" || token == "\"" || token == "(" || token == "[" || token == "{") {
            pos = SkipBlanksAndComments(sSql, FindClosingBracket(sSql, tokenPos, false, true, false, true));
        } else if (token == "WHERE" || token == "ORDER") {
            clause = token;
        }
    }
    return true;
}

// ---- Name handling and catalog ----

TDBVendorOp& TKdExConnection::Dialect() const
{
    // Before a dialect is attached the generic one answers, as it does for any database no dialect recognises.
    static TDBVendorOp generic;
    return m_VendorOp ? *m_VendorOp : generic;
}

std::string TKdExConnection::SafedFullObjectName(const std::string& sSchemaName, const std::string& sTableName)
{
    return Dialect().SafedFullObjectName(sSchemaName, sTableName, GetQuoteCharStart(), GetQuoteCharEnd(), true);
}

void TKdExConnection::SepalateFullObjectName(const std::string& sSafedFullObjectName, std::string& sSchemaName,
                                             std::string& sTableName)
{
    TDBVendorOp::SepalateFullObjectName_(sSafedFullObjectName, sSchemaName, sTableName, GetQuoteCharStart(),
                                         GetQuoteCharEnd());
}

std::unique_ptr<TColumnList> TKdExConnection::CreateTableColumnList(const std::string& sFullTableName)
{
    m_Logger->WriteDebug("TKdExConnection.CreateTableColumnList start ");
    CheckBusy();
    const uint32_t start = GetTickCount();
    auto list = Dialect().CreateTableColumnList(*this, sFullTableName);
    m_Logger->WriteDebug(fmt::format("TKdExConnection.CreateTableColumnList end {}ms", GetTickCount() - start));
    return list;
}

} // namespace kdn2
