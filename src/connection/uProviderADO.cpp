// The ADO provider over the ODBC back end: connect with the program's keys removed, statements and result sets,
// transactions, stored procedures through the call escape, properties from SQLGetInfo, and the metadata lists
// from the catalog functions.
#include "connection/uProviderADO.h"

#include <fmt/format.h>

#include "base/uLog.h"
#include "base/uOption.h"
#include "connection/uConnectionTls.h"
#include "connection/uDBVendorOp.h"
#include "connection/uInternalDBConnect.h"
#include "connection/uKdExConnection.h"
#include "connection/uKdUniConnection.h"
#include "connection/uProviderADOMeta.h"
#include "dbaccess/odbc/uOdbcBackend.h"
#include "dbaccess/uStatementWatchdog.h"
#include "dbaccess/uConnectionKeys.h"

namespace kdn2 {

namespace {

// A set whose rows were all read into memory: it moves both ways, and takes no rows (a posted row would stay in
// memory and never reach the table).
class TADOClientDataSet : public TMemoryDataSet {
public:
    using TMemoryDataSet::TMemoryDataSet;
    bool CanModify() const override { return false; }
};

std::unique_ptr<TDataSet> ReadIntoMemory(TDataSet& ds)
{
    std::vector<TFieldDef> defs;
    for (int i = 0; i < ds.FieldCount(); ++i) defs.push_back(ds.Fields(i).Def());
    std::vector<std::vector<TVariant>> rows;
    for (; !ds.Eof(); ds.Next()) {
        std::vector<TVariant> row;
        for (int i = 0; i < ds.FieldCount(); ++i) row.push_back(ds.Fields(i).Value());
        rows.push_back(std::move(row));
    }
    auto set = std::make_unique<TADOClientDataSet>(std::move(defs), std::move(rows));
    set->SetRowsAffected(ds.RowsAffected());
    return set;
}

std::string EntryName(const std::string& entry) { return std::string(Trim(entry.substr(0, entry.find('=')))); }

} // namespace

std::string OdbcDriverConnectionString(const std::string& sConnectionString)
{
    std::string text;
    for (const std::string& entry : SplitOdbcConnectionString(sConnectionString)) {
        const std::string name = EntryName(entry);
        if (name.starts_with("__")) {
            if (SameText(name, "__SSHHostName") && !OdbcEntryValue({entry}, name).value_or("").empty())
                throw ENotAvailable("An SSH tunnel (__SSHHostName) is available only on the internal connection road "
                                    "(__ConnectionType=Internal); this ODBC connection string cannot use one, and is "
                                    "not opened without it.");
            continue;
        }
        if (std::string(Trim(entry)).empty()) continue;
        text += (text.empty() ? "" : ";") + entry;
    }
    return text;
}

// ---- statement ----

TKdExSqlCommand_ADO::TKdExSqlCommand_ADO() = default;

TKdExSqlCommand_ADO::~TKdExSqlCommand_ADO() = default;

void TKdExSqlCommand_ADO::BeforeExecute(TDbQuery& query) { query.SetCommandTimeout(Option().SqlTimeout); }

int TKdExSqlCommand_ADO::BindSize(const TKdExParameter& p) const { return p.Size < 0 ? 255 : p.Size; }

bool TKdExSqlCommand_ADO::CopiesBack(const TKdExParameter&, bool bBound, bool bAnyOutput) const
{
    // Any output parameter brings every entry's value back, whatever the directions of the entries after it; a
    // prepared list refreshes the values only and copies nothing back.
    return bBound && bAnyOutput;
}

// ---- provider ----

TKdADOConnectionProvider::TKdADOConnectionProvider(TKdExConnection& connection) : TKdAccessLayerProvider(connection) {}

TKdADOConnectionProvider::~TKdADOConnectionProvider() = default;

TDbConnection& TKdADOConnectionProvider::Db() const
{
    if (!m_Db || !m_Db->Connected()) throw Exception("The database connection is not open.");
    return *m_Db;
}

void TKdADOConnectionProvider::Connect(const std::string& sConnectionString)
{
    const std::string text = OdbcDriverConnectionString(sConnectionString);
    // The refusals every road shares come before any driver reads the string; what is left of TLS each driver
    // reads its own way, and the back end holds it to that.
    TStringList entries;
    for (const std::string& entry : SplitOdbcConnectionString(text)) {
        const size_t eq = entry.find('=');
        const std::string key = eq == std::string::npos ? entry : entry.substr(0, eq);
        // The values as the driver reads them, "{x}" and "x" alike.
        entries.push_back(eq == std::string::npos ? entry
                                                  : key + "=" + OdbcEntryValue({entry}, Trim(key)).value_or(""));
    }
    CheckTlsEntriesAgree(entries);
    // A second Connect always opens a new link.
    m_InterruptCancel.reset();
    m_Db.reset();
    TDbConnectParams params;
    params.ProviderName = "ODBC";
    params.SpecificOptions.Set("ConnectionString", text);
    params.SpecificOptions.Set("ConnectionTimeout", LoginTimeout());
    // How long a driver that waits for a locked database (SQLite's) may wait: the run's time limit (0: no limit).
    const int64_t limit = Option().SqlTimeout;
    params.SpecificOptions.Set("BusyTimeout", std::to_string(limit > 0 ? limit * 1000 : INT32_MAX));
    if (m_Connection.IsReadOnly()) params.SpecificOptions.Set("ReadOnly", "True");
    auto db = CreateDbConnection("ODBC");
    // Every wait on the server after the login, the driver's own set-up included, is bounded by the run's limit.
    SetWaitLimit(*db, Option().SqlTimeout);
    {
        // Nothing breaks off a connection attempt to a server that never answers but the end of the process.
        platform::TInterruptEndsAtOnce attempt;
        db->Open(params);
    }
    TKdExConnection& connection = m_Connection;
    SetOdbcInfoHandler(*db, [&connection](const std::string& state, int native, const std::string& message) {
        TKdInfoMessage m;
        m.Description = message;
        m.SqlState = state;
        m.NativeError = native;
        connection.OnADOInfoMessage(m);
    });
    m_Db = std::move(db);
    m_InterruptCancel = std::make_unique<platform::TInterruptCancel>([db = m_Db.get()] { db->Cancel(); });
    m_sConnectionString = text;
}

void TKdADOConnectionProvider::SetLockWait(int nSeconds)
{
    // The driver's own wait for a locked database was set at the login; a time-out given after connecting bounds
    // every later wait on the server.
    if (m_Db) SetWaitLimit(*m_Db, nSeconds);
}

void TKdADOConnectionProvider::Disconnect()
{
    m_InterruptCancel.reset();
    if (m_Db && m_Db->Connected()) m_Db->Close();
}

int64_t TKdADOConnectionProvider::ExecuteSQL(const std::string& sSql, TKdExParameters* params)
{
    if (!params) return Db().ExecDirect(sSql);
    auto command = CreateSqlCommand();
    command->SetConnection(&m_Connection);
    command->SetSql(sSql);
    for (int i = 0; i < params->Count(); ++i) {
        const TKdExParameter& p = params->GetParam(i);
        TKdExParameter& copy = command->Parameters().AddParam(p.ParamName, p.DataType, p.Size, p.Value, p.Direction);
        copy.Bytes = p.Bytes;
    }
    const int64_t rows = command->Execute();
    for (int i = 0; i < params->Count(); ++i)
        if (IsOutputDirection(params->GetParam(i).Direction)) {
            params->GetParam(i).Value = command->Parameters().GetParam(i).Value;
            params->GetParam(i).Bytes = command->Parameters().GetParam(i).Bytes;
        }
    return rows;
}

std::unique_ptr<TDataSet> TKdADOConnectionProvider::CreateResultSet(const std::string& sSql, TKdExParameters* params,
                                                                    bool bBidirectional, bool bUseMaxRecord,
                                                                    bool bCachedUpdates)
{
    try {
        auto query = Db().CreateQuery();
        TAsyncCommandScope running(m_Connection, query.get());
        const bool readOnly = m_Connection.IsReadOnly();
        if (readOnly) m_Connection.Log().WriteDebug(m_Connection.DatabaseName() + " : Set readonly to DataSet.");
        query->SetSql(sSql);
        if (params) {
            for (int i = 0; i < params->Count(); ++i) {
                const TKdExParameter& p = params->GetParam(i);
                BindParamSlot(query->Params(), p, p.DataType == ftString ? ftWideString : p.DataType, p.Size);
            }
        }
        query->SetCommandTimeout(Option().SqlTimeout);
        if (bUseMaxRecord) query->SetMaxRecords(Option().DBMaxRecords);
        query->SetFetchRows(Option().DBFetchSize);
        m_Connection.SetLastExecuteTickCount(GetTickCount());
        std::unique_ptr<TDbDataSet> ds = query->Open();
        m_Connection.SetLastExecuteTickCount(GetTickCount());
        ds->SetReadOnly(readOnly && !bCachedUpdates);
        ds->SetCachedUpdates(bCachedUpdates);
        // Rows stream forward; only a caller that moves back gets them all in memory.
        if (bBidirectional && !bCachedUpdates) return ReadIntoMemory(*ds);
        return ds;
    } catch (const std::exception& e) {
        m_Connection.RecordQueryError(sSql, e.what());
        throw;
    }
}

bool TKdADOConnectionProvider::IsConnected() { return m_Db && m_Db->Connected(); }

bool TKdADOConnectionProvider::InTransaction() { return m_Db && m_Db->InTransaction(); }

void TKdADOConnectionProvider::CancelAsyncSql()
{
    if (void* running = m_Connection.AsyncSQLCommand()) static_cast<TDbQuery*>(running)->Cancel();
}

void TKdADOConnectionProvider::BeginTrans()
{
    Db().StartTransaction(ToDbIsolationLevel(m_Connection.IsolationLebel()), false);
}

void TKdADOConnectionProvider::CommitTrans() { Db().Commit(); }

void TKdADOConnectionProvider::RollbackTrans() { Db().Rollback(); }

std::string TKdADOConnectionProvider::GetUserId()
{
    const TStringList entries = SplitOdbcConnectionString(m_sConnectionString);
    for (const char* key : {"User ID", "UID", "User"})
        if (std::string value = OdbcEntryValue(entries, key).value_or(""); !value.empty()) return value;
    return {};
}

std::unique_ptr<TKdExSqlCommand> TKdADOConnectionProvider::CreateSqlCommand()
{
    return std::make_unique<TKdExSqlCommand_ADO>();
}

std::unique_ptr<TKdStoredProc> TKdADOConnectionProvider::SetupStoredProc(const std::string& sStoredProcName,
                                                                         const TSPParamList& paramList)
{
    auto proc = std::make_unique<TProc>(Db());
    proc->Proc.StoredProcName = sStoredProcName;
    for (int i = 0; i < paramList.GetCount(); ++i) {
        const TSPParamInfo& info = paramList.GetParamInfo(i);
        TDbParam p;
        p.Name = paramList.Key(i);
        p.DataType = info.FieldType;
        p.Direction = info.Direction == pdOutput || info.Direction == pdInputOutput || info.Direction == pdReturnValue
                          ? info.Direction
                          : pdInput;
        p.Value = TNull{};
        proc->Proc.Params().Add(std::move(p));
    }
    return proc;
}

TDataSet* TKdADOConnectionProvider::ExecStoredProc(TKdStoredProc& storedProc, bool bIsQuery)
{
    (void)bIsQuery; // the call escape returns no set of its own through this road
    // CancelStoredProc reaches the call; the running-statement slot is for queries and statement commands.
    AsProc(storedProc).Proc.ExecProc();
    return nullptr;
}

// ---- catalog ----

TADOSchemaSource& TKdADOConnectionProvider::SchemaSource()
{
    if (!m_SchemaSource) m_SchemaSource = std::make_unique<TADOSchemaFromOdbc>(Db());
    return *m_SchemaSource;
}

TStringList TKdADOConnectionProvider::CreateSchemaList()
{
    try {
        return TKdADOMetadata(m_Connection, SchemaSource()).CreateSchemaList();
    } catch (const EDbError& e) {
        // A driver without the schema rowset, or a catalogue the user may not read: an empty list, which the
        // warning tells apart from a database without schemas.
        if (!m_Connection.IsCatalogGap(e, "Schema list")) throw;
        return {};
    }
}

std::unique_ptr<TTableList> TKdADOConnectionProvider::CreateTableList(const std::string& sSchema, bool bEnumSysTable,
                                                                      bool bEnumView)
{
    return TKdADOMetadata(m_Connection, SchemaSource()).CreateTableList(sSchema, bEnumSysTable, bEnumView);
}

std::unique_ptr<TColumnList> TKdADOConnectionProvider::CreateTableColumnDetailList(const std::string& sFullTableName)
{
    return TKdADOMetadata(m_Connection, SchemaSource()).CreateTableColumnDetailList(sFullTableName);
}

std::string TKdADOConnectionProvider::GetTablePrimaryKey(const std::string& sFullTableName)
{
    return TKdADOMetadata(m_Connection, SchemaSource()).GetTablePrimaryKey(sFullTableName);
}

std::unique_ptr<TIndexList> TKdADOConnectionProvider::CreateIndexList(const std::string& sFullTableName)
{
    return TKdADOMetadata(m_Connection, SchemaSource()).CreateIndexList(sFullTableName);
}

std::unique_ptr<TProcList> TKdADOConnectionProvider::CreateProcedureList(const std::string& sSchema)
{
    return TKdADOMetadata(m_Connection, SchemaSource()).CreateProcedureList(sSchema);
}

std::unique_ptr<TSPParamList> TKdADOConnectionProvider::CreateProcedureParameterList(
    const std::string& sFullProcedureName, const std::string& /*sOverloadId*/)
{
    return TKdADOMetadata(m_Connection, SchemaSource()).CreateProcedureParameterList(sFullProcedureName);
}

std::unique_ptr<TFKList> TKdADOConnectionProvider::CreateFkList(const std::string& sPkFullTableName,
                                                                const std::string& sFkFullTableName)
{
    return TKdADOMetadata(m_Connection, SchemaSource()).CreateFkList(sPkFullTableName, sFkFullTableName);
}

TVariant TKdADOConnectionProvider::GetDatabaseProperty(const std::string& sPropertyName)
{
    if (IsSecretConnectionKey(sPropertyName)) return std::string();
    // Not connected: no property to read, and nothing went wrong.
    if (!m_Db || !m_Db->Connected()) return std::string();
    try {
        return OdbcProperty(*m_Db, sPropertyName);
    } catch (const EDbError& e) {
        // A property this driver does not report (SQLGetInfo has no such item): the caller may do without it, so
        // it gets none, and the warning says why.
        if (!m_Connection.IsCatalogGap(e, "Database property " + sPropertyName)) throw;
        return std::string();
    }
}

std::string TKdADOConnectionProvider::GetRDBMSName() { return OdbcProperty(Db(), "DBMS Name"); }

std::string TKdADOConnectionProvider::GetRDBMSVersion() { return OdbcProperty(Db(), "DBMS Version"); }

} // namespace kdn2
