// SQLite statements: binding, execution (single and array), and result sets streamed one step at a time.
#include "dbaccess/sqlite/common.h"

#include <cctype>
#include <fmt/format.h>

#include "dbaccess/uDbValueText.h"
#include "dbaccess/sqlite/uSQLiteDateTime.h"

namespace kdn2::sqlite {

namespace {

TSQLiteDateKind DateKindOf(TFieldType t)
{
    if (t == ftDate) return TSQLiteDateKind::Date;
    if (t == ftTime) return TSQLiteDateKind::Time;
    return TSQLiteDateKind::DateTime;
}

// Rows changed by the statement just finished; 0 when it changed none (also for DDL, whose count SQLite leaves
// at the previous statement's).
int64_t ChangesSince(sqlite3* db, int64_t totalBefore)
{
    return sqlite3_total_changes64(db) == totalBefore ? 0 : sqlite3_changes64(db);
}

std::string Upper(std::string s)
{
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

} // namespace

void BindValue(SQLiteConnection& conn, sqlite3_stmt* stmt, int index, const TVariant& value, TFieldType dataType)
{
    int rc = SQLITE_OK;
    if (VarIsNull(value)) {
        rc = sqlite3_bind_null(stmt, index);
    } else if (auto* b = std::get_if<bool>(&value)) {
        rc = sqlite3_bind_int(stmt, index, *b ? 1 : 0);
    } else if (auto* n = std::get_if<int64_t>(&value)) {
        rc = sqlite3_bind_int64(stmt, index, *n);
    } else if (auto* d = std::get_if<double>(&value)) {
        rc = sqlite3_bind_double(stmt, index, *d);
    } else if (auto* s = std::get_if<std::string>(&value)) {
        if (IsBinaryBindType(dataType))
            rc = sqlite3_bind_blob64(stmt, index, s->data(), s->size(), SQLITE_TRANSIENT);
        else
            rc = sqlite3_bind_text64(stmt, index, s->data(), s->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else if (auto* bytes = std::get_if<TBytes>(&value)) {
        // An empty byte array is an empty blob, not NULL (a null pointer would bind NULL).
        if (bytes->empty())
            rc = sqlite3_bind_zeroblob(stmt, index, 0);
        else
            rc = sqlite3_bind_blob64(stmt, index, bytes->data(), bytes->size(), SQLITE_TRANSIENT);
    } else if (auto* dt = std::get_if<TDateTimeValue>(&value)) {
        const std::string text = SQLiteDateTimeText(*dt, DateKindOf(dataType));
        rc = sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else if (auto* dec = std::get_if<TDecimalText>(&value)) {
        rc = sqlite3_bind_text64(stmt, index, dec->Text.data(), dec->Text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    if (rc != SQLITE_OK) RaiseError(conn, rc);
}

TFieldDef FieldDefFromDeclaredType(const std::string& declared, bool unknownAsString)
{
    TFieldDef def;
    def.NativeTypeName = declared;
    std::string upper = Upper(declared);
    std::string base = upper.substr(0, upper.find('('));
    // Collapse blanks so "DOUBLE  PRECISION" and "UNSIGNED BIG INT" compare as written in the table.
    std::string collapsed;
    for (char c : base) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (!collapsed.empty() && collapsed.back() != ' ') collapsed += ' ';
        } else {
            collapsed += c;
        }
    }
    while (!collapsed.empty() && collapsed.back() == ' ') collapsed.pop_back();
    std::vector<int> args;
    if (const size_t open = upper.find('('); open != std::string::npos) {
        size_t i = open + 1;
        while (i < upper.size() && upper[i] != ')') {
            if (std::isdigit(static_cast<unsigned char>(upper[i]))) {
                int v = 0;
                while (i < upper.size() && std::isdigit(static_cast<unsigned char>(upper[i])) && v < 100000000)
                    v = v * 10 + (upper[i++] - '0');
                args.push_back(v);
            } else {
                ++i;
            }
        }
    }
    const int len = args.empty() ? 0 : args[0];
    auto is = [&](std::initializer_list<const char*> names) {
        for (const char* n : names)
            if (collapsed == n) return true;
        return false;
    };
    auto text = [&](TFieldType t) {
        def.DataType = t;
        // Unsized text gets the pack's default width of 8191 characters.
        def.Size = len > 0 ? len : 8191;
    };

    if (collapsed.empty()) {
        def.DataType = ftUnknown;
    } else if (is({"INTEGER", "INT", "BIGINT", "UNSIGNED BIG INT", "UNSIGNED BIGINT", "INT8", "INT64"})) {
        def.DataType = ftLargeint;
    } else if (is({"MEDIUMINT", "INT4"})) {
        def.DataType = ftInteger;
    } else if (is({"SMALLINT", "INT2", "TINYINT"})) {
        def.DataType = ftSmallint;
    } else if (is({"BOOLEAN", "BOOL", "BIT", "LOGICAL"})) {
        def.DataType = ftBoolean;
    } else if (is({"REAL", "DOUBLE", "DOUBLE PRECISION", "FLOAT"})) {
        def.DataType = ftFloat;
    } else if (is({"NUMERIC", "DECIMAL", "NUMBER"})) {
        if (args.empty()) {
            def.DataType = ftFloat;
        } else {
            def.DataType = ftFMTBcd;
            def.Precision = args[0];
            def.Scale = args.size() > 1 ? args[1] : 0;
            def.Size = def.Scale;
        }
    } else if (is({"MONEY", "SMALLMONEY", "CURRENCY"})) {
        def.DataType = ftCurrency;
    } else if (is({"DATE"})) {
        def.DataType = ftDate;
    } else if (is({"TIME"})) {
        def.DataType = ftTime;
    } else if (is({"DATETIME", "TIMESTAMP", "SMALLDATETIME", "DATETIME2"})) {
        def.DataType = ftDateTime;
    } else if (is({"CHAR", "NCHAR", "CHARACTER", "NATIVE CHARACTER", "NATIONAL CHARACTER"})) {
        text(len > 0 ? ftFixedWideChar : ftWideString);
    } else if (is({"VARCHAR", "NVARCHAR", "VARCHAR2", "NVARCHAR2", "VARYING CHARACTER", "CHARACTER VARYING",
                   "NATIONAL VARYING CHARACTER", "STRING"})) {
        text(ftWideString);
    } else if (is({"TEXT", "CLOB", "NTEXT", "TINYTEXT", "MEDIUMTEXT", "LONGTEXT", "LONG VARCHAR", "MEMO"})) {
        def.DataType = ftWideMemo;
    } else if (is({"BLOB", "IMAGE", "TINYBLOB", "MEDIUMBLOB", "LONGBLOB", "LONG VARBINARY"})) {
        def.DataType = ftBlob;
    } else if (is({"BINARY"})) {
        def.DataType = ftBytes;
        def.Size = len;
    } else if (is({"VARBINARY"})) {
        def.DataType = ftVarBytes;
        def.Size = len;
    } else if (is({"GUID", "UNIQUEIDENTIFIER", "UUID"})) {
        def.DataType = ftGuid;
        def.Size = 38;
    } else if (collapsed.find("INT") != std::string::npos) {
        // Names outside the table follow SQLite's own affinity rules.
        def.DataType = ftLargeint;
    } else if (collapsed.find("CHAR") != std::string::npos || collapsed.find("CLOB") != std::string::npos ||
               collapsed.find("TEXT") != std::string::npos) {
        text(ftWideString);
    } else if (collapsed.find("BLOB") != std::string::npos) {
        def.DataType = ftBlob;
    } else if (collapsed.find("REAL") != std::string::npos || collapsed.find("FLOA") != std::string::npos ||
               collapsed.find("DOUB") != std::string::npos) {
        def.DataType = ftFloat;
    } else if (unknownAsString) {
        text(ftWideString);
    } else {
        def.DataType = ftFloat;
    }
    return def;
}

sqlite3_stmt* SQLiteQuery::Prepared()
{
    if (!m_Stmt) {
        m_Sent = RewriteMarkers(Sql(), Markers(), Params());
        m_Stmt = PrepareOne(m_Conn, m_Sent);
    } else {
        sqlite3_reset(m_Stmt.get());
        sqlite3_clear_bindings(m_Stmt.get());
    }
    return m_Stmt.get();
}

void SQLiteQuery::BindValues()
{
    // Parameters added beyond the text's markers (output values a RETURNING clause fills) have no slot.
    const int slots = sqlite3_bind_parameter_count(m_Stmt.get());
    for (int i = 0; i < Params().Count() && i < slots; ++i) {
        const TDbParam& p = Params()[i];
        BindValue(m_Conn, m_Stmt.get(), i + 1, p.Value, p.DataType);
    }
}

void SQLiteQuery::BindRow(int row)
{
    const int slots = sqlite3_bind_parameter_count(m_Stmt.get());
    for (int i = 0; i < Params().Count() && i < slots; ++i) {
        const TDbParam& p = Params()[i];
        if (row >= static_cast<int>(p.ArrayValues.size()))
            throw EDbError(kBackendName, fmt::format("Parameter '{}' has {} array values; row {} has none.", p.Name,
                                                     p.ArrayValues.size(), row + 1));
        BindValue(m_Conn, m_Stmt.get(), i + 1, p.ArrayValues[static_cast<size_t>(row)], p.DataType);
    }
}

int64_t SQLiteQuery::Execute()
{
    sqlite3_stmt* stmt = Prepared();
    if (!stmt) return 0;
    BindValues();
    sqlite3* db = m_Conn.Db();
    TimeoutGuard timeout(m_Conn, CommandTimeout());
    const int64_t before = sqlite3_total_changes64(db);
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
        // A statement that returns a row (RETURNING, SELECT) hands its columns to output parameters of that name.
        const int columns = sqlite3_column_count(stmt);
        for (int i = 0; i < Params().Count(); ++i) {
            TDbParam& p = Params()[i];
            if (!p.IsOutput()) continue;
            for (int c = 0; c < columns; ++c) {
                if (!SameText(sqlite3_column_name(stmt, c), p.Name)) continue;
                switch (sqlite3_column_type(stmt, c)) {
                case SQLITE_INTEGER: p.Value = static_cast<int64_t>(sqlite3_column_int64(stmt, c)); break;
                case SQLITE_FLOAT: p.Value = sqlite3_column_double(stmt, c); break;
                case SQLITE_TEXT:
                    p.Value = std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, c)),
                                          static_cast<size_t>(sqlite3_column_bytes(stmt, c)));
                    break;
                case SQLITE_BLOB: {
                    const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(stmt, c));
                    p.Value = TBytes(data, data + sqlite3_column_bytes(stmt, c));
                    break;
                }
                default: p.Value = TNull{}; break;
                }
                break;
            }
        }
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {}
    }
    if (rc != SQLITE_DONE) {
        sqlite3_reset(stmt);
        RaiseError(m_Conn, rc, &m_Sent);
    }
    const int64_t changed = ChangesSince(db, before);
    sqlite3_reset(stmt);
    return changed;
}

int64_t SQLiteQuery::ExecuteArray(int rowCount)
{
    if (rowCount <= 0) return 0;
    sqlite3_stmt* stmt = Prepared();
    if (!stmt) return 0;
    sqlite3* db = m_Conn.Db();
    // All rows are one unit of work: one savepoint (a transaction of its own outside one) that a failure undoes.
    TDbWorkGuard work(m_Conn, "BEGIN", true);
    int64_t total = 0;
    try {
        TimeoutGuard timeout(m_Conn, CommandTimeout());
        for (int row = 0; row < rowCount; ++row) {
            if (row > 0) sqlite3_reset(stmt);
            BindRow(row);
            const int64_t before = sqlite3_total_changes64(db);
            int rc;
            while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {}
            if (rc != SQLITE_DONE) {
                sqlite3_reset(stmt);
                try {
                    RaiseError(m_Conn, rc, &m_Sent);
                } catch (const EDbError& e) {
                    throw ArrayRowError(e, row);
                }
            }
            total += ChangesSince(db, before);
        }
        sqlite3_reset(stmt);
    } catch (...) {
        sqlite3_reset(stmt);
        throw;
    }
    work.Commit();
    return total;
}

std::unique_ptr<TDbDataSet> SQLiteQuery::Open()
{
    Prepared();
    if (m_Stmt) BindValues();
    // The set takes the statement over; the query prepares a new one when it runs again.
    return std::make_unique<SQLiteDataSet>(m_Conn, std::move(m_Stmt), m_Sent, FetchRowsSetting(), MaxRecordsSetting(),
                                           CommandTimeout());
}

SQLiteDataSet::SQLiteDataSet(SQLiteConnection& conn, StmtHandle stmt, SentSql sent, int fetchRows, int maxRecords,
                             int timeoutSeconds)
    : TDbDataSet(conn), m_Conn(conn), m_Stmt(std::move(stmt)), m_Sent(std::move(sent)),
      m_nTimeoutSeconds(timeoutSeconds)
{
    SetFetchRows(fetchRows);
    SetMaxRecords(maxRecords);
    if (!m_Stmt) {
        SetRowsAffected(0);
        Opened(false);
        return;
    }
    sqlite3* db = m_Conn.Db();
    const int64_t before = sqlite3_total_changes64(db);
    int rc;
    {
        TimeoutGuard timeout(m_Conn, m_nTimeoutSeconds);
        rc = sqlite3_step(m_Stmt.get());
    }
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) RaiseError(m_Conn, rc, &m_Sent);
    Describe();
    if (rc == SQLITE_DONE) SetRowsAffected(ChangesSince(db, before));
    if (rc == SQLITE_ROW) LoadRow();
    Opened(rc == SQLITE_ROW);
}

SQLiteDataSet::~SQLiteDataSet() = default;

void SQLiteDataSet::Describe()
{
    sqlite3_stmt* stmt = m_Stmt.get();
    sqlite3* db = m_Conn.Db();
    const int count = sqlite3_column_count(stmt);
    std::string table, database;
    bool oneTable = true;
    std::vector<std::string> columns;
    for (int i = 0; i < count; ++i) {
        const char* decl = sqlite3_column_decltype(stmt, i);
        TFieldDef def = FieldDefFromDeclaredType(decl ? decl : "", m_Conn.UnknownAsString());
        def.FieldName = sqlite3_column_name(stmt, i);
        if (def.DataType == ftUnknown) {
            // An expression has no declared type: the first row's storage class tells.
            switch (sqlite3_column_type(stmt, i)) {
            case SQLITE_INTEGER: def.DataType = ftLargeint; break;
            case SQLITE_FLOAT: def.DataType = ftFloat; break;
            case SQLITE_BLOB: def.DataType = ftBlob; break;
            default:
                if (m_Conn.UnknownAsString() || sqlite3_column_type(stmt, i) == SQLITE_TEXT) {
                    def.DataType = ftWideString;
                    def.Size = 8191;
                }
                break;
            }
        }
        const char* originTable = sqlite3_column_table_name(stmt, i);
        const char* originColumn = sqlite3_column_origin_name(stmt, i);
        const char* originDb = sqlite3_column_database_name(stmt, i);
        if (originTable && originColumn && originDb) {
            int notNull = 0, primaryKey = 0, autoinc = 0;
            if (sqlite3_table_column_metadata(db, originDb, originTable, originColumn, nullptr, nullptr, &notNull,
                                              &primaryKey, &autoinc) == SQLITE_OK) {
                def.Required = notNull != 0;
                if (autoinc) {
                    def.DataType = ftAutoInc;
                    def.Required = false;
                }
            }
            if (table.empty()) {
                table = originTable;
                database = originDb;
            } else if (table != originTable || database != originDb) {
                oneTable = false;
            }
            columns.emplace_back(originColumn);
        } else {
            def.ReadOnly = true;
            columns.emplace_back();
        }
        switch (def.DataType) {
        case ftBoolean: m_Rules.push_back(ValueRule::Boolean); break;
        case ftDate: m_Rules.push_back(ValueRule::Date); break;
        case ftTime: m_Rules.push_back(ValueRule::Time); break;
        case ftDateTime: m_Rules.push_back(ValueRule::DateTime); break;
        default: m_Rules.push_back(ValueRule::Plain); break;
        }
        AddField(std::move(def));
    }
    if (oneTable && !table.empty()) {
        std::string quoted = m_Conn.QuoteName(table);
        if (database != "main") quoted = m_Conn.QuoteName(database) + "." + quoted;
        SetUpdatingTable(std::move(quoted), std::move(columns));
    }
}

void SQLiteDataSet::LoadRow()
{
    sqlite3_stmt* stmt = m_Stmt.get();
    const bool nativeDate = m_Conn.NativeDate();
    for (int i = 0; i < FieldCount(); ++i) {
        TField& field = Fields(i);
        const ValueRule rule = m_Rules[static_cast<size_t>(i)];
        switch (sqlite3_column_type(stmt, i)) {
        case SQLITE_NULL: field.SetValue(TNull{}); break;
        case SQLITE_INTEGER: {
            const int64_t n = sqlite3_column_int64(stmt, i);
            if (rule == ValueRule::Boolean && (n == 0 || n == 1)) {
                field.SetValue(n != 0);
            } else if (rule == ValueRule::Boolean) {
                // Another number is no truth value: as True it would come back as 1.
                field.SetValue(n);
            } else {
                // A number in a date or time column (a Julian day, a compact date) stays the number it is stored
                // as: read as a date-time it would come back as text, or a day apart.
                field.SetValue(n);
            }
            break;
        }
        case SQLITE_FLOAT: {
            const double d = sqlite3_column_double(stmt, i);
            if (rule == ValueRule::Date || rule == ValueRule::Time || rule == ValueRule::DateTime)
                // Its exact text, so that it is not read as a day count when it is written.
                field.SetValue(TDecimalText{fmt::format("{}", d)});
            else
                field.SetValue(d);
            break;
        }
        case SQLITE_TEXT: {
            std::string s(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)),
                          static_cast<size_t>(sqlite3_column_bytes(stmt, i)));
            if (rule == ValueRule::Date || rule == ValueRule::Time || rule == ValueRule::DateTime) {
                // Only a text in the form the date-time is stored back in becomes one: any other (no date, a "T"
                // or "Z" of its own, a date with a time in a date column) keeps its text, which a date-time would
                // change.
                const TSQLiteDateKind kind = DateKindOf(field.DataType());
                if (auto v = SQLiteTextToDateTime(s, kind, nativeDate); v && SQLiteDateTimeText(*v, kind) == s) {
                    field.SetValue(*v);
                    break;
                }
            }
            field.SetValue(std::move(s));
            break;
        }
        default: {
            const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(stmt, i));
            const int size = sqlite3_column_bytes(stmt, i);
            field.SetValue(data ? TBytes(data, data + size) : TBytes{});
            break;
        }
        }
    }
}

bool SQLiteDataSet::FetchRow()
{
    if (!m_Stmt) return false;
    int rc;
    {
        TimeoutGuard timeout(m_Conn, m_nTimeoutSeconds);
        rc = sqlite3_step(m_Stmt.get());
    }
    if (rc == SQLITE_ROW) {
        LoadRow();
        return true;
    }
    if (rc != SQLITE_DONE) RaiseError(m_Conn, rc, &m_Sent);
    return false;
}

} // namespace kdn2::sqlite
