// The multi-row INSERT text inserters: literals per dialect, batches as one statement each.
#include "batch/uKdExBatchInsert_STDSQL.h"
#include "platform/uGccRestrict.h"

#include <fmt/format.h>
#include <span>

#include "base/uTextUtils.h"
#include "connection/uKdExConnection.h"
#include "util/uFieldText.h"
#include "util/uFloatText.h"

namespace kdn2 {

namespace {

std::string DatePart(const TDateTimeValue& v, const char* sep)
{
    // Zero-pads to four, two and two digits; an empty separator gives eight plain digits.
    return fmt::format("{:04}{}{:02}{}{:02}", v.Year, sep, v.Month, sep, v.Day);
}
std::string TimePart(const TDateTimeValue& v, char msSep)
{
    // Milliseconds come from nanoseconds, so a Nanosecond of 123456789 gives "123".
    return fmt::format("{:02}:{:02}:{:02}{}{:03}", v.Hour, v.Minute, v.Second, msSep, v.Nanosecond / 1000000);
}

// The three digits after the milliseconds, when the value has any (the server keeps no more than microseconds).
std::string MicrosecondDigits(const TDateTimeValue& v)
{
    // For 123456789 nanoseconds: 123456 microseconds, and % 1000 keeps "456". A zero gives empty
    // text, so the value ends at milliseconds.
    const int micro = v.Nanosecond / 1000 % 1000;
    return micro == 0 ? std::string() : fmt::format("{:03}", micro);
}

// A name between the connection's quote characters, a closing quote inside it doubled.
std::string QuoteColumn(const std::string& name, const std::string& quoteStart, const std::string& quoteEnd)
{
    // With no closing quote the name is only prefixed, and nothing inside it is doubled.
    if (quoteEnd.empty()) return quoteStart + name;
    // With quotes "[" and "]", the name a]b becomes [a]]b].
    return quoteStart + ReplaceTextAll(name, quoteEnd, quoteEnd + quoteEnd) + quoteEnd;
}

std::string& Slot(std::vector<std::string>& slots, int nIdx)
{
    // A negative index or one past the last parameter raises instead of indexing out of range.
    if (nIdx < 0 || nIdx >= static_cast<int>(slots.size()))
        throw Exception(fmt::format("List index out of bounds ({})", nIdx));
    return slots[static_cast<size_t>(nIdx)];
}

} // namespace

TKdExBatchInsert_STDSQL::TKdExBatchInsert_STDSQL(TKdExConnection& connection, std::string sTableName,
                                                 const TColumnList* columnList, int nBatchSize, bool bUseSelectUnionAll)
    : TKdExBatchExecute(nBatchSize), m_Connection(connection), m_sTableName(std::move(sTableName)),
      m_bUseSelectUnionAll(bUseSelectUnionAll)
{
    KeepColumns(columnList);
    int binaryColumns = 0;
    if (columnList) {
        for (const auto& e : columnList->Items()) {
            AddParam(e.Object->Name, e.Object->NDataType, e.Object->nSize);
            if (IsBinaryFieldType(e.Object->NDataType)) ++binaryColumns;
        }
    }
    // Keeps rows times binary columns within 255, because each binary value becomes its own bound
    // parameter: with 4 binary columns the batch size is capped at 63.
    if (binaryColumns > 0 && 255 / binaryColumns < BatchSize()) SetBatchSize(255 / binaryColumns);
}

TKdExBatchInsert_STDSQL::~TKdExBatchInsert_STDSQL() = default;

void TKdExBatchInsert_STDSQL::AddParam(const std::string& sParamName, TFieldType dataType, int nSize)
{
    TKdExBatchExecute::AddParam(sParamName, ParamTypeConvert(dataType), nSize);
    // Adds one text slot per parameter at the same index, which is what Slot and Post rely on.
    m_ssParams.emplace_back();
}

KDN2_GCC_RESTRICT_OFF
std::string TKdExBatchInsert_STDSQL::TextLiteral(const std::string& value, bool wide) const
{
    // Only a wide text gets the prefix; the body is quoted by QuoteSqlLiteral.
    return (wide ? m_sWideStringPrefix : std::string()) + "'" + QuoteSqlLiteral(value, false) + "'";
}
KDN2_GCC_RESTRICT_ON

std::string TKdExBatchInsert_STDSQL::Literal(const TBatchValue& value)
{
    switch (value.Kind) {
    case bvNull: return "null";
    // Booleans go as 1 and 0.
    case bvBoolean: return std::get<bool>(value.Value) ? "1" : "0";
    case bvString: return TextLiteral(std::get<std::string>(value.Value), false);
    case bvWideString: return TextLiteral(std::get<std::string>(value.Value), true);
    case bvSmallInt:
    case bvInteger:
    case bvLongInt: return std::to_string(std::get<int64_t>(value.Value));
    // The shortest digits that read back to the same value, with "." whatever the locale.
    case bvDouble: return FloatToText(std::get<double>(value.Value), 15);
    case bvBCD: {
        const std::string& text = std::get<TDecimalText>(value.Value).Text;
        // A BCD value goes into the SQL unquoted, so its text is checked first.
        if (!IsDecimalText(text)) throw EConvertError(fmt::format("'{}' is not a valid BCD value", text));
        return text;
    }
    case bvCurrency: return CurrencyToText(std::get<int64_t>(value.Value));
    case bvDate: return DateToStr(std::get<TDateTimeValue>(value.Value));
    case bvTime: return TimeToStr(std::get<TDateTimeValue>(value.Value));
    case bvDateTime: return DateTimeToStr(std::get<TDateTimeValue>(value.Value));
    case bvBytes: break;
    }
    // Reached by bvBytes, whose values SetParamValue binds as parameters instead of writing them
    // as literals.
    throw Exception("A binary value has no literal here.");
}

void TKdExBatchInsert_STDSQL::SetParamValue(int nIdx, TBatchValue value)
{
    if (value.Kind != bvBytes) {
        // The literal is built before the slot is looked up, so a value that fails to convert
        // leaves the slot as it was.
        std::string literal = Literal(value);
        Slot(m_ssParams, nIdx) = std::move(literal);
        return;
    }
    std::string& slot = Slot(m_ssParams, nIdx);
    // Numbering runs across the whole batch until SendBatch clears the list: in a table with two
    // binary columns, the second row's first blob is P2.
    const std::string name = fmt::format("P{}", m_BinaryParams.ParamCount());
    TKdExParameter& p =
        m_BinaryParams.AddParam(name, ftBytes, static_cast<int32_t>(std::get<TBytes>(value.Value).size()),
                                std::move(value.Value), pdInput);
    // Bytes is copied from the value just moved into the parameter, not from the moved-from
    // argument.
    p.Bytes = std::get<TBytes>(p.Value);
    // The row's text carries only the placeholder; the bytes travel in m_BinaryParams.
    slot = BinaryPlaceholder(":" + name);
}

void TKdExBatchInsert_STDSQL::Start()
{
    const std::string quoteStart = m_Connection.GetQuoteCharStart();
    const std::string quoteEnd = m_Connection.GetQuoteCharEnd();
    std::string names;
    for (int i = 0; i < GetParamCount(); ++i) {
        if (i > 0) names += ',';
        names += QuoteColumn(GetParamName(i), quoteStart, quoteEnd);
    }
    // The column names are quoted but the table name goes in as given. For table t, columns a and
    // b and quote ", this gives insert into t("a","b") values .
    m_sSqlPreText = "insert into " + m_sTableName + "(" + names + (m_bUseSelectUnionAll ? ") " : ") values ");
    // SendBatch appends the post text only while it is non-empty.
    m_sSqlPostText.clear();
    // The pending text is reset to the prefix alone, and the row count to zero.
    m_ssSql.assign(1, m_sSqlPreText);
    m_nRowCount = 0;
}

void TKdExBatchInsert_STDSQL::Post()
{
    std::string line;
    if (m_bUseSelectUnionAll)
        line = m_nRowCount == 0 ? "select " : "union all select ";
    else
        line = m_nRowCount == 0 ? "(" : ",(";
    for (size_t i = 0; i < m_ssParams.size(); ++i) {
        if (i > 0) line += ',';
        // Slots are not cleared after a row, so a parameter not set for the next row repeats its
        // last literal.
        line += m_ssParams[i];
    }
    if (m_bUseSelectUnionAll) {
        // In union form each select gets a from clause only when m_sLine1TableName is set.
        if (!m_sLine1TableName.empty()) line += " from " + m_sLine1TableName;
    } else {
        line += ')';
    }
    m_ssSql.push_back(std::move(line));
    ++m_nRowCount;
    TKdExBatchExecute::Post();
    if (m_nRowCount >= BatchSize()) {
        // A full batch is sent and flushed at once; a smaller one waits for the next row or for
        // Flash.
        SendBatch();
        TKdExBatchExecute::Flash();
    }
}

void TKdExBatchInsert_STDSQL::Flash()
{
    // Sends what remains, then commits the open group.
    SendBatch();
    m_Group.Commit();
    TKdExBatchExecute::Flash();
}

void TKdExBatchInsert_STDSQL::SendBatch()
{
    if (m_nRowCount > 0) {
        // The post text is added only for this execution and removed on failure, so a retry does
        // not add it twice.
        if (!m_sSqlPostText.empty()) m_ssSql.push_back(m_sSqlPostText);
        std::string sql;
        for (const std::string& line : m_ssSql) {
            sql += line;
            // Lines are joined with CRLF, the last one included.
            sql += "\r\n";
        }
        // BeforeBatch runs only when grouping commits, but AfterBatch counts the rows either way.
        if (CommitsInGroups()) m_Group.BeforeBatch();
        try {
            // The binary list is passed only when a row bound at least one blob.
            m_Connection.ExecuteSQL(sql, m_BinaryParams.ParamCount() > 0 ? &m_BinaryParams : nullptr);
        } catch (...) {
            // The rows stay pending as they were: the post text goes again with the next try.
            if (!m_sSqlPostText.empty()) m_ssSql.pop_back();
            throw;
        }
        m_Group.AfterBatch(m_nRowCount);
    }
    // Reached after a successful send, or when nothing was pending: the text, row count and binary
    // parameters start over.
    m_ssSql.assign(1, m_sSqlPreText);
    m_nRowCount = 0;
    m_BinaryParams.Clear();
}

std::string TKdExBatchInsert_STDSQL::DateToStr(const TDateTimeValue& value)
{
    // ODBC escape form, as are the time and timestamp literals below.
    return "{d '" + DatePart(value, "-") + "'}";
}

std::string TKdExBatchInsert_STDSQL::TimeToStr(const TDateTimeValue& value)
{
    return "{t '" + TimePart(value, '.') + "'}";
}

std::string TKdExBatchInsert_STDSQL::DateTimeToStr(const TDateTimeValue& value)
{
    return "{ts '" + DatePart(value, "-") + " " + TimePart(value, '.') + "'}";
}

std::string TKdExBatchInsert_STDSQL::BytesToStr(const TBytes&) { throw Exception("not implements"); }

TKdExBatchInsert_MySQL::TKdExBatchInsert_MySQL(TKdExConnection& connection, std::string sTableName,
                                               const TColumnList* columnList, int nBatchSize, bool bUseSelectUnionAll)
    : TKdExBatchInsert_STDSQL(connection, std::move(sTableName), columnList, nBatchSize, bUseSelectUnionAll)
{
    // The MySQL character set introducer put in front of wide text literals.
    m_sWideStringPrefix = "_utf8mb4";
}

std::string TKdExBatchInsert_MySQL::TextLiteral(const std::string& value, bool wide) const
{
    // A quoted backslash is an escape or itself by the session's NO_BACKSLASH_ESCAPES, which the server's own
    // sql_mode may set, and a NUL has no quoted form under that mode: such a text goes as hex, named UTF-8 as the
    // program's text is, which reads as itself under either. Any other text reads the same quoted under both.
    if (value.find_first_of(std::string_view("\\\0", 2)) == std::string::npos)
        return TKdExBatchInsert_STDSQL::TextLiteral(value, wide);
    // The wide flag is ignored here: the text always goes as _utf8mb4 hex, so "a\b" becomes the
    // hex of its three bytes.
    return "_utf8mb4 X'" + BlobToText(std::span(reinterpret_cast<const uint8_t*>(value.data()), value.size()), bemHex) +
           "'";
}

std::string TKdExBatchInsert_MySQL::DateToStr(const TDateTimeValue& value)
{
    // Eight plain digits, which the cast reads as a date.
    return "cast('" + DatePart(value, "") + "' as Date)";
}

// MySQL and MariaDB keep microseconds; a plain Time cast would cut the fraction off before the column sees it.
std::string TKdExBatchInsert_MySQL::TimeToStr(const TDateTimeValue& value)
{
    // 123456789 nanoseconds give ".123" followed by "456", so the cast keeps all six fraction
    // digits.
    return "cast('" + TimePart(value, '.') + MicrosecondDigits(value) + "' as Time(6))";
}

std::string TKdExBatchInsert_MySQL::DateTimeToStr(const TDateTimeValue& value)
{
    return "cast('" + DatePart(value, "-") + " " + TimePart(value, '.') + MicrosecondDigits(value) +
           "' as DateTime(6))";
}

std::string TKdExBatchInsert_MySQL::BytesToStr(const TBytes&) { throw Exception("not implements"); }

std::string TKdExBatchInsert_SQLServer::DateToStr(const TDateTimeValue& value)
{
    // Style 112 reads the eight plain digits that DatePart gives with an empty separator.
    return "convert(Date,'" + DatePart(value, "") + "',112)";
}

std::string TKdExBatchInsert_SQLServer::TimeToStr(const TDateTimeValue& value)
{
    // Style 14 expects a colon before the milliseconds, hence ':' rather than '.'.
    return "convert(Time,'" + TimePart(value, ':') + "',14)";
}

std::string TKdExBatchInsert_SQLServer::DateTimeToStr(const TDateTimeValue& value)
{
    // Style 21 is the dashed date, a space, then the time with '.' before the milliseconds.
    return "convert(DateTime,'" + DatePart(value, "-") + " " + TimePart(value, '.') + "',21)";
}

std::string TKdExBatchInsert_SQLServer::BytesToStr(const TBytes&) { throw Exception("not implements"); }

} // namespace kdn2
