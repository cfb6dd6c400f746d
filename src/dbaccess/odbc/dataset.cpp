// ODBC result sets: the columns described and typed, bound in blocks where the driver can read a long value beside
// a block, else read row by row with SQLGetData; values as the layer holds them (exact numerics as text).
#include "dbaccess/odbc/common.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "base/uTextUtils.h"
#include "dbaccess/uDbValueText.h"
#include "dbaccess/uStatementWatchdog.h"

namespace kdn2::odbc {

namespace {
template <size_t Size, typename Append>
bool GetPieces(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT cType, size_t terminator, Append append);
} // namespace

bool GetText(OdbcConnection& conn, SQLHSTMT stmt, SQLUSMALLINT column, std::string& out)
{
    if (conn.WideTextStopsAtNul()) {
        out.clear();
        return GetPieces<16384>(stmt, column, SQL_C_CHAR, 1, [&](const char* at, size_t n) { out.append(at, n); });
    }
    std::u16string text;
    char16_t buffer[4096];
    for (;;) {
        SQLLEN ind = 0;
        const SQLRETURN rc = SQLGetData(stmt, column, SQL_C_WCHAR, buffer, sizeof buffer, &ind);
        if (rc == SQL_NO_DATA) break;
        if (!SQL_SUCCEEDED(rc)) RaiseError(SQL_HANDLE_STMT, stmt, "SQLGetData");
        if (ind == SQL_NULL_DATA) return false;
        // A truncated piece fills the buffer but its terminator; the last one says its own length.
        const size_t room = std::size(buffer) - 1;
        size_t units = ind == SQL_NO_TOTAL || static_cast<size_t>(ind) / sizeof(char16_t) > room
                           ? room
                           : static_cast<size_t>(ind) / sizeof(char16_t);
        // MariaDB's driver undercounts some texts (halfwidth kana) by a character; its terminator does not lie.
        if (rc == SQL_SUCCESS)
            while (units < room && buffer[units] != 0) ++units;
        text.append(buffer, units);
        if (rc == SQL_SUCCESS) break;
        // SQL_SUCCESS_WITH_INFO with 01004 means more follows; any other information ends the value.
        const auto records = ReadDiagnostics(SQL_HANDLE_STMT, stmt);
        bool truncated = false;
        for (const auto& r : records) truncated = truncated || r.SqlState == "01004";
        if (!truncated) {
            conn.Inform(records);
            break;
        }
    }
    out = FromUtf16(reinterpret_cast<const SQLWCHAR*>(text.data()), text.size());
    return true;
}

namespace {

// Reads a value of C type cType through SQLGetData in pieces of up to size bytes (the last terminator bytes of a
// cut piece are the driver's terminator), handing each to append; false for NULL.
template <size_t Size, typename Append>
bool GetPieces(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT cType, size_t terminator, Append append)
{
    char buffer[Size];
    const size_t room = Size - terminator;
    for (;;) {
        SQLLEN ind = 0;
        const SQLRETURN rc = SQLGetData(stmt, column, cType, buffer, Size, &ind);
        if (rc == SQL_NO_DATA) break;
        if (!SQL_SUCCEEDED(rc)) RaiseError(SQL_HANDLE_STMT, stmt, "SQLGetData");
        if (ind == SQL_NULL_DATA) return false;
        const bool full = ind == SQL_NO_TOTAL || static_cast<size_t>(ind) > room;
        append(buffer, full ? room : static_cast<size_t>(ind));
        // Only a cut piece (01004) fills the buffer; the rest of the value follows.
        if (rc == SQL_SUCCESS || !full) break;
    }
    return true;
}

} // namespace

bool GetBytes(OdbcConnection& conn, SQLHSTMT stmt, SQLUSMALLINT column, TBytes& out)
{
    (void)conn;
    out.clear();
    return GetPieces<16384>(stmt, column, SQL_C_BINARY, 0,
                            [&](const char* at, size_t n) { out.insert(out.end(), at, at + n); });
}

namespace {

// Reads an ASCII text (numbers, dates) through SQLGetData, in pieces: a decimal may hold thousands of digits; false
// for NULL.
bool GetAscii(SQLHSTMT stmt, SQLUSMALLINT column, std::string& out)
{
    out.clear();
    return GetPieces<256>(stmt, column, SQL_C_CHAR, 1, [&](const char* at, size_t n) { out.append(at, n); });
}

// Reads one fixed-size value through SQLGetData as the C type cType, held as V.
template <typename T, typename V = T>
TVariant GetFixed(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT cType)
{
    T value{};
    SQLLEN ind = 0;
    if (!SQL_SUCCEEDED(SQLGetData(stmt, column, cType, &value, sizeof value, &ind)))
        RaiseError(SQL_HANDLE_STMT, stmt, "SQLGetData");
    if (ind == SQL_NULL_DATA) return TNull{};
    return static_cast<V>(value);
}

// A decimal's text as its value: exact numerics stay text; a database that stored the value as a float (SQLite's
// numeric affinity) gives its float text, read as the double it is.
TVariant DecimalValue(std::string text)
{
    if (text.find_first_of("eE") == std::string::npos) return TDecimalText{std::move(text)};
    double d = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
    if (ec == std::errc() && end == text.data() + text.size()) return d;
    return TDecimalText{std::move(text)};
}

// A number column's value as its text gives it: the whole number or the float it spells, else the text itself
// (a text SQLite kept in the column because it spells no number).
TVariant NumberOrTextValue(std::string text)
{
    const char* begin = text.data();
    const char* end = begin + text.size();
    if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '-' || text[0] == '.'))
        return text;
    int64_t n = 0;
    if (const auto [at, ec] = std::from_chars(begin, end, n); ec == std::errc() && at == end) return n;
    double d = 0;
    if (const auto [at, ec] = std::from_chars(begin, end, d); ec == std::errc() && at == end) return d;
    return text;
}

// Whether v's date is a day of the calendar ("2024-02-30" is none).
bool InCalendar(const TDateTimeValue& v, TIsoDateKind kind)
{
    if (kind == TIsoDateKind::Time) return true;
    static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int y = v.Year;
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return v.Month >= 1 && v.Month <= 12 && v.Day >= 1 && v.Day <= kDays[v.Month - 1] &&
           (v.Month != 2 || leap || v.Day <= 28);
}

// The text a date-time is written back as through a driver: "yyyy-mm-dd hh:nn:ss", milliseconds as three digits.
std::string WrittenBack(const TDateTimeValue& v, TIsoDateKind kind)
{
    std::string out;
    if (kind != TIsoDateKind::Time) out = fmt::format("{:04}-{:02}-{:02}", v.Year, v.Month, v.Day);
    if (kind == TIsoDateKind::Date) return out;
    if (!out.empty()) out += ' ';
    out += fmt::format("{:02}:{:02}:{:02}", v.Hour, v.Minute, v.Second);
    if (v.Nanosecond % 1000000 == 0 && v.Nanosecond != 0)
        out += fmt::format(".{:03}", v.Nanosecond / 1000000);
    else if (v.Nanosecond != 0)
        out += fmt::format(".{:06}", v.Nanosecond / 1000);
    return out;
}

// A date-time text as its value; a text that is no day of the calendar stays the text, as does one a database that
// keeps the text as written (keptAsWritten) would get back in another form ("2024-02-29 12:00:00.000", an offset).
TVariant DateTimeValue(const std::string& text, TIsoDateKind kind, bool keptAsWritten)
{
    const std::optional<TDateTimeValue> v = ParseIsoDateTime(text, kind);
    if (!v || !InCalendar(*v, kind)) return text;
    if (keptAsWritten && (v->HasZone || (kind != TIsoDateKind::Time && v->Year < 1) || WrittenBack(*v, kind) != text))
        return text;
    return *v;
}

// What a bound column's length reads before the fetch: no length any driver writes.
constexpr SQLLEN kLengthNotWritten = std::numeric_limits<SQLLEN>::min();
// Room a bound column gets at most per value: longer (or unknown) ones are read through SQLGetData.
constexpr SQLULEN kBindChars = 1000;
constexpr SQLULEN kBindBytes = 8000;
// The buffers of one block stay below this; a wide row gets fewer rows per fetch.
constexpr size_t kBlockBytes = 8 << 20;

// The bytes a value read apart takes.
size_t HeldBytes(const TVariant& v)
{
    if (const auto* text = std::get_if<std::string>(&v)) return text->size();
    if (const auto* bytes = std::get_if<TBytes>(&v)) return bytes->size();
    return sizeof(int64_t);
}

} // namespace

// ---- data set ----

OdbcDataSet::OdbcDataSet(OdbcConnection& conn, int64_t rowsAffected) : TDbDataSet(conn), m_Conn(conn)
{
    SetRowsAffected(rowsAffected);
    Opened(false);
}

OdbcDataSet::OdbcDataSet(OdbcConnection& conn, std::unique_ptr<StmtHandle> stmt, int fetchRows, int maxRecords,
                         std::vector<std::string> textDates)
    : TDbDataSet(conn), m_Conn(conn), m_Stmt(std::move(stmt))
{
    SetFetchRows(fetchRows);
    SetMaxRecords(maxRecords);
    try {
        Describe(textDates);
        BindColumns();
        const bool hasRow = FetchRow();
        Opened(hasRow);
    } catch (...) {
        CloseCursor();
        throw;
    }
}

OdbcDataSet::~OdbcDataSet()
{
    // A lost connection has nothing left to close.
    Release();
}

void OdbcDataSet::RowsEnded()
{
    if (!m_Stmt || !m_Conn.Connected()) {
        CloseCursor();
        return;
    }
    SQLHSTMT stmt = m_Stmt->Get();
    try {
        for (;;) {
            SQLRETURN rc;
            {
                RunningScope running(m_Conn, stmt);
                rc = SQLMoreResults(stmt);
            }
            if (rc == SQL_NO_DATA) break;
            // A statement of the procedure that failed after a set was returned fails the call.
            if (!SQL_SUCCEEDED(rc)) RaiseError(SQL_HANDLE_STMT, stmt, "SQLMoreResults");
            SQLSMALLINT columns = 0;
            Check(m_Conn, SQLNumResultCols(stmt, &columns), SQL_HANDLE_STMT, stmt, "SQLNumResultCols");
            // A result without columns is the count or status of a statement inside the call.
            if (columns > 0) {
                m_bNextResult = true;
                return;
            }
        }
    } catch (...) {
        CloseCursor();
        throw;
    }
    CloseCursor();
}

std::optional<bool> OdbcDataSet::OpenNextResult()
{
    if (!m_bNextResult || !m_Stmt) {
        CloseCursor();
        return std::nullopt;
    }
    m_bNextResult = false;
    try {
        SQLFreeStmt(m_Stmt->Get(), SQL_UNBIND);
        m_Rules.clear();
        m_Instants.clear();
        m_Sizes.clear();
        m_Columns.clear();
        m_RowStatus.clear();
        m_nFetched = 0;
        m_nRow = 0;
        m_nRowsUsable = 0;
        m_RowError.clear();
        m_bPositioned = false;
        Describe({});
        BindColumns();
        return FetchRow();
    } catch (...) {
        CloseCursor();
        throw;
    }
}

void OdbcDataSet::CloseCursor()
{
    m_bNextResult = false;
    if (!m_Stmt) return;
    if (m_Conn.Connected()) SQLFreeStmt(m_Stmt->Get(), SQL_CLOSE);
    m_Stmt.reset();
}

namespace {

// A result column as the driver describes it.
struct ColumnDescription {
    std::string Name;
    // The driver's SQL type, and its name of the type as the database declares it.
    SQLSMALLINT Type = 0;
    std::string TypeName;
    SQLULEN Size = 0;
    SQLSMALLINT Digits = 0;
    bool Required = false;
    bool Unsigned = false;
};

ColumnDescription ReadColumnDescription(OdbcConnection& conn, SQLHSTMT stmt, SQLUSMALLINT i)
{
    ColumnDescription d;
    SQLWCHAR name[512] = {};
    SQLSMALLINT nameLength = 0, nullable = 0;
    Check(conn,
          SQLDescribeColW(stmt, i, name, static_cast<SQLSMALLINT>(std::size(name)), &nameLength, &d.Type, &d.Size,
                          &d.Digits, &nullable),
          SQL_HANDLE_STMT, stmt, "SQLDescribeCol");
    d.Name = FromUtf16Terminated(name, std::min<size_t>(static_cast<size_t>(nameLength), std::size(name) - 1));
    d.Required = nullable == SQL_NO_NULLS;
    SQLWCHAR typeName[128] = {};
    SQLSMALLINT typeNameLength = 0;
    if (SQL_SUCCEEDED(
            SQLColAttributeW(stmt, i, SQL_DESC_TYPE_NAME, typeName, sizeof typeName, &typeNameLength, nullptr)))
        d.TypeName =
            FromUtf16Terminated(typeName, std::min<size_t>(static_cast<size_t>(typeNameLength) / sizeof(SQLWCHAR),
                                                           std::size(typeName) - 1));
    // MariaDB's BIGINT UNSIGNED: its upper half does not fit a signed read.
    SQLLEN isUnsigned = SQL_FALSE;
    if (!SQL_SUCCEEDED(SQLColAttributeW(stmt, i, SQL_DESC_UNSIGNED, nullptr, 0, nullptr, &isUnsigned)))
        isUnsigned = SQL_FALSE;
    d.Unsigned = isUnsigned == SQL_TRUE;
    return d;
}

// The SQL type a column holds where a driver reports another. A driver for a database without strict column types
// (SQLite's) reports some by their affinity, and psqlODBC reports booleans as text unless told otherwise
// (BoolsAsChar): the declared name says what the column holds. psqlODBC sizes a type it does not know by the
// column's type modifier and takes one it sizes at a single character for a truth value (PostgreSQL's bit(5)):
// such a column is read as the text the server gives, its bits.
SQLSMALLINT HeldType(SQLSMALLINT type, const std::string& declared)
{
    if (type == SQL_BIT && declared == "UNKNOWN") return SQL_VARCHAR;
    if ((type == SQL_BINARY || type == SQL_VARBINARY) && declared.find("BLOB") != std::string::npos)
        return SQL_LONGVARBINARY;
    if ((type == SQL_VARCHAR || type == SQL_CHAR || type == SQL_WVARCHAR || type == SQL_WCHAR) &&
        (declared == "BOOL" || declared == "BOOLEAN"))
        return SQL_BIT;
    return type;
}

using ValueRule = OdbcDataSet::ValueRule;

// A column of a floating-point SQL type: money as its exact text, a float, or a declared NUMERIC(p,s) that a
// database keeps as floats (SQLite's numeric affinity).
ValueRule TypeFloatField(TFieldDef& def, const ColumnDescription& c, const std::string& declared)
{
    // psqlODBC describes PostgreSQL's money as a float, which loses the cents of large amounts: its text
    // is the exact amount.
    if (declared == "MONEY") {
        def.DataType = ftCurrency;
        return ValueRule::Money;
    }
    // Its numeric columns hold floats (or integers): read as doubles, they come back as stored, where its text
    // of them is rounded to the declared scale.
    if (!declared.starts_with("NUMERIC") && !declared.starts_with("DECIMAL")) {
        def.DataType = c.Type == SQL_REAL ? ftSingle : ftFloat;
        return ValueRule::Double;
    }
    // The scale the declaration names ("NUMERIC(20,4)"); without one the column is a float column.
    def.DataType = ftFloat;
    if (const size_t comma = declared.find(','); comma != std::string::npos) {
        def.DataType = ftFMTBcd;
        def.Scale = std::atoi(declared.c_str() + comma + 1);
        def.Size = def.Scale;
        def.Precision = std::atoi(declared.c_str() + declared.find('(') + 1);
    }
    def.Precision = static_cast<int>(c.Size);
    def.Scale = c.Digits;
    def.Size = c.Digits;
    return ValueRule::Double;
}

// The field type, size and scale of column c (its type as HeldType gives it), and the rule its values are read by.
ValueRule TypeField(TFieldDef& def, const ColumnDescription& c, const std::string& declared, bool unbounded)
{
    const SQLULEN size = c.Size;
    switch (c.Type) {
    case SQL_BIT: def.DataType = ftBoolean; return ValueRule::Boolean;
    // An unsigned column's upper half needs the next wider type (MariaDB's SMALLINT and INT UNSIGNED).
    case SQL_TINYINT: def.DataType = ftSmallint; return ValueRule::Integer;
    case SQL_SMALLINT: def.DataType = c.Unsigned ? ftInteger : ftSmallint; return ValueRule::Integer;
    case SQL_INTEGER: def.DataType = c.Unsigned ? ftLargeint : ftInteger; return ValueRule::Integer;
    case SQL_BIGINT:
        // Unsigned: read as its digits, which the value's exact text keeps above the signed range.
        def.DataType = c.Unsigned ? ftLargeUint : ftLargeint;
        return c.Unsigned ? ValueRule::Decimal : ValueRule::Integer;
    case SQL_DECIMAL:
    case SQL_NUMERIC:
        def.DataType = ftFMTBcd;
        def.Precision = static_cast<int>(size);
        def.Scale = c.Digits;
        def.Size = c.Digits;
        return ValueRule::Decimal;
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE: return TypeFloatField(def, c, declared);
    case SQL_TYPE_DATE:
    case SQL_DATE: def.DataType = ftDate; return ValueRule::Date;
    case SQL_TYPE_TIME:
    case SQL_TIME: def.DataType = ftTime; return ValueRule::Time;
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIMESTAMP: def.DataType = ftDateTime; return ValueRule::DateTime;
    case SQL_BINARY:
    case SQL_VARBINARY:
        def.DataType = unbounded || size > 8000 ? ftBlob : c.Type == SQL_BINARY ? ftBytes : ftVarBytes;
        def.Size = def.DataType == ftBlob ? 0 : static_cast<int>(size);
        return ValueRule::Bytes;
    case SQL_LONGVARBINARY: def.DataType = ftBlob; return ValueRule::Bytes;
    case SQL_CHAR:
    case SQL_WCHAR:
        def.DataType = unbounded ? ftWideMemo : ftFixedWideChar;
        def.Size = unbounded ? 0 : static_cast<int>(size);
        return ValueRule::Text;
    case SQL_VARCHAR:
    case SQL_WVARCHAR:
        def.DataType = unbounded ? ftWideMemo : ftWideString;
        def.Size = unbounded ? 0 : static_cast<int>(size);
        return ValueRule::Text;
    case SQL_GUID:
        def.DataType = ftGuid;
        def.Size = 38;
        return ValueRule::Text;
    default:
        // Long texts, and types newer than this list: their text.
        def.DataType = ftWideMemo;
        return ValueRule::Text;
    }
}

// A date column read as its text: "0044-03-15 BC", "infinity", years beyond 9999 as the server writes them; and a
// numeric read as its text, which holds the digits the value has, with no scale announced that it is written to.
ValueRule TypeTextDateField(TFieldDef& def, const std::string& textDate)
{
    def.NativeTypeName = textDate;
    def.Size = def.Precision = def.Scale = 0;
    if (textDate == "numeric") {
        def.DataType = ftFMTBcd;
        return ValueRule::Decimal;
    }
    def.DataType = textDate == "date" ? ftDate : ftDateTime;
    return textDate == "date" ? ValueRule::Date : ValueRule::DateTime;
}

} // namespace

void OdbcDataSet::Describe(const std::vector<std::string>& textDates)
{
    SQLHSTMT stmt = m_Stmt->Get();
    SQLSMALLINT count = 0;
    Check(m_Conn, SQLNumResultCols(stmt, &count), SQL_HANDLE_STMT, stmt, "SQLNumResultCols");
    for (SQLSMALLINT i = 1; i <= count; ++i) {
        ColumnDescription column = ReadColumnDescription(m_Conn, stmt, static_cast<SQLUSMALLINT>(i));
        TFieldDef def;
        def.FieldName = column.Name;
        def.Required = column.Required;
        def.NativeTypeName = column.TypeName;
        const std::string declared = UpperCase(column.TypeName);
        column.Type = HeldType(column.Type, declared);
        // A driver that knows no length (0, or a huge one) reports a long value.
        const bool unbounded = column.Size == 0 || column.Size > 1000000;
        ValueRule rule = TypeField(def, column, declared, unbounded);
        // MariaDB's spatial columns ("geometry" for every kind) hold its SRID and Well-Known Binary, written as the
        // internal road writes them, so that either road imports the other's file.
        if (rule == ValueRule::Bytes && declared == "GEOMETRY" && m_Conn.WideTextStopsAtNul())
            def.SubDataType = kSubTypeMySqlGeometry;
        // MariaDB's BIT, which its driver describes as a truth value (BIT(1)) or as bytes: the unsigned number, as
        // the internal road writes it.
        if (declared == "BIT" && m_Conn.WideTextStopsAtNul()) {
            def = TFieldDef{};
            def.FieldName = column.Name;
            def.Required = column.Required;
            def.NativeTypeName = column.TypeName;
            def.DataType = ftLargeUint;
            rule = ValueRule::Bits;
        }
        if (const size_t k = static_cast<size_t>(i - 1); k < textDates.size() && !textDates[k].empty())
            rule = TypeTextDateField(def, textDates[k]);
        if ((rule == ValueRule::Integer || rule == ValueRule::Double) && m_Conn.NumbersMayBeText())
            rule = ValueRule::NumberOrText;
        // MariaDB's TIMESTAMP, which its driver hands over as the wall clock of the session's zone: the instant
        // with its offset, as the internal road gives it.
        m_Instants.push_back(rule == ValueRule::DateTime && declared == "TIMESTAMP" &&
                             m_Conn.TimestampsAtSessionZone());
        m_Rules.push_back(rule);
        m_Sizes.push_back(unbounded ? 0 : column.Size);
        AddField(std::move(def));
    }
}

void OdbcDataSet::BindColumns()
{
    const OdbcConnection::GetDataReach reach = m_Conn.BoundGetData();
    if (reach == OdbcConnection::GetDataReach::None) return;
    SQLHSTMT stmt = m_Stmt->Get();
    m_Columns.assign(static_cast<size_t>(FieldCount()), ColumnBuffer{});
    size_t rowBytes = 0;
    for (size_t i = 0; i < m_Columns.size(); ++i) {
        ColumnBuffer& c = m_Columns[i];
        const SQLULEN size = m_Sizes[i];
        switch (m_Rules[i]) {
        case ValueRule::Integer:
            c.CType = SQL_C_SBIGINT;
            c.Width = sizeof(int64_t);
            break;
        case ValueRule::Boolean:
            c.CType = SQL_C_BIT;
            c.Width = 1;
            break;
        case ValueRule::Double:
            c.CType = SQL_C_DOUBLE;
            c.Width = sizeof(double);
            break;
        case ValueRule::Money:
            c.CType = SQL_C_CHAR;
            c.Width = 64;
            break;
        case ValueRule::Decimal:
            // Sign, point, a leading zero and the terminator beside the digits; a longer text is read again. A
            // numeric of no declared precision, or read as its text, gets the room of a usual one: a single column
            // left to SQLGetData would cost a positioning call and a read for every row.
            c.CType = SQL_C_CHAR;
            c.Width = static_cast<SQLLEN>(size > 0 && size <= kBindChars ? std::max<SQLULEN>(size + 4, 64) : 64);
            break;
        case ValueRule::Date:
        case ValueRule::Time:
        case ValueRule::DateTime:
            c.CType = SQL_C_CHAR;
            c.Width = 64;
            break;
        case ValueRule::Text:
            // MariaDB's driver miscounts the bytes of a bound narrow text: SQLGetData reads it right.
            if (size == 0 || size > kBindChars || m_Conn.WideTextStopsAtNul()) break;
            // A character may take two UTF-16 units or four UTF-8 bytes.
            if (m_Conn.WideDriver()) {
                c.CType = SQL_C_WCHAR;
                c.Width = static_cast<SQLLEN>((2 * size + 1) * sizeof(SQLWCHAR));
            } else {
                c.CType = SQL_C_CHAR;
                c.Width = static_cast<SQLLEN>(4 * size + 1);
            }
            break;
        case ValueRule::Bytes:
            if (size > 0 && size <= kBindBytes) {
                c.CType = SQL_C_BINARY;
                c.Width = static_cast<SQLLEN>(size);
            }
            break;
        case ValueRule::Bits:
            // Read through SQLGetData, which hands over the bytes whatever type the driver describes.
            break;
        case ValueRule::NumberOrText:
            // A number's text fits; a longer text is read again.
            c.CType = SQL_C_CHAR;
            c.Width = 64;
            break;
        }
        rowBytes += static_cast<size_t>(c.Width) + sizeof(SQLLEN);
    }
    size_t rows = 1;
    if (reach == OdbcConnection::GetDataReach::Block && FetchRows() > 1)
        rows = std::clamp<size_t>(kBlockBytes / rowBytes, 1, static_cast<size_t>(FetchRows()));
    if (rows > 1) {
        // A driver may lower the size it is given (01S02): the size it took is the one used.
        SQLULEN taken = 0;
        if (SQL_SUCCEEDED(SQLSetStmtAttrW(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(rows), 0)))
            SQLGetStmtAttrW(stmt, SQL_ATTR_ROW_ARRAY_SIZE, &taken, 0, nullptr);
        rows = taken >= 1 ? std::min<size_t>(taken, rows) : 1;
    }
    m_nRowsBound = rows;
    m_nRowset = rows;
    m_nWidestRow = 0;
    m_nBoundRowBytes = 0;
    for (const ColumnBuffer& c : m_Columns) m_nBoundRowBytes += static_cast<size_t>(c.Width);
    // A long value read apart may be of any size: the first block is small, later ones sized by what was read.
    const bool longValues = std::ranges::any_of(m_Columns, [](const ColumnBuffer& c) { return c.CType == 0; });
    if (longValues && rows > kFirstBlockRows) ResizeBlock(kFirstBlockRows);
    m_RowStatus.assign(rows, SQL_ROW_NOROW);
    Check(m_Conn, SQLSetStmtAttrW(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &m_nFetched, 0), SQL_HANDLE_STMT, stmt,
          "SQLSetStmtAttr");
    Check(m_Conn, SQLSetStmtAttrW(stmt, SQL_ATTR_ROW_STATUS_PTR, m_RowStatus.data(), 0), SQL_HANDLE_STMT, stmt,
          "SQLSetStmtAttr");
    for (size_t i = 0; i < m_Columns.size(); ++i) {
        ColumnBuffer& c = m_Columns[i];
        if (c.CType == 0) continue;
        c.Data.assign(static_cast<size_t>(c.Width) * rows, 0);
        c.Indicators.assign(rows, SQL_NULL_DATA);
        Check(m_Conn,
              SQLBindCol(stmt, static_cast<SQLUSMALLINT>(i + 1), c.CType, c.Data.data(), c.Width, c.Indicators.data()),
              SQL_HANDLE_STMT, stmt, "SQLBindCol");
    }
}

void OdbcDataSet::ResizeBlock(size_t rows)
{
    if (SQL_SUCCEEDED(SQLSetStmtAttrW(m_Stmt->Get(), SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(rows), 0)))
        m_nRowset = rows;
}

bool OdbcDataSet::FetchBlock()
{
    SQLHSTMT stmt = m_Stmt->Get();
    if (m_nWidestRow > 0) {
        // The next block, the driver's and ours, holds as many rows of the last block's widest as fit the bytes of
        // one block, within the rows the settings allow.
        const size_t fit = std::max<size_t>(kBlockBytes / m_nWidestRow, 1);
        if (m_nRowsBound > 1 && std::min(fit, m_nRowsBound) != m_nRowset) ResizeBlock(std::min(fit, m_nRowsBound));
        m_Conn.SizeDriverBlock(std::clamp<size_t>(fit, 1, static_cast<size_t>(std::max(FetchRows(), 1))));
        m_nWidestRow = 0;
    }
    m_nFetched = 0;
    // A length the driver does not write stays recognisable (MariaDB's driver writes none for a BIT value).
    for (ColumnBuffer& c : m_Columns)
        if (c.CType != 0) std::fill(c.Indicators.begin(), c.Indicators.end(), kLengthNotWritten);
    SQLRETURN rc;
    {
        // A driver that a link failing under its fetch crashes is not dropped at the time-out: the run ends.
        std::optional<TWatchedWait> undroppable;
        if (m_Conn.FetchDiesWithLink()) undroppable.emplace(m_Conn, 0, "", TWaitEnd::CancelThenEndRun);
        // A cancel from another thread reaches a fetch that waits on the server for its block.
        RunningScope running(m_Conn, stmt);
        rc = SQLFetch(stmt);
    }
    if (rc == SQL_NO_DATA) return false;
    if (!SQL_SUCCEEDED(rc)) RaiseError(SQL_HANDLE_STMT, stmt, "SQLFetch");
    // Without bound columns nothing points at the counter: the one row is there.
    if (m_Columns.empty()) m_nFetched = 1;
    m_nRow = 0;
    m_nRowsUsable = std::min<size_t>(m_nFetched, m_nRowset);
    m_RowError.clear();
    if (rc == SQL_SUCCESS_WITH_INFO) {
        std::vector<DiagRecord> records = ReadDiagnostics(SQL_HANDLE_STMT, stmt);
        // A value longer than its buffer (01004) is read again in full; the rest is for the information handler.
        std::erase_if(records, [](const DiagRecord& r) { return r.SqlState == "01004"; });
        if (!m_Columns.empty())
            for (size_t r = 0; r < m_nRowsUsable; ++r)
                if (m_RowStatus[r] == SQL_ROW_ERROR) {
                    // The rows before the failed one are delivered first, as one row at a time would.
                    m_nRowsUsable = r;
                    m_RowError = records;
                    if (m_RowError.empty()) m_RowError.push_back({"HY000", 0, "The ODBC driver failed on a row."});
                    break;
                }
        if (m_RowError.empty()) m_Conn.Inform(records);
    }
    return m_nFetched > 0;
}

bool OdbcDataSet::FetchRow()
{
    if (!m_Stmt || m_bNextResult) return false;
    try {
        if (m_nRow + 1 < m_nRowsUsable) {
            ++m_nRow;
        } else {
            if (!m_RowError.empty()) RaiseRecords(m_RowError, "SQLFetch");
            // At the end the statement stays open for the result sets it may still return.
            if (!FetchBlock()) return false;
            if (m_nRowsUsable == 0) RaiseRecords(m_RowError, "SQLFetch");
        }
        LoadRow();
    } catch (...) {
        CloseCursor();
        throw;
    }
    return true;
}

void OdbcDataSet::LoadRow()
{
    m_bPositioned = m_nRowset == 1;
    size_t bytes = m_nBoundRowBytes;
    for (int i = 0; i < FieldCount(); ++i) {
        if (!LoadBound(i)) {
            LoadThroughGetData(i);
            bytes += HeldBytes(Fields(i).Value());
        }
        if (m_Instants[static_cast<size_t>(i)])
            Fields(i).SetValue(SessionInstant(Fields(i).Value(), m_Conn.SessionZone()));
    }
    m_nWidestRow = std::max(m_nWidestRow, bytes);
}

bool OdbcDataSet::LoadBound(int i)
{
    if (m_Columns.empty()) return false;
    const ColumnBuffer& c = m_Columns[static_cast<size_t>(i)];
    if (c.CType == 0) return false;
    TField& field = Fields(i);
    const SQLLEN ind = c.Indicators[m_nRow];
    if (ind == SQL_NULL_DATA) {
        field.SetValue(TNull{});
        return true;
    }
    const char* at = c.Data.data() + static_cast<size_t>(c.Width) * m_nRow;
    const bool fixedWidth = c.CType == SQL_C_SBIGINT || c.CType == SQL_C_DOUBLE || c.CType == SQL_C_BIT;
    // A fixed-width value is whole in its buffer, whether the driver wrote its length or not.
    if (ind == kLengthNotWritten && !fixedWidth) return false;
    const size_t terminator = c.CType == SQL_C_WCHAR ? sizeof(SQLWCHAR) : c.CType == SQL_C_CHAR ? 1 : 0;
    // Cut by the buffer: SQLGetData reads the whole value.
    if (!fixedWidth &&
        (ind == SQL_NO_TOTAL || ind < 0 || static_cast<size_t>(ind) + terminator > static_cast<size_t>(c.Width)))
        return false;
    const auto length = static_cast<size_t>(ind);
    switch (c.CType) {
    case SQL_C_SBIGINT: {
        int64_t n = 0;
        std::memcpy(&n, at, sizeof n);
        field.SetValue(n);
        break;
    }
    case SQL_C_DOUBLE: {
        double d = 0;
        std::memcpy(&d, at, sizeof d);
        field.SetValue(d);
        break;
    }
    case SQL_C_BIT: field.SetValue(*at != 0); break;
    case SQL_C_BINARY: field.SetValue(TBytes(at, at + length)); break;
    case SQL_C_WCHAR: {
        const auto* text = reinterpret_cast<const SQLWCHAR*>(at);
        const size_t room = static_cast<size_t>(c.Width) / sizeof(SQLWCHAR) - 1;
        size_t units = length / sizeof(SQLWCHAR);
        // MariaDB's driver undercounts some texts (halfwidth kana) by a character; its terminator does not lie.
        while (units < room && text[units] != 0) ++units;
        field.SetValue(FromUtf16(text, units));
        break;
    }
    default: {
        std::string text(at, length);
        switch (m_Rules[static_cast<size_t>(i)]) {
        case ValueRule::Decimal: field.SetValue(DecimalValue(std::move(text))); break;
        case ValueRule::Money: field.SetValue(MoneyTextToDecimal(text)); break;
        case ValueRule::NumberOrText: field.SetValue(NumberOrTextValue(std::move(text))); break;
        case ValueRule::Date:
            field.SetValue(DateTimeValue(text, TIsoDateKind::Date, m_Conn.DatesKeptAsWritten()));
            break;
        case ValueRule::Time:
            field.SetValue(DateTimeValue(text, TIsoDateKind::Time, m_Conn.DatesKeptAsWritten()));
            break;
        case ValueRule::DateTime:
            field.SetValue(DateTimeValue(text, TIsoDateKind::DateTime, m_Conn.DatesKeptAsWritten()));
            break;
        default: field.SetValue(std::move(text)); break;
        }
        break;
    }
    }
    return true;
}

void OdbcDataSet::LoadThroughGetData(int i)
{
    SQLHSTMT stmt = m_Stmt->Get();
    if (!m_bPositioned) {
        // SQLGetData reads the row SQLSetPos stands on.
        Check(m_Conn, SQLSetPos(stmt, static_cast<SQLSETPOSIROW>(m_nRow + 1), SQL_POSITION, SQL_LOCK_NO_CHANGE),
              SQL_HANDLE_STMT, stmt, "SQLSetPos");
        m_bPositioned = true;
    }
    const auto column = static_cast<SQLUSMALLINT>(i + 1);
    TField& field = Fields(i);
    switch (m_Rules[static_cast<size_t>(i)]) {
    case ValueRule::Integer: field.SetValue(GetFixed<int64_t>(stmt, column, SQL_C_SBIGINT)); break;
    case ValueRule::Boolean: field.SetValue(GetFixed<unsigned char, bool>(stmt, column, SQL_C_BIT)); break;
    case ValueRule::Double: field.SetValue(GetFixed<double>(stmt, column, SQL_C_DOUBLE)); break;
    case ValueRule::Decimal: {
        // Exact numerics as their text: a double would lose digits.
        std::string text;
        field.SetValue(GetAscii(stmt, column, text) ? DecimalValue(std::move(text)) : TVariant{TNull{}});
        break;
    }
    case ValueRule::Money: {
        std::string text;
        field.SetValue(GetAscii(stmt, column, text) ? TVariant{MoneyTextToDecimal(text)} : TVariant{TNull{}});
        break;
    }
    case ValueRule::NumberOrText: {
        std::string text;
        field.SetValue(GetAscii(stmt, column, text) ? NumberOrTextValue(std::move(text)) : TVariant{TNull{}});
        break;
    }
    case ValueRule::Date:
    case ValueRule::Time:
    case ValueRule::DateTime: {
        std::string text;
        const ValueRule r = m_Rules[static_cast<size_t>(i)];
        const TIsoDateKind kind = r == ValueRule::Date   ? TIsoDateKind::Date
                                  : r == ValueRule::Time ? TIsoDateKind::Time
                                                         : TIsoDateKind::DateTime;
        field.SetValue(GetAscii(stmt, column, text) ? DateTimeValue(text, kind, m_Conn.DatesKeptAsWritten())
                                                    : TVariant{TNull{}});
        break;
    }
    case ValueRule::Bytes: {
        TBytes bytes;
        field.SetValue(GetBytes(m_Conn, stmt, column, bytes) ? TVariant{std::move(bytes)} : TVariant{TNull{}});
        break;
    }
    case ValueRule::Bits: {
        TBytes bytes;
        if (!GetBytes(m_Conn, stmt, column, bytes)) {
            field.SetValue(TNull{});
            break;
        }
        uint64_t n = 0;
        for (const uint8_t b : bytes) n = (n << 8) | b;
        field.SetValue(n > static_cast<uint64_t>(INT64_MAX) ? TVariant{TDecimalText{std::to_string(n)}}
                                                            : TVariant{static_cast<int64_t>(n)});
        break;
    }
    case ValueRule::Text: {
        std::string text;
        field.SetValue(GetText(m_Conn, stmt, column, text) ? TVariant{std::move(text)} : TVariant{TNull{}});
        break;
    }
    }
}

} // namespace kdn2::odbc
