// The MariaDB import of ENUM columns holding the server's error value: a non-strict session stores a value outside
// the members as index 0, shown as '', and the export writes it as the empty text; the strict import session
// refuses that text. Such a row goes alone under a statement-level sql_mode without strictness, and stays only when
// the error values are all the server changed.
#include "dialects/uDBVendorOp_MySQL.h"

#include <fmt/format.h>

#include "base/uTextUtils.h"
#include "batch/uKdExBatchExecute.h"
#include "batch/uKdExBatchInsert_STDSQL.h"
#include "connection/uInternalDBConnect.h"
#include "connection/uKdExConnection.h"
#include "dbaccess/uDataSet.h"
#include "dbaccess/uDbAccess.h"

namespace kdn2 {

namespace {

// MariaDB's code of "Data truncated for column": the warning that comes with each error value stored.
constexpr int kDataTruncated = 1265;
// A temporary copy of a table without transactions, where a row is tried before it goes to the table.
constexpr const char* kProbeTable = "kdn2cmd_enum_probe";

// Whether a temporary table made LIKE a table of the engine keeps its rows apart from the table's: not so for a
// MERGE table (the same tables underneath) or one whose rows live elsewhere (FEDERATED, CONNECT, SPIDER).
bool HasCopyOfItsOwn(const std::string& engine)
{
    return SameText(engine, "MyISAM") || SameText(engine, "Aria") || SameText(engine, "MEMORY");
}

// Whether an ENUM's COLUMN_TYPE, "enum('a','it''s')", has the empty text among its members: then '' is a member and
// strict mode takes it as any other.
bool EnumHasEmptyMember(std::string_view type)
{
    const size_t open = type.find('(');
    if (open == std::string_view::npos) return false;
    bool inside = false;
    size_t length = 0;
    for (size_t i = open + 1; i < type.size(); ++i) {
        const char c = type[i];
        if (!inside) {
            if (c == '\'') {
                inside = true;
                length = 0;
            }
            continue;
        }
        if (c == '\\' && i + 1 < type.size()) {
            ++i;
            ++length;
        } else if (c == '\'' && i + 1 < type.size() && type[i + 1] == '\'') {
            ++i;
            ++length;
        } else if (c == '\'') {
            inside = false;
            if (length == 0) return true;
        } else {
            ++length;
        }
    }
    return false;
}

// The session's sql_mode without its strict modes: under it the server stores a value outside an ENUM's members
// as the error value, with a warning, as the session that wrote the exported rows did.
std::string WithoutStrictModes(const std::string& mode)
{
    std::string result;
    for (const std::string& m : DelimitedTextToList(mode, ',')) {
        if (m.empty() || SameText(m, "STRICT_ALL_TABLES") || SameText(m, "STRICT_TRANS_TABLES")) continue;
        result += (result.empty() ? "" : ",") + m;
    }
    return result;
}

// The INSERT of one row as MySQL literals, into the import's table or into another one like it.
class TOneRowInsert : public TKdExBatchInsert_MySQL {
public:
    TOneRowInsert(TKdExConnection& connection, const std::string& sTableName, const TColumnList* columns)
        : TKdExBatchInsert_MySQL(connection, sTableName, columns, 1, false)
    {
    }
    // The INSERT of the values set, into sTableName, after sPrefix.
    std::string Statement(const std::string& sPrefix, const std::string& sTableName) const
    {
        // The text after "insert into <table>": the column list and "values".
        const std::string columns = m_sSqlPreText.substr(std::string("insert into ").size() + m_sTableName.size());
        std::string row;
        for (const std::string& literal : m_ssParams) row += (row.empty() ? "" : ",") + literal;
        return sPrefix + "insert into " + sTableName + columns + "(" + row + ")";
    }
    // The binary values of the row, or nullptr.
    TKdExParameters* BinaryParams() { return m_BinaryParams.ParamCount() > 0 ? &m_BinaryParams : nullptr; }
    void ClearRow() { m_BinaryParams.Clear(); }
};

// Hands the rows of an import to the inserter it wraps, but for a row giving an ENUM column the empty text while
// '' is no member: the server's error value. That row goes alone, after the rows before it, in a statement whose
// sql_mode is not strict, and is kept only when the server's warnings are one "Data truncated" per such column:
// any other warning means it stored another value of the row changed, which the strict import refuses.
class TErrorValueInserter : public TKdExBatchExecute {
public:
    TErrorValueInserter(TKdExConnection& connection, std::string sTableName,
                        std::unique_ptr<TKdExBatchExecute> inserter, std::vector<bool> errorValueColumns,
                        std::string sLenientMode, std::string sEngineWithoutTransactions)
        : TKdExBatchExecute(inserter->BatchSize()), m_Connection(connection), m_sTableName(std::move(sTableName)),
          m_Inner(std::move(inserter)), m_ErrorValueColumns(std::move(errorValueColumns)),
          m_sLenientMode(std::move(sLenientMode)), m_sEngineWithoutTransactions(std::move(sEngineWithoutTransactions))
    {
        KeepColumns(m_Inner->Columns());
        for (int i = 0; i < m_Inner->GetParamCount(); ++i)
            TKdExBatchExecute::AddParam(m_Inner->GetParamName(i), m_Inner->GetParamType(i), 0);
        // The rows' text is read here, as the inner inserter would: a date-time with an offset at the session's.
        TakeReadingOf(*m_Inner);
        m_Row.assign(static_cast<size_t>(GetParamCount()), TBatchValue{bvNull, TNull{}});
        std::unique_ptr<TColumnList> reread;
        const TColumnList* columns = m_Inner->Columns();
        if (!columns) {
            reread = m_Connection.CreateTableColumnList(m_sTableName);
            columns = reread.get();
        }
        m_Alone = std::make_unique<TOneRowInsert>(m_Connection, m_sTableName, columns);
    }

    TFieldType GetParamType(int nIdx) const override { return m_Inner->GetParamType(nIdx); }
    void SetParamValue(int nIdx, TBatchValue value) override
    {
        if (nIdx < 0 || nIdx >= GetParamCount()) throw Exception(fmt::format("List index out of bounds ({})", nIdx));
        m_Row[static_cast<size_t>(nIdx)] = std::move(value);
    }
    void Start() override
    {
        m_Inner->SetBulkLoad(m_bBulkLoad);
        m_Inner->Start();
        m_Alone->Start();
        Sync();
    }
    void Post() override
    {
        m_Inner->SetBulkLoadLimits(m_nLoadRowLimit, m_nLoadByteLimit);
        SendHeld();
        std::vector<size_t> errorValues;
        for (size_t i = 0; i < m_Row.size(); ++i) {
            const TBatchValue& v = m_Row[i];
            if (m_ErrorValueColumns[i] && (v.Kind == bvString || v.Kind == bvWideString) &&
                std::get<std::string>(v.Value).empty())
                errorValues.push_back(i);
        }
        if (errorValues.empty()) {
            for (size_t i = 0; i < m_Row.size(); ++i) m_Inner->SetParamValue(static_cast<int>(i), std::move(m_Row[i]));
            OnInner([](TKdExBatchExecute& inner) { inner.Post(); });
            return;
        }
        m_Alone->ClearRow();
        for (size_t i = 0; i < m_Row.size(); ++i) m_Alone->SetParamValue(static_cast<int>(i), std::move(m_Row[i]));
        // The rows before it are stored first, so that the rows stored are always the first ones posted.
        try {
            m_Inner->Flash();
        } catch (const EKdExBulkLoadError&) {
            // The caller sends the load's rows again and goes on: this row goes after them.
            m_Held = std::move(errorValues);
            Sync();
            throw;
        } catch (...) {
            Sync();
            throw;
        }
        Sync();
        GoAlone(errorValues);
    }
    void Flash() override
    {
        SendHeld();
        OnInner([](TKdExBatchExecute& inner) { inner.Flash(); });
    }
    void EndBulkLoad() override
    {
        OnInner([](TKdExBatchExecute& inner) { inner.EndBulkLoad(); });
    }

private:
    // Runs step on the inner inserter, taking its counts over however it ends.
    template <typename Step>
    void OnInner(Step step)
    {
        try {
            step(*m_Inner);
        } catch (...) {
            Sync();
            throw;
        }
        Sync();
    }
    void Sync()
    {
        m_nPostCount = m_Inner->PostCount() + m_nAlone + (m_Held.empty() ? 0 : 1);
        m_nFlashCount = m_Inner->FlashCount() + m_nAlone;
    }
    // The row failed: every row before it is stored.
    [[noreturn]] void Fail(const std::string& message)
    {
        Sync();
        throw EKdExRowError(message, m_nFlashCount + 1);
    }
    std::string ColumnName(size_t i) const { return GetParamName(static_cast<int>(i)); }

    // The first warning of the last statement that is not the one "Data truncated" of a column of errorValues;
    // empty when there is none.
    std::string UnexpectedWarning(const std::vector<size_t>& errorValues)
    {
        std::vector<int> seen(errorValues.size(), 0);
        std::string unexpected;
        auto ds = m_Connection.CreateResultSet("show warnings");
        for (; !ds->Eof(); ds->Next()) {
            // A note (spaces cut off the end of a text) passes the strict session too.
            if (SameText(ds->Fields(0).AsString(), "Note")) continue;
            const std::string message = ds->Fields(2).AsString();
            bool expected = false;
            if (ds->Fields(1).AsInteger() == kDataTruncated) {
                for (size_t k = 0; k < errorValues.size() && !expected; ++k) {
                    if (seen[k] == 0 &&
                        message.find("column '" + ColumnName(errorValues[k]) + "'") != std::string::npos) {
                        seen[k] = 1;
                        expected = true;
                    }
                }
            }
            if (!expected && unexpected.empty()) unexpected = message;
        }
        return unexpected;
    }

    // The row whose load failed before it went, once the caller sent the load's rows again.
    void SendHeld()
    {
        if (m_Held.empty()) return;
        const std::vector<size_t> errorValues = std::move(m_Held);
        m_Held.clear();
        GoAlone(errorValues);
    }
    // Sends the row of m_Alone alone. Whatever stops it is that row's error, with the rows before it stored: sent
    // again, they would be stored twice.
    void GoAlone(const std::vector<size_t>& errorValues)
    {
        try {
            SendAlone(errorValues);
        } catch (const EKdExRowError&) {
            throw;
        } catch (const std::exception& e) {
            Fail(e.what());
        }
    }
    void SendAlone(const std::vector<size_t>& errorValues)
    {
        const std::string prefix =
            "SET STATEMENT sql_mode = " + m_Connection.Dialect().QuoteLiteral(m_sLenientMode) + " FOR ";
        const std::string statement = m_Alone->Statement(prefix, m_sTableName);
        std::string unexpected;
        if (!m_sEngineWithoutTransactions.empty()) {
            if (!HasCopyOfItsOwn(m_sEngineWithoutTransactions)) {
                Fail(fmt::format("The row was not sent: its column '{}' holds the ENUM's error value '', which the "
                                 "server stores only outside strict mode, and whether it would store the rest of the "
                                 "row unchanged cannot be tried on a table of the engine {}, which has no "
                                 "transactions and whose copy would share its data",
                                 ColumnName(errorValues[0]), m_sEngineWithoutTransactions));
            }
            unexpected = TryOnProbe(m_Alone->Statement(prefix, ProbeName()), errorValues);
            if (!unexpected.empty()) {
                Fail(fmt::format("{} (the row was not sent: its column '{}' holds the ENUM's error value '', which "
                                 "the server stores only outside strict mode, and this table, without transactions, "
                                 "could not take the row back)",
                                 unexpected, ColumnName(errorValues[0])));
            }
            try {
                m_Connection.ExecuteSQL(statement, m_Alone->BinaryParams());
                unexpected = UnexpectedWarning(errorValues);
            } catch (const EDbError& e) {
                // The server refused the row (a key already there): the row's own error.
                Fail(e.what());
            }
            // Tried on the copy first, so only what the copy lacks (a trigger) can change the row here.
            if (!unexpected.empty()) Fail(unexpected + " (the row stays stored as the server changed it)");
            ++m_nAlone;
            Sync();
            return;
        }
        // Undone alone when it fails: in a transaction of its own, or back to a savepoint in the caller's.
        const bool own = !m_Connection.InTransaction();
        if (own)
            m_Connection.BeginTrans();
        else
            m_Connection.ExecuteSQL("savepoint kdn2cmd_row");
        try {
            m_Connection.ExecuteSQL(statement, m_Alone->BinaryParams());
            unexpected = UnexpectedWarning(errorValues);
        } catch (const EDbError& e) {
            // The server refused the row (a key already there, NULL where none goes): the row's own error.
            Undo(own);
            Fail(e.what());
        } catch (...) {
            Undo(own);
            throw;
        }
        if (!unexpected.empty()) {
            Undo(own);
            Fail(unexpected);
        }
        if (own)
            m_Connection.CommitTrans();
        else
            m_Connection.ExecuteSQL("release savepoint kdn2cmd_row");
        ++m_nAlone;
        Sync();
    }
    void Undo(bool own)
    {
        if (own)
            m_Connection.RollbackTrans();
        else
            m_Connection.ExecuteSQL("rollback to savepoint kdn2cmd_row");
    }

    // The probe beside the table: a temporary table of its own definition, in its schema.
    std::string ProbeName()
    {
        std::string schema, table;
        m_Connection.SepalateFullObjectName(m_sTableName, schema, table);
        const std::string probe = MySqlBackQuoted(kProbeTable);
        return schema.empty() ? probe : MySqlBackQuoted(schema) + "." + probe;
    }
    // The first unexpected warning of the row's statement run on an empty temporary copy of the table, which is
    // dropped again; the table itself does not see the row.
    std::string TryOnProbe(const std::string& statement, const std::vector<size_t>& errorValues)
    {
        const std::string probe = ProbeName();
        m_Connection.ExecuteSQL("create temporary table " + probe + " like " + m_sTableName);
        std::string unexpected;
        try {
            m_Connection.ExecuteSQL(statement, m_Alone->BinaryParams());
            unexpected = UnexpectedWarning(errorValues);
        } catch (const EDbError& e) {
            // The server refused the row outright (NULL where none goes): the reason the row is refused.
            unexpected = e.what();
        }
        m_Connection.ExecuteSQL("drop temporary table " + probe);
        return unexpected;
    }

    TKdExConnection& m_Connection;
    std::string m_sTableName;
    std::unique_ptr<TKdExBatchExecute> m_Inner;
    std::unique_ptr<TOneRowInsert> m_Alone;
    // Per parameter: an ENUM column without '' among its members.
    std::vector<bool> m_ErrorValueColumns;
    std::string m_sLenientMode;
    // The engine of a table that keeps what a statement stored (MyISAM, Aria); empty for one that undoes it.
    std::string m_sEngineWithoutTransactions;
    std::vector<TBatchValue> m_Row;
    // The error-value columns of a row that waits in m_Alone for the caller to send a failed load again.
    std::vector<size_t> m_Held;
    // Rows stored alone.
    int64_t m_nAlone = 0;
};

} // namespace

std::unique_ptr<TKdExBatchExecute> TDBVendorOp_MySQL::ImportInserter(TKdExConnection& connection,
                                                                     const std::string& sFullTableName,
                                                                     std::unique_ptr<TKdExBatchExecute> inserter)
{
    // MySQL has no statement-level sql_mode: there the strict import refuses the error value as before.
    if (VersionText(connection).find("MariaDB") == std::string::npos) return inserter;
    std::string schema, table;
    connection.SepalateFullObjectName(sFullTableName, schema, table);
    auto ds = connection.CreateResultSet(
        "select COLUMN_NAME, COLUMN_TYPE, DATA_TYPE, NUMERIC_PRECISION from information_schema.COLUMNS where "
        "TABLE_SCHEMA = " +
        (schema.empty() ? std::string("database()") : QuoteLiteral(schema)) +
        " and TABLE_NAME = " + QuoteLiteral(table) + " and DATA_TYPE in ('enum', 'bit')");
    std::vector<bool> errorValueColumns(static_cast<size_t>(inserter->GetParamCount()), false);
    std::vector<std::pair<int, int>> bitWidths;
    bool any = false;
    for (; !ds->Eof(); ds->Next()) {
        const std::string name = DecodeFieldText(ds->Fields(0));
        const bool bit = SameText(DecodeFieldText(ds->Fields(2)), "bit");
        if (!bit && EnumHasEmptyMember(DecodeFieldText(ds->Fields(1)))) continue;
        for (int i = 0; i < inserter->GetParamCount(); ++i) {
            if (!SameText(inserter->GetParamName(i), name)) continue;
            if (bit) {
                bitWidths.emplace_back(i, static_cast<int>(ds->Fields(3).AsLargeInt()));
            } else {
                errorValueColumns[static_cast<size_t>(i)] = true;
                any = true;
            }
        }
    }
    if (any) {
        std::string engine;
        if (!UndoesFailedStatement(connection, sFullTableName)) {
            engine = connection.Query1("select ENGINE from information_schema.TABLES where TABLE_SCHEMA = " +
                                       (schema.empty() ? std::string("database()") : QuoteLiteral(schema)) +
                                       " and TABLE_NAME = " + QuoteLiteral(table));
            // Not in the catalogue after all: no copy of it is tried.
            if (engine.empty()) engine = "?";
        }
        inserter =
            std::make_unique<TErrorValueInserter>(connection, sFullTableName, std::move(inserter),
                                                  std::move(errorValueColumns),
                                                  WithoutStrictModes(connection.Query1("select @@session.sql_mode")),
                                                  std::move(engine));
    }
    // A bit string of the column's width (PostgreSQL's bit(n) writes one) is read as its bits, not as the decimal
    // number its digits would spell.
    for (const auto& [column, width] : bitWidths) inserter->SetParamBitWidth(column, width);
    return inserter;
}

namespace {

// The bytes a TEXT or BLOB column of the family word names holds; none where it is no such column.
int64_t LobBytes(const std::string& word)
{
    if (word.starts_with("tiny")) return 255;
    if (word.starts_with("medium")) return 16777215;
    if (word.starts_with("long")) return 4294967295;
    if (word == "text" || word == "blob") return 65535;
    return -1;
}

// What a MySQL column of a declared type (COLUMN_TYPE's text, "decimal(4,2) unsigned") and character set holds.
void ReadMySqlDeclaredType(TColumnHolds& h, const std::string& columnType, bool utf8)
{
    const std::string type = LowerCase(columnType);
    const std::string word = type.substr(0, type.find_first_of("( "));
    const std::vector<int> args = TypeArguments(type);
    const int first = args.empty() ? -1 : args[0];
    const bool isUnsigned = type.find(" unsigned") != std::string::npos;
    struct TIntegerType {
        const char* Word;
        int Bytes;
    };
    static constexpr TIntegerType kIntegers[] = {{"tinyint", 1}, {"smallint", 2}, {"mediumint", 3},
                                                 {"int", 4},     {"integer", 4},  {"bigint", 8}};
    for (const TIntegerType& t : kIntegers)
        if (word == t.Word) return SetIntegerRange(h, t.Bytes, isUnsigned);
    if (word == "decimal" || word == "numeric") {
        h.Kind = THoldKind::Decimal;
        h.Precision = first < 0 ? 10 : first;
        h.Scale = args.size() > 1 ? args[1] : 0;
    } else if ((word == "varchar" || word == "char") && first >= 0) {
        h.Kind = THoldKind::Text;
        h.Length = first;
        h.Padded = word == "char";
    } else if (word == "datetime" || word == "timestamp" || word == "time") {
        // Whole seconds unless declared finer. A date-time with an offset goes in as the session's wall clock of
        // that instant; a time of day has no instant, and MariaDB would drop its offset.
        h.Kind = THoldKind::Temporal;
        h.Fraction = first < 0 ? 0 : first;
        h.NoOffset = word == "time";
        h.Instant = word == "timestamp";
        if (word != "time") {
            // A bound date outside the years, or a time of day the server holds none of, would be stored as the
            // zero date in any sql_mode; its client's text is refused. A TIME is a span, 24:00:00 among its values.
            h.FirstYear = 1;
            h.LastYear = 9999;
            h.EndOfDay = false;
        }
    } else if (word == "date") {
        h.Kind = THoldKind::Date;
        h.FirstYear = 1;
        h.LastYear = 9999;
    } else if (word == "bit") {
        h.Kind = THoldKind::Bits;
    } else if (word == "binary" || word == "varbinary" || word.ends_with("blob")) {
        h.Kind = THoldKind::Binary;
        h.Bytes = LobBytes(word);
    } else if (word.ends_with("text") && utf8) {
        // Bounded in bytes, which are those of the UTF-8 text in a column of a UTF-8 character set.
        h.Kind = THoldKind::Text;
        h.Bytes = LobBytes(word);
    }
}

} // namespace

std::vector<TColumnHolds> TDBVendorOp_MySQL::ColumnHolds(TKdExConnection& connection, const std::string& sFullTableName,
                                                         const TKdExBatchParams& inserter)
{
    std::vector<TColumnHolds> holds = TDBVendorOp::ColumnHolds(connection, sFullTableName, inserter);
    std::string schema, table;
    connection.SepalateFullObjectName(sFullTableName, schema, table);
    auto ds = connection.CreateResultSet(
        "select COLUMN_NAME, COLUMN_TYPE, CHARACTER_SET_NAME from information_schema.COLUMNS where TABLE_SCHEMA = " +
        (schema.empty() ? std::string("database()") : QuoteLiteral(schema)) +
        " and TABLE_NAME = " + QuoteLiteral(table));
    for (; !ds->Eof(); ds->Next()) {
        const std::string name = DecodeFieldText(ds->Fields(0));
        for (TColumnHolds& h : holds) {
            if (!SameText(h.Name, name)) continue;
            h.Type = DecodeFieldText(ds->Fields(1));
            ReadMySqlDeclaredType(h, h.Type, StartsText("utf8", DecodeFieldText(ds->Fields(2))));
        }
    }
    return holds;
}

std::string TDBVendorOp_MySQL::FirstUnwritableValue(TKdExConnection& connection, const std::string& sFullTableName,
                                                    const std::string& sOrderBy)
{
    // The error value (index 0) and a '' member both read as the empty text: the file cannot tell them apart, and
    // the import would store the member. Without such a member the import takes the empty text for the error value.
    std::string schema, table;
    connection.SepalateFullObjectName(sFullTableName, schema, table);
    auto ds = connection.CreateResultSet(
        "select COLUMN_NAME, COLUMN_TYPE from information_schema.COLUMNS where TABLE_SCHEMA = " +
        (schema.empty() ? std::string("database()") : QuoteLiteral(schema)) +
        " and TABLE_NAME = " + QuoteLiteral(table) + " and DATA_TYPE = 'enum' order by ORDINAL_POSITION");
    std::vector<std::string> columns;
    for (; !ds->Eof(); ds->Next())
        if (EnumHasEmptyMember(DecodeFieldText(ds->Fields(1)))) columns.push_back(DecodeFieldText(ds->Fields(0)));
    ds.reset();
    if (columns.empty()) return {};
    // Rows counted as the export reads them: the same scan, in the same order, one flag per column.
    std::string flags;
    for (size_t i = 0; i < columns.size(); ++i)
        flags += fmt::format("{}`{}` + 0 = 0", i == 0 ? "" : ", ", ReplaceTextAll(columns[i], "`", "``"));
    auto rows = connection.CreateResultSet(fmt::format("select {} from {}{}", flags, sFullTableName, sOrderBy));
    for (int64_t row = 1; !rows->Eof(); rows->Next(), ++row)
        for (size_t i = 0; i < columns.size(); ++i)
            if (DecodeFieldText(rows->Fields(static_cast<int>(i))) == "1")
                return fmt::format("row {}, column '{}': the error value of an ENUM with '' among its members, which "
                                   "a CSV file cannot tell apart from that member",
                                   row, columns[i]);
    return {};
}

std::unique_ptr<TDataSet> TDBVendorOp_MySQL::OpenExportRows(TKdExConnection& connection,
                                                            const std::string& sFullTableName,
                                                            const std::string& sOrderBy)
{
    std::string list;
    {
        const auto columns =
            connection.CreateResultSet("select * from " + sFullTableName + " where 0=1", nullptr, false, false, false);
        for (int i = 0; i < columns->FieldCount(); ++i) {
            // In two steps: gcc 12 at -O2 takes a literal put before a temporary string for a copy of impossible size.
            if (i > 0) list += ',';
            list += MySqlBackQuoted(columns->Fields(i).FieldName());
        }
    }
    return connection.CreateResultSet("select " + list + " from " + sFullTableName + sOrderBy, nullptr, false, false,
                                      false);
}

} // namespace kdn2
