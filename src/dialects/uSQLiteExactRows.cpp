// SQLite's ODBC driver keeps every value as a text of its own: a real in 15 significant digits, a text only up to a
// NUL byte, a blob outside a binary column as "X'..'". So the export's query asks SQLite for short exact ASCII texts
// (the storage class, an integer's digits, a real's mantissa and power of two, the hexadecimal bytes of a text or
// blob) and the program builds the values back as the internal road reads them.
#include "dialects/uSQLiteExactRows.h"
#include "platform/uGccRestrict.h"

#include <charconv>
#include <cmath>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/uTextUtils.h"
#include "connection/uDBVendorOp.h"
#include "connection/uKdExConnection.h"
#include "connection/uKdExParams.h"
#include "dbaccess/sqlite/uSQLiteValues.h"

namespace kdn2 {

namespace {

// One text per stored value, never NULL: "n" for NULL, "i<digits>", "t<hex>" and "b<hex>" for texts and blobs (the
// bytes of the database's encoding), and for a real "r<m>p<e>" standing for m * 2^e, m an integer below 2^56 (a
// division by a power of two is exact, and so is the integer of an integral double), or "r0", "r-0", "rinf", "r-inf".
std::string ExactText(const std::string& column)
{
    const std::string exponent = fmt::format("cast(max(floor(log2(abs({}))) - 55, -1074) as integer)", column);
    return fmt::format("case typeof({0}) when 'null' then 'n' when 'integer' then 'i' || {0} "
                       "when 'text' then 't' || hex({0}) when 'blob' then 'b' || hex({0}) "
                       "else case when {0} = 0 then case when atan2({0}, -1) < 0 then 'r-0' else 'r0' end "
                       "when abs({0}) = 9e999 then case when {0} > 0 then 'rinf' else 'r-inf' end "
                       "else 'r' || cast({0} / power(2, {1}) as integer) || 'p' || {1} end end",
                       column, exponent);
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool FromHex(std::string_view hex, std::string& out)
{
    if (hex.size() % 2 != 0) return false;
    out.resize(hex.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) {
        const int high = HexDigit(hex[2 * i]), low = HexDigit(hex[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        out[i] = static_cast<char>(high * 16 + low);
    }
    return true;
}

void AppendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The UTF-8 text of a UTF-16 database's text bytes, as SQLite hands a text over: a lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::string_view bytes, bool bigEndian)
{
    std::string out;
    out.reserve(bytes.size());
    auto unit = [&](size_t i) {
        const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
        return static_cast<char32_t>(bigEndian ? a << 8 | b : b << 8 | a);
    };
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const char32_t u = unit(i);
        if (u >= 0xD800 && u < 0xDC00 && i + 3 < bytes.size() && unit(i + 2) >= 0xDC00 && unit(i + 2) < 0xE000) {
            AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (unit(i + 2) - 0xDC00));
            i += 2;
        } else {
            AppendUtf8(out, u >= 0xD800 && u < 0xE000 ? 0xFFFD : u);
        }
    }
    return out;
}

template <typename T>
bool ParseWhole(std::string_view s, T& v)
{
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return !s.empty() && r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// The real an "r" text stands for.
bool ParseReal(std::string_view s, double& d)
{
    if (s == "0" || s == "-0" || s == "inf" || s == "-inf") {
        d = s == "0" ? 0.0 : s == "-0" ? -0.0 : s == "inf" ? HUGE_VAL : -HUGE_VAL;
        return true;
    }
    const size_t p = s.find('p');
    int64_t mantissa = 0;
    int exponent = 0;
    if (p == std::string_view::npos || !ParseWhole(s.substr(0, p), mantissa) || !ParseWhole(s.substr(p + 1), exponent))
        return false;
    d = std::ldexp(static_cast<double>(mantissa), exponent);
    return true;
}

enum class TTextBytes { Utf8, Utf16le, Utf16be };

class TSQLiteExactRows : public TDataSet {
public:
    // source: what a message names the rows of ("table 'x'", "the query").
    TSQLiteExactRows(std::unique_ptr<TDataSet> texts, std::vector<TFieldDef> defs, TTextBytes encoding,
                     std::string source)
        : m_Texts(std::move(texts)), m_Encoding(encoding), m_sSource(std::move(source))
    {
        for (TFieldDef& def : defs) AddField(std::move(def));
        Load();
    }
    bool Eof() const override { return m_Texts->Eof(); }
    void Next() override
    {
        m_Texts->Next();
        ++m_nRow;
        Load();
    }
    void Close() override { m_Texts->Close(); }

private:
    void Load()
    {
        if (m_Texts->Eof()) return;
        for (int i = 0; i < FieldCount(); ++i) {
            TField& field = Fields(i);
            const TField& source = m_Texts->Fields(i);
            const auto* held = std::get_if<std::string>(&source.Value());
            const std::string text = held ? *held : source.AsString();
            if (!Take(field, text))
                throw Exception(fmt::format("Row {} of {}, column '{}', came back from the driver as '{}', "
                                            "which is no value the program asked for.",
                                            m_nRow, m_sSource, field.FieldName(), text.substr(0, 40)));
        }
    }

    bool Take(TField& field, const std::string& text)
    {
        const std::string_view rest = std::string_view(text).substr(text.empty() ? 0 : 1);
        switch (text.empty() ? '\0' : text[0]) {
        case 'n': field.SetValue(TNull{}); return rest.empty();
        case 'i': {
            int64_t n = 0;
            if (!ParseWhole(rest, n)) return false;
            field.SetValue(SQLiteIntegerValue(n, field.DataType()));
            return true;
        }
        case 'r': {
            double d = 0;
            if (!ParseReal(rest, d)) return false;
            field.SetValue(SQLiteRealValue(d, field.DataType()));
            return true;
        }
        case 't': {
            std::string bytes;
            if (!FromHex(rest, bytes)) return false;
            if (m_Encoding != TTextBytes::Utf8) bytes = Utf16ToUtf8(bytes, m_Encoding == TTextBytes::Utf16be);
            field.SetValue(SQLiteTextValue(std::move(bytes), field.DataType(), true));
            return true;
        }
        case 'b': {
            std::string bytes;
            if (!FromHex(rest, bytes)) return false;
            field.SetValue(TBytes(bytes.begin(), bytes.end()));
            return true;
        }
        default: return false;
        }
    }

    std::unique_ptr<TDataSet> m_Texts;
    TTextBytes m_Encoding;
    std::string m_sSource;
    int64_t m_nRow = 1;
};

// The query's own name of a column SQLite names name as a column of a subquery: it numbers a name that repeats an
// earlier one ("a:1").
std::string QueryColumnName(const std::string& name, const std::vector<TFieldDef>& earlier)
{
    const size_t colon = name.rfind(':');
    if (colon == std::string::npos || colon + 1 == name.size() ||
        name.find_first_not_of("0123456789", colon + 1) != std::string::npos)
        return name;
    const std::string_view base = std::string_view(name).substr(0, colon);
    for (const TFieldDef& def : earlier)
        if (def.FieldName == base) return std::string(base);
    return name;
}

// How the database's texts are kept, which their hexadecimal bytes are read by.
TTextBytes TextBytes(TKdExConnection& connection)
{
    const std::string encoding = connection.Query1("select encoding from pragma_encoding");
    return SameText(encoding, "UTF-16le")   ? TTextBytes::Utf16le
           : SameText(encoding, "UTF-16be") ? TTextBytes::Utf16be
                                            : TTextBytes::Utf8;
}

} // namespace

KDN2_GCC_RESTRICT_OFF
std::unique_ptr<TDataSet> OpenSQLiteExactRows(TKdExConnection& connection, TDBVendorOp& dialect,
                                              const std::string& sFullTableName, const std::string& sOrderBy)
{
    std::string schema, table;
    connection.SepalateFullObjectName(sFullTableName, schema, table);
    // The columns "select *" gives, in its order: a virtual table's hidden ones are left out, generated ones not.
    std::vector<TFieldDef> defs;
    std::string select;
    {
        auto columns =
            connection.CreateResultSet_Meta("select name, type from pragma_table_xinfo(" + dialect.QuoteLiteral(table) +
                                            (schema.empty() ? std::string() : ", " + dialect.QuoteLiteral(schema)) +
                                            ") where hidden <> 1 order by cid");
        for (; !columns->Eof(); columns->Next()) {
            const std::string name = columns->Fields(0).AsString();
            defs.push_back(SQLiteTableColumnDef(name, columns->Fields(1).AsString()));
            // Appended piece by piece: gcc 12 at -O2 takes a literal put before a temporary string for a copy of
            // impossible size.
            std::string quoted = "\"";
            quoted += ReplaceTextAll(name, "\"", "\"\"");
            quoted += '"';
            select += select.empty() ? "select " : ", ";
            select += ExactText(quoted);
        }
    }
    if (defs.empty()) {
        // No such table: SQLite says so in its own words.
        connection.CreateResultSet("select * from " + sFullTableName + " limit 0");
        throw Exception(fmt::format("The columns of table '{}' are not in the catalogue: its values cannot be read "
                                    "exactly through the driver.",
                                    sFullTableName));
    }
    const TTextBytes bytes = TextBytes(connection);
    return std::make_unique<TSQLiteExactRows>(connection.CreateResultSet(select + " from " + sFullTableName + sOrderBy,
                                                                         nullptr, false, false, false),
                                              std::move(defs), bytes, "table '" + sFullTableName + "'");
}

std::unique_ptr<TDataSet> OpenSQLiteExactQueryRows(TKdExConnection& connection, TDBVendorOp& /*dialect*/,
                                                   const std::string& sSql, TKdExParameters* params)
{
    // The query's columns, with the declared type of each as the driver names it; the query's text goes on lines of
    // its own, for a comment at its end to end there.
    std::vector<TFieldDef> defs;
    try {
        const auto columns = connection.CreateResultSet("select * from (\n" + sSql + "\n) limit 0", params);
        for (int i = 0; i < columns->FieldCount(); ++i) {
            const TFieldDef& def = columns->Fields(i).Def();
            defs.push_back(SQLiteTableColumnDef(QueryColumnName(def.FieldName, defs), def.NativeTypeName));
        }
    } catch (const EDbError&) {
        // Not a query SQLite reads inside another: run as written, its error is SQLite's about the script's text.
        return nullptr;
    }
    if (defs.empty()) return nullptr;
    // Named by their places: the query's own names may repeat.
    std::string names, exact;
    for (size_t i = 1; i <= defs.size(); ++i) {
        const std::string name = fmt::format("c{}", i);
        names += (i == 1 ? "" : ", ") + name;
        exact += (i == 1 ? "" : ", ") + ExactText(name);
    }
    const TTextBytes bytes = TextBytes(connection);
    return std::make_unique<TSQLiteExactRows>(
        connection.CreateResultSet(fmt::format("with kdn2_rows({}) as (\n{}\n) select {} from kdn2_rows", names, sSql,
                                               exact),
                                   params, false, false, false),
        std::move(defs), bytes, "the query");
}
KDN2_GCC_RESTRICT_ON

} // namespace kdn2
