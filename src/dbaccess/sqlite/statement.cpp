// SQLite statements: binding, execution (single and array), and result sets streamed one step at a time.
#include "dbaccess/sqlite/common.h"

#include <cctype>
#include <cmath>
#include <fmt/format.h>

#include "dbaccess/uDbValueText.h"
#include "dbaccess/sqlite/uSQLiteDateTime.h"
#include "dbaccess/sqlite/uSQLiteValues.h"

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

void BindValue(SQLiteConnection& conn, sqlite3_stmt* stmt, int index, const TVariant& value, TFieldType dataType,
               std::string* dateText)
{
    // A copy of each value cost an import as much as storing it.
    const sqlite3_destructor_type keep = dateText ? SQLITE_STATIC : SQLITE_TRANSIENT;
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
            rc = sqlite3_bind_blob64(stmt, index, s->data(), s->size(), keep);
        else
            rc = sqlite3_bind_text64(stmt, index, s->data(), s->size(), keep, SQLITE_UTF8);
    } else if (auto* bytes = std::get_if<TBytes>(&value)) {
        // An empty byte array is an empty blob, not NULL (a null pointer would bind NULL).
        if (bytes->empty())
            rc = sqlite3_bind_zeroblob(stmt, index, 0);
        else
            rc = sqlite3_bind_blob64(stmt, index, bytes->data(), bytes->size(), keep);
    } else if (auto* dt = std::get_if<TDateTimeValue>(&value)) {
        if (dateText) {
            dateText->clear();
            AppendSQLiteDateTimeText(*dateText, *dt, DateKindOf(dataType));
            rc = sqlite3_bind_text64(stmt, index, dateText->data(), dateText->size(), SQLITE_STATIC, SQLITE_UTF8);
        } else {
            const std::string text = SQLiteDateTimeText(*dt, DateKindOf(dataType));
            rc = sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        }
    } else if (auto* dec = std::get_if<TDecimalText>(&value)) {
        rc = sqlite3_bind_text64(stmt, index, dec->Text.data(), dec->Text.size(), keep, SQLITE_UTF8);
    }
    if (rc != SQLITE_OK) RaiseError(conn, rc);
}

namespace {

// The type name without its arguments, in capitals, blanks collapsed so "DOUBLE  PRECISION" and "UNSIGNED BIG INT"
// compare as written in the table.
std::string CollapsedTypeName(const std::string& upper)
{
    std::string collapsed;
    for (char c : upper.substr(0, upper.find('('))) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (!collapsed.empty() && collapsed.back() != ' ') collapsed += ' ';
        } else {
            collapsed += c;
        }
    }
    while (!collapsed.empty() && collapsed.back() == ' ') collapsed.pop_back();
    return collapsed;
}

// The numbers between the parentheses ("NUMERIC(10,2)": 10 and 2).
std::vector<int> TypeArguments(const std::string& upper)
{
    std::vector<int> args;
    const size_t open = upper.find('(');
    if (open == std::string::npos) return args;
    size_t i = open + 1;
    while (i < upper.size() && upper[i] != ')') {
        if (!std::isdigit(static_cast<unsigned char>(upper[i]))) {
            ++i;
            continue;
        }
        int v = 0;
        while (i < upper.size() && std::isdigit(static_cast<unsigned char>(upper[i])) && v < 100000000)
            v = v * 10 + (upper[i++] - '0');
        args.push_back(v);
    }
    return args;
}

// How a type name of the table sizes its field from the arguments.
enum class TSizing { None, Text, FixedText, Decimal, Bytes, Guid };

struct TDeclaredTypeRow {
    const char* Name;
    TFieldType Type;
    TSizing Sizing;
};

constexpr TDeclaredTypeRow kDeclaredTypes[] = {
    {"INTEGER", ftLargeint, TSizing::None},
    {"INT", ftLargeint, TSizing::None},
    {"BIGINT", ftLargeint, TSizing::None},
    {"UNSIGNED BIG INT", ftLargeint, TSizing::None},
    {"UNSIGNED BIGINT", ftLargeint, TSizing::None},
    {"INT8", ftLargeint, TSizing::None},
    {"INT64", ftLargeint, TSizing::None},
    {"MEDIUMINT", ftInteger, TSizing::None},
    {"INT4", ftInteger, TSizing::None},
    {"SMALLINT", ftSmallint, TSizing::None},
    {"INT2", ftSmallint, TSizing::None},
    {"TINYINT", ftSmallint, TSizing::None},
    {"BOOLEAN", ftBoolean, TSizing::None},
    {"BOOL", ftBoolean, TSizing::None},
    {"BIT", ftBoolean, TSizing::None},
    {"LOGICAL", ftBoolean, TSizing::None},
    {"REAL", ftFloat, TSizing::None},
    {"DOUBLE", ftFloat, TSizing::None},
    {"DOUBLE PRECISION", ftFloat, TSizing::None},
    {"FLOAT", ftFloat, TSizing::None},
    {"NUMERIC", ftFMTBcd, TSizing::Decimal},
    {"DECIMAL", ftFMTBcd, TSizing::Decimal},
    {"NUMBER", ftFMTBcd, TSizing::Decimal},
    {"MONEY", ftCurrency, TSizing::None},
    {"SMALLMONEY", ftCurrency, TSizing::None},
    {"CURRENCY", ftCurrency, TSizing::None},
    {"DATE", ftDate, TSizing::None},
    {"TIME", ftTime, TSizing::None},
    {"DATETIME", ftDateTime, TSizing::None},
    {"TIMESTAMP", ftDateTime, TSizing::None},
    // PostgreSQL's spellings, as a copied schema declares them: SQLite stores their values as it stores any date.
    {"TIMESTAMPTZ", ftDateTime, TSizing::None},
    {"TIMESTAMP WITH TIME ZONE", ftDateTime, TSizing::None},
    {"TIMESTAMP WITHOUT TIME ZONE", ftDateTime, TSizing::None},
    {"TIMETZ", ftTime, TSizing::None},
    {"TIME WITH TIME ZONE", ftTime, TSizing::None},
    {"TIME WITHOUT TIME ZONE", ftTime, TSizing::None},
    {"SMALLDATETIME", ftDateTime, TSizing::None},
    {"DATETIME2", ftDateTime, TSizing::None},
    {"CHAR", ftFixedWideChar, TSizing::FixedText},
    {"NCHAR", ftFixedWideChar, TSizing::FixedText},
    {"CHARACTER", ftFixedWideChar, TSizing::FixedText},
    {"NATIVE CHARACTER", ftFixedWideChar, TSizing::FixedText},
    {"NATIONAL CHARACTER", ftFixedWideChar, TSizing::FixedText},
    {"VARCHAR", ftWideString, TSizing::Text},
    {"NVARCHAR", ftWideString, TSizing::Text},
    {"VARCHAR2", ftWideString, TSizing::Text},
    {"NVARCHAR2", ftWideString, TSizing::Text},
    {"VARYING CHARACTER", ftWideString, TSizing::Text},
    {"CHARACTER VARYING", ftWideString, TSizing::Text},
    {"NATIONAL VARYING CHARACTER", ftWideString, TSizing::Text},
    {"STRING", ftWideString, TSizing::Text},
    {"TEXT", ftWideMemo, TSizing::None},
    {"CLOB", ftWideMemo, TSizing::None},
    {"NTEXT", ftWideMemo, TSizing::None},
    {"TINYTEXT", ftWideMemo, TSizing::None},
    {"MEDIUMTEXT", ftWideMemo, TSizing::None},
    {"LONGTEXT", ftWideMemo, TSizing::None},
    {"LONG VARCHAR", ftWideMemo, TSizing::None},
    {"MEMO", ftWideMemo, TSizing::None},
    {"BLOB", ftBlob, TSizing::None},
    {"IMAGE", ftBlob, TSizing::None},
    {"TINYBLOB", ftBlob, TSizing::None},
    {"MEDIUMBLOB", ftBlob, TSizing::None},
    {"LONGBLOB", ftBlob, TSizing::None},
    {"LONG VARBINARY", ftBlob, TSizing::None},
    {"BINARY", ftBytes, TSizing::Bytes},
    {"VARBINARY", ftVarBytes, TSizing::Bytes},
    // PostgreSQL's and Oracle's byte strings, as a copied schema declares them: SQLite's rules would read their
    // names as a number column's, and a file's bytes in hexadecimal ("0012") as the number 12.
    {"BYTEA", ftBlob, TSizing::None},
    {"RAW", ftVarBytes, TSizing::Bytes},
    {"LONG RAW", ftBlob, TSizing::None},
    {"GUID", ftGuid, TSizing::Guid},
    {"UNIQUEIDENTIFIER", ftGuid, TSizing::Guid},
    {"UUID", ftGuid, TSizing::Guid},
};

// Text unsized gets the pack's default width of 8191 characters.
void SizeText(TFieldDef& def, TFieldType type, int len)
{
    def.DataType = type;
    def.Size = len > 0 ? len : 8191;
}

void SizeField(TFieldDef& def, const TDeclaredTypeRow& row, const std::vector<int>& args)
{
    const int len = args.empty() ? 0 : args[0];
    def.DataType = row.Type;
    switch (row.Sizing) {
    case TSizing::None: break;
    case TSizing::Text: SizeText(def, ftWideString, len); break;
    case TSizing::FixedText: SizeText(def, len > 0 ? ftFixedWideChar : ftWideString, len); break;
    case TSizing::Decimal:
        // Without a precision the column holds reals as any number column does.
        if (args.empty()) {
            def.DataType = ftFloat;
        } else {
            def.Precision = args[0];
            def.Scale = args.size() > 1 ? args[1] : 0;
            def.Size = def.Scale;
        }
        break;
    case TSizing::Bytes: def.Size = len; break;
    case TSizing::Guid: def.Size = 38; break;
    }
}

// Names outside the table follow SQLite's own affinity rules.
void TypeByAffinity(TFieldDef& def, const std::string& collapsed, int len, bool unknownAsString)
{
    const auto has = [&](const char* part) { return collapsed.find(part) != std::string::npos; };
    if (has("INT"))
        def.DataType = ftLargeint;
    else if (has("CHAR") || has("CLOB") || has("TEXT"))
        SizeText(def, ftWideString, len);
    else if (has("BLOB"))
        def.DataType = ftBlob;
    else if (has("REAL") || has("FLOA") || has("DOUB") || !unknownAsString)
        def.DataType = ftFloat;
    else
        SizeText(def, ftWideString, len);
}

} // namespace

TFieldDef FieldDefFromDeclaredType(const std::string& declared, bool unknownAsString)
{
    TFieldDef def;
    def.NativeTypeName = declared;
    const std::string upper = Upper(declared);
    const std::string collapsed = CollapsedTypeName(upper);
    if (collapsed.empty()) {
        def.DataType = ftUnknown;
        return def;
    }
    for (const TDeclaredTypeRow& row : kDeclaredTypes) {
        if (collapsed == row.Name) {
            SizeField(def, row, TypeArguments(upper));
            return def;
        }
    }
    const std::vector<int> args = TypeArguments(upper);
    TypeByAffinity(def, collapsed, args.empty() ? 0 : args[0], unknownAsString);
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
    // The values stay in the parameters' arrays until the rows have stepped: bound where they lie.
    if (m_DateTexts.size() < static_cast<size_t>(Params().Count()))
        m_DateTexts.resize(static_cast<size_t>(Params().Count()));
    for (int i = 0; i < Params().Count() && i < slots; ++i) {
        const TDbParam& p = Params()[i];
        if (row >= static_cast<int>(p.ArrayValues.size()))
            throw EDbError(kBackendName, fmt::format("Parameter '{}' has {} array values; row {} has none.", p.Name,
                                                     p.ArrayValues.size(), row + 1));
        BindValue(m_Conn, m_Stmt.get(), i + 1, p.ArrayValues[static_cast<size_t>(row)], p.DataType,
                  &m_DateTexts[static_cast<size_t>(i)]);
    }
}

int64_t SQLiteQuery::DoExecute()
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

int64_t SQLiteQuery::DoExecuteArray(int rowCount)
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
        // No binding outlives the call: the caller's arrays change before the next.
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
    } catch (...) {
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        throw;
    }
    work.Commit();
    return total;
}

std::unique_ptr<TDbDataSet> SQLiteQuery::DoOpen()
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

SQLiteDataSet::~SQLiteDataSet() { Release(); }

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
        const char* originTable = sqlite3_column_table_name(stmt, i);
        const char* originColumn = sqlite3_column_origin_name(stmt, i);
        const char* originDb = sqlite3_column_database_name(stmt, i);
        if (def.DataType == ftUnknown && originColumn && m_Conn.UnknownAsString()) {
            // A column declared without a type keeps every value as given: typed by its first row, a text after
            // a number would be written as one.
            def.DataType = ftWideString;
            def.Size = 8191;
        } else if (def.DataType == ftUnknown) {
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
        switch (sqlite3_column_type(stmt, i)) {
        case SQLITE_NULL: field.SetValue(TNull{}); break;
        case SQLITE_INTEGER: field.SetValue(SQLiteIntegerValue(sqlite3_column_int64(stmt, i), field.DataType())); break;
        case SQLITE_FLOAT: field.SetValue(SQLiteRealValue(sqlite3_column_double(stmt, i), field.DataType())); break;
        case SQLITE_TEXT: {
            // A date is read where SQLite keeps its text: a copy of each would cost an export more than the date.
            const std::string_view text(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)),
                                        static_cast<size_t>(sqlite3_column_bytes(stmt, i)));
            if (const std::optional<TDateTimeValue> v = SQLiteStoredDateTime(text, field.DataType(), nativeDate))
                field.SetValue(*v);
            else
                field.SetValue(std::string(text));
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

namespace kdn2 {

std::vector<std::string> SQLiteDeclaredTypeNames()
{
    std::vector<std::string> names;
    for (const sqlite::TDeclaredTypeRow& row : sqlite::kDeclaredTypes) names.emplace_back(row.Name);
    return names;
}

TFieldDef SQLiteTableColumnDef(const std::string& name, const std::string& declaredType)
{
    TFieldDef def = sqlite::FieldDefFromDeclaredType(declaredType, true);
    def.FieldName = name;
    // As the result set describes a table's column declared without a type.
    if (def.DataType == ftUnknown) {
        def.DataType = ftWideString;
        def.Size = 8191;
    }
    return def;
}

TVariant SQLiteIntegerValue(int64_t n, TFieldType type)
{
    // Another number is no truth value: as True it would come back as 1. A number in a date or time column (a
    // Julian day, a compact date) stays the number it is stored as: read as a date-time it would come back as
    // text, or a day apart.
    if (type == ftBoolean && (n == 0 || n == 1)) return n != 0;
    return n;
}

TVariant SQLiteRealValue(double d, TFieldType type)
{
    // Its exact text, so that it is not read as a day count when it is written.
    if (type == ftDate || type == ftTime || type == ftDateTime)
        return TDecimalText{std::isinf(d) ? d < 0 ? "-Infinity" : "Infinity" : fmt::format("{}", d)};
    return d;
}

TVariant SQLiteTextValue(std::string text, TFieldType type, bool nativeDate)
{
    if (const std::optional<TDateTimeValue> v = SQLiteStoredDateTime(text, type, nativeDate)) return *v;
    return text;
}

std::optional<TDateTimeValue> SQLiteStoredDateTime(std::string_view text, TFieldType type, bool nativeDate)
{
    if (type == ftDate || type == ftTime || type == ftDateTime) {
        // Only a text in the form the date-time is stored back in becomes one: any other (no date, a "T" or "Z" of
        // its own, a date with a time in a date column) keeps its text, which a date-time would change. One with an
        // offset keeps it too: the date-time the export writes of it is read back as a text.
        const TSQLiteDateKind kind = sqlite::DateKindOf(type);
        if (auto v = SQLiteTextToDateTime(text, kind, nativeDate); v && !v->HasZone) {
            // Written into a buffer kept between values: a string of its own for each date of an export cost more
            // than reading the date.
            thread_local std::string written;
            written.clear();
            AppendSQLiteDateTimeText(written, *v, kind);
            if (written == text) return v;
        }
    }
    return std::nullopt;
}

} // namespace kdn2
