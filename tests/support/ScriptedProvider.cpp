// The scripted provider: rule lookup, statement objects that bind like a real provider's, and the call record.
#include "support/ScriptedProvider.h"

#include <new>

#include <fmt/format.h>

namespace kdn2::test {

// Matching is case-sensitive substring search over the table in its order, and the first entry
// found wins. So "table not found: access denied" is MissingObject, because "not found" comes
// before "denied". A message with none of the words, including an empty one, is Other.
TDbErrorKind ScriptedErrorKind(const std::string& message)
{
    // The kinds of every entry are listed beside its words, and the table order decides which one
    // wins when a message holds words of two kinds.
    static const std::pair<const char*, TDbErrorKind> kWords[] = {
        {"ORA-00942", TDbErrorKind::MissingObject},
        {"ORA-04043", TDbErrorKind::MissingObject},
        {"ORA-00904", TDbErrorKind::MissingObject},
        {"SQL0204", TDbErrorKind::MissingObject},
        {"SQL0206", TDbErrorKind::MissingObject},
        {"SQL0440", TDbErrorKind::MissingObject},
        {"does not exist", TDbErrorKind::MissingObject},
        {"doesn't exist", TDbErrorKind::MissingObject},
        {"Unknown database", TDbErrorKind::MissingObject},
        {"Unknown table", TDbErrorKind::MissingObject},
        {"Unknown column", TDbErrorKind::MissingObject},
        {"no such table", TDbErrorKind::MissingObject},
        {"no such column", TDbErrorKind::MissingObject},
        {"no such function", TDbErrorKind::MissingObject},
        {"Invalid object name", TDbErrorKind::MissingObject},
        {"Invalid column name", TDbErrorKind::MissingObject},
        {"ORA-31603", TDbErrorKind::MissingObject},
        {"not found", TDbErrorKind::MissingObject},
        {"Column unknown", TDbErrorKind::MissingObject},
        {"no table", TDbErrorKind::MissingObject},
        {"cannot be found", TDbErrorKind::MissingObject},
        {"SQL0551", TDbErrorKind::NoPrivilege},
        {"denied", TDbErrorKind::NoPrivilege},
        {"no permission", TDbErrorKind::NoPrivilege},
        {"not authorized", TDbErrorKind::NoPrivilege},
        {"ORA-01031", TDbErrorKind::NoPrivilege},
        {"SQL0551N", TDbErrorKind::NoPrivilege},
        {"permission denied", TDbErrorKind::NoPrivilege},
        {"Access denied", TDbErrorKind::NoPrivilege},
        {"command denied", TDbErrorKind::NoPrivilege},
        {"not supported", TDbErrorKind::NotSupported},
        {"unrecognized configuration parameter", TDbErrorKind::MissingObject},
    };
    for (const auto& [words, kind] : kWords)
        if (message.find(words) != std::string::npos) return kind;
    return TDbErrorKind::Other;
}

namespace {

// A scripted error as a back end raises it.
[[noreturn]] void RaiseScripted(const TScriptAnswer& answer)
{
    // Precondition: answer.Error is set; the callers only come here after checking it.
    EDbError error("Scripted", *answer.Error, answer.NativeCode, answer.SqlState);
    // An explicit ErrorKind on the answer overrides the kind read from the message. The message is
    // still run through ScriptedErrorKind, because value_or takes its argument already computed.
    error.SetKind(answer.ErrorKind.value_or(ScriptedErrorKind(*answer.Error)));
    // The servers' words for a statement their parser refused.
    for (const char* words : {"syntax", "SQL0104", "ORA-00900", "ORA-00922"})
        if (answer.Error->find(words) != std::string::npos) error.SetSyntaxError(true);
    // The syntax flag is set apart from the kind. "syntax error near x" is then a syntax error of
    // kind Other unless one of the table's words is in it too.
    throw error;
}

// A statement of the scripted provider: builds its parameters once per prepared list, as a real one does.
class TScriptedSqlCommand : public TKdExSqlCommand {
public:
    // The command holds its own share of the backend, so the backend outlives the provider that
    // made the command for as long as the command lives.
    explicit TScriptedSqlCommand(std::shared_ptr<TScriptedBackend> backend) : m_Backend(std::move(backend)) {}

    int64_t Execute() override
    {
        TKdExParameters& params = Parameters();
        // ParameterBuilds grows only the first time a given list is executed. Executing the same
        // prepared list three times counts one build, as a real provider builds parameters once
        // per list.
        if (!params.ParamPrepared()) {
            ++m_Backend->ParameterBuilds;
            params.SetParamPrepared(true);
        }
        // The call is recorded before the lookup, so a statement that then fails, runs out of
        // memory or has no answer still appears in Calls.
        m_Backend->Record("Execute", Sql(), &params);
        const TScriptAnswer* answer = m_Backend->Find(Sql());
        // An unanswered statement succeeds with 0 rows whatever StrictQueries says; only queries
        // through CreateResultSet are strict.
        if (!answer) return 0;
        // OutOfMemory is checked before Error, so an answer with both set raises std::bad_alloc.
        if (answer->OutOfMemory) throw std::bad_alloc();
        if (answer->Error) RaiseScripted(*answer);
        // Output parameters are written only when the statement succeeds; an error leaves them as
        // they were bound.
        ApplyOutParams(*answer, params);
        return answer->RowsAffected;
    }

    // Only the statement text is recorded for a cancel, with no parameters. Statements() leaves it
    // out.
    void CancelExecute() override { m_Backend->Record("CancelExecute", Sql()); }

private:
    std::shared_ptr<TScriptedBackend> m_Backend;
};

// The providers' stored-procedure calls cast their TKdStoredProc argument back to this type. They
// may only be handed objects that SetupStoredProc made.
class TScriptedStoredProc : public TKdStoredProc {
public:
    std::string Name;
};

// Every column is typed from the first value that VarIsNull does not reject, going down the rows.
// For a column holding null, 5, 2.5 that is ftLargeint.
std::unique_ptr<TMemoryDataSet> MakeDataSet(const TScriptAnswer& answer)
{
    std::vector<TFieldDef> defs;
    for (size_t i = 0; i < answer.Columns.size(); ++i) {
        TFieldDef def;
        def.FieldName = answer.Columns[i];
        def.DisplayLabel = def.FieldName;
        // ftString stays for a column whose first such value is a string, or whose values are all
        // null, or that no row reaches.
        def.DataType = ftString;
        for (const auto& row : answer.Rows) {
            // Rows shorter than the column list are skipped for this column rather than read past
            // their end.
            if (i >= row.size()) continue;
            const TVariant& v = row[i];
            if (std::holds_alternative<int64_t>(v))
                def.DataType = ftLargeint;
            else if (std::holds_alternative<double>(v))
                def.DataType = ftFloat;
            else if (std::holds_alternative<bool>(v))
                def.DataType = ftBoolean;
            else if (std::holds_alternative<TBytes>(v))
                def.DataType = ftBlob;
            // A null value sets no type, so the search goes on to the next row.
            if (!VarIsNull(v)) break;
        }
        defs.push_back(std::move(def));
    }
    return std::make_unique<TMemoryDataSet>(std::move(defs), answer.Rows);
}

} // namespace

std::unique_ptr<TKdExSqlCommand> MakeScriptedSqlCommand(std::shared_ptr<TScriptedBackend> backend)
{
    return std::make_unique<TScriptedSqlCommand>(std::move(backend));
}

// One value per parameter, in index order, so Params[i] matches ParamNames[i] in the record.
std::vector<TVariant> BoundValues(const TKdExParameters& params)
{
    std::vector<TVariant> values;
    for (int i = 0; i < params.ParamCount(); ++i) values.push_back(BoundValue(params.GetParam(i)));
    return values;
}

void ApplyOutParams(const TScriptAnswer& answer, TKdExParameters& params)
{
    for (int i = 0; i < params.ParamCount(); ++i) {
        TKdExParameter& p = params.GetParam(i);
        // Only output and input-output parameters are written; input and unknown directions are
        // never touched.
        if (p.Direction == pdInput || p.Direction == pdUnknown) continue;
        const auto it = answer.OutParams.find(p.ParamName);
        // A parameter whose name the answer does not list keeps its bound value. Names are
        // compared exactly.
        if (it == answer.OutParams.end()) continue;
        // Bytes are replaced only when the parameter already carries bytes and the answer gives
        // TBytes. Otherwise Value takes the answer's value, even a TBytes one.
        if (!p.Bytes.empty() && std::holds_alternative<TBytes>(it->second))
            p.Bytes = std::get<TBytes>(it->second);
        else
            p.Value = it->second;
    }
}

// ---- TScriptedBackend ----

TScriptAnswer& TScriptedBackend::On(const std::string& sql, int times)
{
    // The returned reference points into m_Rules and is lost when the next rule is added, since
    // the vector may move its elements. Fill in one answer before adding the next rule. A times of
    // 0 adds a rule that never answers.
    m_Rules.push_back(TRule{sql, std::nullopt, times, {}});
    return m_Rules.back().Answer;
}

TScriptAnswer& TScriptedBackend::OnMatch(const std::string& pattern, int times)
{
    // A pattern rule has an empty Sql, and Find then tests only the pattern.
    m_Rules.push_back(TRule{{}, TTextPattern(pattern), times, {}});
    return m_Rules.back().Answer;
}

void TScriptedBackend::OnRows(const std::string& sql, std::vector<std::string> columns,
                              std::vector<std::vector<TVariant>> rows)
{
    // This rule answers for ever; a later rule for the same text never answers while this one
    // exists.
    TScriptAnswer& a = On(sql);
    a.Columns = std::move(columns);
    a.Rows = std::move(rows);
}

void TScriptedBackend::OnError(const std::string& sql, const std::string& message, int times)
{
    On(sql, times).Error = message;
}

// Rules are tried in the order they were added, and the first live one matching wins. After
// On("x", 2) and then On("x"), the first two runs of "x" get the first answer and every later run
// gets the second. The returned pointer is valid until the next rule is added.
const TScriptAnswer* TScriptedBackend::Find(const std::string& sql)
{
    for (auto& rule : m_Rules) {
        if (rule.Times == 0) continue;
        const bool match = rule.Pattern ? rule.Pattern->Matches(sql) : rule.Sql == sql;
        if (!match) continue;
        // A negative count is never decremented, so such a rule answers for ever.
        if (rule.Times > 0) --rule.Times;
        return &rule.Answer;
    }
    return nullptr;
}

// This overload leaves ParamNames empty, so Named finds nothing in such a call.
void TScriptedBackend::Record(std::string op, std::string text, std::vector<TVariant> params)
{
    Calls.push_back(TScriptCall{std::move(op), std::move(text), std::move(params), {}});
}

// A null list records no values and no names.
void TScriptedBackend::Record(std::string op, std::string text, const TKdExParameters* params)
{
    TScriptCall call{std::move(op), std::move(text), {}, {}};
    if (params) {
        call.Params = BoundValues(*params);
        for (int i = 0; i < params->ParamCount(); ++i) call.ParamNames.push_back(params->GetParam(i).ParamName);
    }
    Calls.push_back(std::move(call));
}

const TVariant* TScriptCall::Named(const std::string& name) const
{
    // The search stops at the shorter of the two vectors. The first parameter of that name wins,
    // and an empty name matches the first positional parameter.
    for (size_t i = 0; i < ParamNames.size() && i < Params.size(); ++i)
        if (ParamNames[i] == name) return &Params[i];
    return nullptr;
}

TStringList TScriptedBackend::CallTexts() const
{
    TStringList out;
    // Calls without text give the bare op: "Disconnect", but "Connect:dsn=x".
    for (const auto& c : Calls) out.push_back(c.Text.empty() ? c.Op : c.Op + ":" + c.Text);
    return out;
}

TStringList TScriptedBackend::Statements() const
{
    TStringList out;
    // CancelExecute and the catalog calls are left out; only calls that ran SQL are listed.
    for (const auto& c : Calls)
        if (c.Op == "ExecuteSQL" || c.Op == "Execute" || c.Op == "CreateResultSet") out.push_back(c.Text);
    return out;
}

// ---- TScriptedProvider ----

TScriptedProvider::TScriptedProvider(TKdExConnection& connection, std::shared_ptr<TScriptedBackend> backend)
    : TKdConnectionProvider(connection), m_Backend(std::move(backend))
{
}

void TScriptedProvider::Connect(const std::string& sConnectionString)
{
    // The attempt is recorded before ConnectError is raised, so a refused connect still appears in
    // Calls.
    m_Backend->Record("Connect", sConnectionString);
    // A failed connect leaves both this provider's flag and the backend's Connected unset.
    if (m_Backend->ConnectError) throw EDbError("Scripted", *m_Backend->ConnectError);
    m_bConnected = true;
    // The backend's flag follows the last provider that connected or disconnected.
    m_Backend->Connected = true;
}

void TScriptedProvider::Disconnect()
{
    m_Backend->Record("Disconnect", {});
    m_bConnected = false;
    m_Backend->Connected = false;
    // A disconnect also ends any open transaction, as a server does with a lost session.
    m_Backend->InTransaction = false;
}

int64_t TScriptedProvider::ExecuteSQL(const std::string& sSql, TKdExParameters* params)
{
    m_Backend->Record("ExecuteSQL", sSql, params);
    const TScriptAnswer* answer = m_Backend->Find(sSql);
    // Statements without rows are never strict: with no rule they report 0 rows affected.
    if (!answer) return 0;
    if (answer->OutOfMemory) throw std::bad_alloc();
    if (answer->Error) RaiseScripted(*answer);
    if (params) ApplyOutParams(*answer, *params);
    return answer->RowsAffected;
}

// The three flags are ignored, and RowsAffected of an answer plays no part in the data set.
std::unique_ptr<TDataSet> TScriptedProvider::CreateResultSet(const std::string& sSql, TKdExParameters* params, bool,
                                                             bool, bool)
{
    m_Backend->Record("CreateResultSet", sSql, params);
    const TScriptAnswer* answer = m_Backend->Find(sSql);
    if (!answer) {
        // A real server raises its own error for a query it cannot answer: no fallback takes it for a gap.
        if (m_Backend->StrictQueries) {
            // A statement the scripted server was not taught is one it does not read, as a server of another kind
            // refuses a probe.
            EDbError error("Scripted", "no scripted answer for: " + sSql);
            // The refusal is flagged as a syntax error, and its kind is whatever EDbError gives by
            // default.
            error.SetSyntaxError(true);
            throw error;
        }
        // With StrictQueries false, an unanswered query gives a data set with no columns and no
        // rows.
        return MakeDataSet(TScriptAnswer{});
    }
    if (answer->OutOfMemory) throw std::bad_alloc();
    if (answer->Error) RaiseScripted(*answer);
    return MakeDataSet(*answer);
}

void TScriptedProvider::CancelAsyncSql() { m_Backend->Record("CancelAsyncSql", {}); }

void TScriptedProvider::BeginTrans()
{
    m_Backend->Record("BeginTrans", {});
    m_Backend->InTransaction = true;
}

void TScriptedProvider::CommitTrans()
{
    m_Backend->Record("CommitTrans", {});
    m_Backend->InTransaction = false;
}

void TScriptedProvider::RollbackTrans()
{
    m_Backend->Record("RollbackTrans", {});
    // The error is raised before InTransaction is cleared, so after a failed rollback the backend
    // still reports an open transaction.
    if (m_Backend->RollbackError) throw EDbError("Scripted", *m_Backend->RollbackError);
    m_Backend->InTransaction = false;
}

std::string TScriptedProvider::GetUserId()
{
    m_Backend->Record("GetUserId", {});
    return m_Backend->UserId;
}

// Each statement object shares this provider's backend, so its Execute calls land in the same
// Calls and rules.
std::unique_ptr<TKdExSqlCommand> TScriptedProvider::CreateSqlCommand() { return MakeScriptedSqlCommand(m_Backend); }

std::unique_ptr<TKdStoredProc> TScriptedProvider::SetupStoredProc(const std::string& sStoredProcName,
                                                                  const TSPParamList&)
{
    m_Backend->Record("SetupStoredProc", sStoredProcName);
    // The proc's name is all it carries; the parameter list is ignored.
    auto proc = std::make_unique<TScriptedStoredProc>();
    proc->Name = sStoredProcName;
    return proc;
}

TDataSet* TScriptedProvider::ExecStoredProc(TKdStoredProc& storedProc, bool)
{
    m_Backend->Record("ExecStoredProc", static_cast<TScriptedStoredProc&>(storedProc).Name);
    // No result set is ever given back, whatever bIsQuery says.
    return nullptr;
}

void TScriptedProvider::CancelStoredProc(TKdStoredProc& storedProc)
{
    m_Backend->Record("CancelStoredProc", static_cast<TScriptedStoredProc&>(storedProc).Name);
}

void TScriptedProvider::SetupStoredProcParams(TKdStoredProc& storedProc, const TKdExParameters&)
{
    m_Backend->Record("SetupStoredProcParams", static_cast<TScriptedStoredProc&>(storedProc).Name);
}

void TScriptedProvider::ReceiveStoredProcParams(TKdStoredProc& storedProc, TKdExParameters&)
{
    m_Backend->Record("ReceiveStoredProcParams", static_cast<TScriptedStoredProc&>(storedProc).Name);
}

void TScriptedProvider::FreeProc(std::unique_ptr<TKdStoredProc> storedProc)
{
    // A null proc is accepted and not recorded. The object is destroyed when this call returns.
    if (storedProc) m_Backend->Record("FreeProc", static_cast<TScriptedStoredProc&>(*storedProc).Name);
}

TStringList TScriptedProvider::CreateSchemaList()
{
    m_Backend->Record("CreateSchemaList", {});
    // The caller gets a copy; later changes to Schemas do not reach a list already returned.
    return m_Backend->Schemas;
}

std::unique_ptr<TTableList> TScriptedProvider::CreateTableList(const std::string& sSchema, bool bEnumSysTable,
                                                               bool bEnumView)
{
    // Only the schema is recorded; the two flags reach the TableLists callback but not Calls.
    m_Backend->Record("CreateTableList", sSchema);
    if (m_Backend->TableLists) return m_Backend->TableLists(sSchema, bEnumSysTable, bEnumView);
    return std::make_unique<TTableList>();
}

std::unique_ptr<TColumnList> TScriptedProvider::CreateTableColumnDetailList(const std::string& sFullTableName)
{
    m_Backend->Record("CreateTableColumnDetailList", sFullTableName);
    auto list = std::make_unique<TColumnList>();
    // Columns and primary keys are looked up by the exact full table name. An unknown table gives
    // an empty list with no keys.
    const auto it = m_Backend->ColumnDetails.find(sFullTableName);
    if (it != m_Backend->ColumnDetails.end())
        for (const auto& c : it->second) list->AddColumnInfo(c);
    const auto key = m_Backend->PrimaryKeys.find(sFullTableName);
    if (key != m_Backend->PrimaryKeys.end()) list->PrimaryKeys = key->second;
    return list;
}

std::string TScriptedProvider::GetTablePrimaryKey(const std::string& sFullTableName)
{
    m_Backend->Record("GetTablePrimaryKey", sFullTableName);
    const auto it = m_Backend->PrimaryKeys.find(sFullTableName);
    return it == m_Backend->PrimaryKeys.end() ? std::string() : it->second;
}

std::unique_ptr<TIndexList> TScriptedProvider::CreateIndexList(const std::string& sFullTableName)
{
    m_Backend->Record("CreateIndexList", sFullTableName);
    if (m_Backend->IndexLists) return m_Backend->IndexLists(sFullTableName);
    return std::make_unique<TIndexList>();
}

std::unique_ptr<TProcList> TScriptedProvider::CreateProcedureList(const std::string& sSchema)
{
    m_Backend->Record("CreateProcedureList", sSchema);
    if (m_Backend->ProcLists) return m_Backend->ProcLists(sSchema);
    return std::make_unique<TProcList>();
}

std::unique_ptr<TSPParamList> TScriptedProvider::CreateProcedureParameterList(const std::string& sFullProcedureName,
                                                                              const std::string& sOverloadId)
{
    // The record joins both names with "/", such as "S.P/1"; the returned list is always empty.
    m_Backend->Record("CreateProcedureParameterList", sFullProcedureName + "/" + sOverloadId);
    return std::make_unique<TSPParamList>();
}

std::unique_ptr<TFKList> TScriptedProvider::CreateFkList(const std::string& sPkFullTableName,
                                                         const std::string& sFkFullTableName)
{
    m_Backend->Record("CreateFkList", sPkFullTableName + "/" + sFkFullTableName);
    return std::make_unique<TFKList>();
}

std::unique_ptr<TConstraintList> TScriptedProvider::CreateConstraintList(const std::string& sFullTableName)
{
    m_Backend->Record("CreateConstraintList", sFullTableName);
    return std::make_unique<TConstraintList>();
}

TVariant TScriptedProvider::GetDatabaseProperty(const std::string& sPropertyName)
{
    m_Backend->Record("GetDatabaseProperty", sPropertyName);
    const auto it = m_Backend->DatabaseProperties.find(sPropertyName);
    // An unknown property name gives an empty string, not a null value.
    return it == m_Backend->DatabaseProperties.end() ? TVariant(std::string()) : it->second;
}

std::string TScriptedProvider::GetRDBMSName()
{
    m_Backend->Record("GetRDBMSName", {});
    return m_Backend->RDBMSName;
}

std::string TScriptedProvider::GetRDBMSVersion()
{
    m_Backend->Record("GetRDBMSVersion", {});
    return m_Backend->RDBMSVersion;
}

// Updates are only recorded; the data set is left untouched.
void TScriptedProvider::ApplyUpdate(TDataSet&) { m_Backend->Record("ApplyUpdate", {}); }

void TScriptedProvider::CancelUpdate(TDataSet&) { m_Backend->Record("CancelUpdate", {}); }

} // namespace kdn2::test
