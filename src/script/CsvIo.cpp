// The CSV/TSV writer and reader of the run, export and import modes.
#include "script/CsvIo.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>

#include <fmt/format.h>

#include "connection/uKdExBatchExecute.h"
#include "dbaccess/uRowTextSource.h"
#include "util/uFieldText.h"
#include "base/uSafeFileWriter.h"
#include "base/uTextEncoder.h"
#include "util/uFloatText.h"

namespace kdn2 {

namespace {

// Text is batched to this size before it is encoded and written.
constexpr size_t kBatchBytes = 1 << 16;

void AppendQuoted(std::string& out, std::string_view value, std::string_view q)
{
    out += q;
    if (q.empty() || value.find(q[0]) == std::string_view::npos) {
        out += value;
    } else {
        for (char c : value) {
            out += c;
            if (c == q[0]) out += c;
        }
    }
    out += q;
}

bool BreaksRecord(std::string_view v, char q, char sep)
{
    for (char c : v)
        if (c == q || c == sep || c == '\r' || c == '\n') return true;
    return false;
}

bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= ' '; }

// A value the file cannot carry so that it reads back as itself; the writer adds the row and the file.
class EUnwritableValue : public Exception {
public:
    using Exception::Exception;
};

// The types whose export text is their value's AsString when the value is text: the text-quoting types that are
// neither binary nor formatted memos.
bool IsPlainTextFieldType(TFieldType type)
{
    switch (type) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftFixedWideChar:
    case ftMemo:
    case ftWideMemo:
    case ftOraClob: return true;
    default: return false;
    }
}

bool IsIntegerFieldType(TFieldType type)
{
    switch (type) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint:
    case ftShortint:
    case ftByte:
    case ftLongWord: return true;
    default: return false;
    }
}

std::string Undouble(std::string_view s, char q)
{
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        out += s[i];
        if (s[i] == q && i + 1 < s.size() && s[i + 1] == q) ++i;
    }
    return out;
}

[[noreturn]] void RaiseValue(const std::string& text, const char* what)
{
    throw EConvertError(fmt::format("'{}' is not a valid {}.", text, what));
}

int64_t ParseInteger(const std::string& text)
{
    std::string_view s = Trim(text);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    int64_t v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size()) RaiseValue(text, "integer value");
    return v;
}

double ParseFloat(const std::string& text)
{
    const std::string s(Trim(text));
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (s.empty() || *end != '\0') RaiseValue(text, "floating point value");
    return v;
}

bool IsPlainDecimalText(std::string_view s)
{
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) s.remove_prefix(1);
    bool digit = false, point = false;
    for (char c : s) {
        if (c >= '0' && c <= '9') {
            digit = true;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            return false;
        }
    }
    return digit;
}

// Reads [yyyy/mm/dd][ hh:nn[:ss[.fraction]]] with "/" or "-" in the date and " " or "T" before the time.
TDateTimeValue ParseDateTime(const std::string& text, TFieldType type)
{
    TDateTimeValue v;
    std::string_view s = Trim(text);
    size_t i = 0;
    auto number = [&](int maxDigits, int& out) {
        const size_t start = i;
        out = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9' && static_cast<int>(i - start) < maxDigits)
            out = out * 10 + (s[i++] - '0');
        if (i == start) RaiseValue(text, "date and time");
    };
    auto expect = [&](std::string_view chars) {
        if (i >= s.size() || chars.find(s[i]) == std::string_view::npos) RaiseValue(text, "date and time");
        ++i;
    };
    if (type != ftTime) {
        number(6, v.Year);
        expect("/-");
        number(2, v.Month);
        expect("/-");
        number(2, v.Day);
        if (i < s.size()) expect(" T");
    }
    if (i < s.size() || type == ftTime) {
        number(2, v.Hour);
        expect(":");
        number(2, v.Minute);
        if (i < s.size()) {
            expect(":");
            number(2, v.Second);
            if (i < s.size()) {
                expect(".");
                int digits = 0;
                while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
                    if (digits < 9) v.Nanosecond = v.Nanosecond * 10 + (s[i] - '0');
                    ++digits;
                    ++i;
                }
                if (digits == 0) RaiseValue(text, "date and time");
                for (; digits < 9; ++digits) v.Nanosecond *= 10;
            }
        }
    }
    if (i != s.size()) RaiseValue(text, "date and time");
    static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (type != ftTime && (v.Month < 1 || v.Month > 12 || v.Day < 1 || v.Day > kDays[v.Month - 1]))
        RaiseValue(text, "date and time");
    if (v.Hour > 24 || v.Minute > 59 || v.Second > 60) RaiseValue(text, "date and time");
    return v;
}

// Writes the fields of one record into out by the writer's settings, each value so that it reads back as itself.
class TRecordWriter {
public:
    TRecordWriter(const TCsvIo& io, std::string& out, std::string_view q, char sep)
        : m_Io(io), m_Out(out), m_Q(q), m_Sep(sep), m_bQuoteAll(io.QuotateAll() && !q.empty())
    {
    }

    // A field the row source handed over as text: written as its typed value would be.
    void AppendRowText(std::string_view text, TColumnText kind, const TField& field) const
    {
        if (!text.data())
            AppendNull();
        else if (kind == TColumnText::String)
            AppendQuoted(m_Out, text, m_Q);
        else if (kind == TColumnText::Integer)
            AppendPlain(text);
        else if (kind == TColumnText::Boolean)
            AppendPlain(BooleanText(text == "t"));
        else
            AppendFormatted(field.DataType(), [&] { AppendDecimalText(m_Out, text, field, m_Io.NumericScale()); });
    }

    // A field from its typed value.
    void AppendValue(const TField& f) const
    {
        if (f.IsNull()) {
            AppendNull();
            return;
        }
        RefuseValueOfOtherKind(f);
        if (m_Io.AnyValueInAnyColumn()) {
            RefuseValueOfAnyKind(f);
            // A text in a number, truth-value or date column goes out as it is stored, never read as the column's
            // type ("0x1A" is no 26 and "t" no truth value there).
            if (const auto* text = std::get_if<std::string>(&f.Value());
                text && IsFreeTypedParamType(TKdExBatchExecute::ParamTypeConvert(f.DataType()))) {
                AppendFormatted(f.DataType(), [&] { m_Out += *text; });
                return;
            }
            // A real of integral value is written with ".0", which keeps it from reading back as an integer where
            // the column keeps integers as they are.
            if (const auto* d = std::get_if<double>(&f.Value());
                d && f.DataType() != ftBCD && f.DataType() != ftFMTBcd && !IsPlainTextFieldType(f.DataType())) {
                AppendFormatted(f.DataType(), [&] {
                    const size_t start = m_Out.size();
                    AppendFloatText(m_Out, *d, 15);
                    if (m_Out.find_first_not_of("-0123456789", start) == std::string::npos) m_Out += ".0";
                });
                return;
            }
        }
        if (f.Def().SubDataType == 0 && AppendNative(f)) return;
        const TFieldType type = f.DataType();
        if (IsCsvTextFieldType(type)) {
            std::string v =
                FieldToText(f, true, m_Io.BinaryExpressionMode(), m_Io.BinaryEncoding(), m_Io.NumericScale(),
                            m_Io.UsingZeroDate(), m_Io.BooleanStyle(), m_Io.DateFormat(), m_Io.TimeFormat());
            if (m_Io.StringTrimR()) TrimRight(v);
            AppendQuoted(m_Out, v, m_Q);
            return;
        }
        AppendFormatted(type, [&] {
            AppendFieldText(m_Out, f, true, m_Io.BinaryExpressionMode(), m_Io.BinaryEncoding(), m_Io.NumericScale(),
                            m_Io.UsingZeroDate(), m_Io.BooleanStyle(), m_Io.DateFormat(), m_Io.TimeFormat());
        });
    }

private:
    void AppendNull() const
    {
        if (m_Io.QuotateNull()) {
            m_Out += m_Q;
            m_Out += m_Io.NullString();
            m_Out += m_Q;
        } else {
            m_Out += m_Io.NullString();
        }
    }

    void AppendPlain(std::string_view plain) const
    {
        if (m_Io.QuotateAll()) m_Out += m_Q;
        m_Out += plain;
        if (m_Io.QuotateAll()) m_Out += m_Q;
    }

    std::string_view BooleanText(bool b) const
    {
        return m_Io.BooleanStyle() == bsTF ? (b ? "T" : "F") : (b ? "True" : "False");
    }

    // Numbers, dates and the like are formatted by write straight into the record, the quotes around them when
    // they need none of their own.
    template <typename Write>
    void AppendFormatted(TFieldType type, Write&& write) const
    {
        if (m_bQuoteAll) m_Out += m_Q;
        const size_t start = m_Out.size();
        write();
        if (m_Io.ISO8601Separator() && (type == ftDateTime || type == ftTimeStamp || type == ftTimeStampOffset)) {
            const size_t blank = m_Out.find(' ', start + 8);
            if (blank != std::string::npos) m_Out[blank] = 'T';
        }
        const std::string_view v(m_Out.data() + start, m_Out.size() - start);
        if (!m_Q.empty() && (v.empty() || BreaksRecord(v, m_Q[0], m_Sep))) {
            // A value of another type that holds the quote, the separator or a line break (an array, a custom
            // date format) would split or shift the record: it is protected like text. So is one written as
            // nothing (SQLite's '' in a REAL column), which would read back as NULL.
            const std::string value(v);
            m_Out.resize(m_bQuoteAll ? start - m_Q.size() : start);
            AppendQuoted(m_Out, value, m_Q);
        } else if (m_bQuoteAll) {
            m_Out += m_Q;
        }
    }

    static void RefuseValueOfOtherKind(const TField& f)
    {
        const TFieldType type = f.DataType();
        // Bytes in a text column (SQLite keeps any value in any column) would read back as a text: the file cannot
        // tell them apart.
        if (IsPlainTextFieldType(type) && std::holds_alternative<TBytes>(f.Value()))
            throw EUnwritableValue(fmt::format("The value of column '{}' is binary in a text column, which a CSV file "
                                               "cannot tell apart from a text",
                                               f.FieldName()));
        // So would a text or a number in a binary column, written as the hexadecimal digits of its bytes.
        if ((type == ftBlob || type == ftBytes || type == ftVarBytes) && f.Def().SubDataType == 0 &&
            !std::holds_alternative<TBytes>(f.Value()))
            throw EUnwritableValue(fmt::format("The value of column '{}' is no binary value in a binary column, "
                                               "which a CSV file cannot tell apart from one",
                                               f.FieldName()));
    }

    // Where a column keeps any value, one the import would read as another: bytes outside a binary column (read
    // as a text or the column's type), and a text that reads as a value of its number, truth-value or date column.
    static void RefuseValueOfAnyKind(const TField& f)
    {
        const TFieldType type = f.DataType();
        if (std::holds_alternative<TBytes>(f.Value()) && !IsBinaryFieldType(type))
            throw EUnwritableValue(fmt::format("The value of column '{}' is binary in a column of another type, "
                                               "which a CSV file cannot tell apart from a text",
                                               f.FieldName()));
        const TFieldType param = TKdExBatchExecute::ParamTypeConvert(type);
        if (const auto* text = std::get_if<std::string>(&f.Value());
            text && IsFreeTypedParamType(param) && FreeTypedReading(param, *text) != TFreeTypedReading::Text)
            throw EUnwritableValue(fmt::format("The value of column '{}' is a text that reads as a value of the "
                                               "column's type, which a CSV file cannot tell apart from one",
                                               f.FieldName()));
    }

    // Text, integers and Booleans as the back ends hold them go out without a text made for them first: what
    // FieldToText would give, written where it would be. False when the value is of none of those.
    bool AppendNative(const TField& f) const
    {
        const TFieldType type = f.DataType();
        const TVariant& value = f.Value();
        if (const auto* text = std::get_if<std::string>(&value);
            text && !m_Io.StringTrimR() && IsPlainTextFieldType(type)) {
            AppendQuoted(m_Out, *text, m_Q);
            return true;
        }
        std::string_view plain;
        char digits[24];
        std::string number;
        // A number in a text column (SQLite's free typing) goes out bare, as the number it is stored as: in
        // quotes it would read back as a text.
        if (const auto* d = std::get_if<double>(&value); d && IsPlainTextFieldType(type)) {
            AppendFloatText(number, *d, 15);
            // A real of integral value would read back as an integer.
            if (m_Io.AnyValueInAnyColumn() && number.find_first_not_of("-0123456789") == std::string::npos)
                number += ".0";
            plain = number;
        } else if (const auto* n = std::get_if<int64_t>(&value);
                   n && (IsIntegerFieldType(type) || IsPlainTextFieldType(type))) {
            plain = std::string_view(digits, static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, *n).ptr -
                                                                 digits));
        } else if (const auto* b = std::get_if<bool>(&value); b && type == ftBoolean) {
            plain = BooleanText(*b);
        }
        if (plain.empty()) return false;
        AppendPlain(plain);
        return true;
    }

    // The trailing blanks and control characters of a text cut off, unless the text is nothing else.
    static void TrimRight(std::string& v)
    {
        size_t end = v.size();
        while (end > 0 && IsBlankOrControl(v[end - 1])) --end;
        if (end > 0) v.resize(end);
    }

    const TCsvIo& m_Io;
    std::string& m_Out;
    std::string_view m_Q;
    char m_Sep;
    bool m_bQuoteAll;
};

} // namespace

bool IsCsvTextFieldType(TFieldType type)
{
    switch (type) {
    case ftString:
    case ftBytes:
    case ftVarBytes:
    case ftBlob:
    case ftMemo:
    case ftFmtMemo:
    case ftFixedChar:
    case ftWideString:
    case ftOraBlob:
    case ftOraClob:
    case ftFixedWideChar:
    case ftWideMemo: return true;
    default: return false;
    }
}

TVariant FieldValueFromText(const TFieldDef& def, const std::string& text)
{
    if (IsIntegerFieldType(def.DataType)) return ParseInteger(text);
    switch (def.DataType) {
    case ftFloat:
    case ftCurrency:
    case ftSingle:
    case ftExtended: return ParseFloat(text);
    case ftBCD:
    case ftFMTBcd: {
        const std::string_view s = Trim(text);
        if (!IsPlainDecimalText(s)) RaiseValue(text, "decimal value");
        return TDecimalText{std::string(s)};
    }
    case ftBoolean: {
        const std::string_view s = Trim(text);
        if (SameText(s, "true") || SameText(s, "t") || s == "1") return true;
        if (SameText(s, "false") || SameText(s, "f") || s == "0") return false;
        RaiseValue(text, "Boolean value");
    }
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftTimeStamp: return ParseDateTime(text, def.DataType);
    default:
        if (IsBinaryFieldType(def.DataType)) return TBytes(text.begin(), text.end());
        return text;
    }
}

std::string_view TCsvIo::Quote() const
{
    switch (m_QuotateMark) {
    case qmSingle: return "'";
    case qmDouble: return "\"";
    default: return {};
    }
}

char TCsvIo::Separator() const
{
    switch (m_FieldSeparater) {
    case fsTab: return '\t';
    case fsSemicolon: return ';';
    default: return ',';
    }
}

std::vector<TField*> TCsvIo::WrittenFields() const
{
    std::vector<TField*> fields;
    if (!m_DataSet) return fields;
    for (int i = 0; i < m_DataSet->FieldCount(); ++i) {
        TField& f = m_DataSet->Fields(i);
        if (f.Def().Visible || m_bOutputInvisibleField) fields.push_back(&f);
    }
    return fields;
}

void TCsvIo::AppendTitle(std::string& out, const std::vector<TField*>& fields) const
{
    const char sep = Separator();
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) out += sep;
        // A label is text like any other: a quote inside it is doubled, so the line reads back as written; without
        // quote marks one that would split the line fails.
        const std::string& label = m_UseTitle == utFieldName ? fields[i]->FieldName() : fields[i]->DisplayLabel();
        if (Quote().empty() && BreaksRecord(label, '"', sep))
            throw Exception(fmt::format("Cannot write the title line to '{}': the name of column '{}' holds a "
                                        "separator, a double quote or a line break, which a file without quote "
                                        "marks cannot hold.",
                                        m_sFileName, label));
        AppendQuoted(out, label, Quote());
    }
}

std::vector<TColumnText> TCsvIo::TextColumns(TRowTextSource& source, const std::vector<TField*>& fields) const
{
    std::vector<TColumnText> kinds(fields.size(), TColumnText::None);
    if (!source.RowTexts()) return kinds;
    std::vector<bool> taken(static_cast<size_t>(m_DataSet->FieldCount()), false);
    bool any = false;
    for (int c = 0; c < m_DataSet->FieldCount(); ++c) {
        const TField& f = m_DataSet->Fields(c);
        const TColumnText kind = source.ColumnTextKind(c);
        // Only where the text is what the typed value would be written as, with this writer's settings.
        bool same = false;
        if (f.Def().SubDataType == 0) {
            switch (kind) {
            case TColumnText::String: same = !m_StringTrimR && IsPlainTextFieldType(f.DataType()); break;
            case TColumnText::Integer: same = IsIntegerFieldType(f.DataType()); break;
            case TColumnText::Boolean: same = f.DataType() == ftBoolean; break;
            case TColumnText::Decimal: same = f.DataType() == ftBCD || f.DataType() == ftFMTBcd; break;
            case TColumnText::None: break;
            }
        }
        if (!same) continue;
        for (size_t i = 0; i < fields.size(); ++i) {
            if (fields[i] != &f) continue;
            kinds[i] = kind;
            taken[static_cast<size_t>(c)] = true;
            any = true;
        }
    }
    if (any) source.TakeColumnsAsText(std::move(taken));
    return kinds;
}

void TCsvIo::AppendRecord(std::string& out, const std::vector<TField*>& fields) const
{
    AppendRecord(out, fields, nullptr, {}, {});
}

void TCsvIo::AppendRecord(std::string& out, const std::vector<TField*>& fields, const TRowTextSource* source,
                          const std::vector<TColumnText>& kinds, const std::vector<int>& columns) const
{
    const char sep = Separator();
    const std::string_view q = Quote();
    const std::vector<std::string_view>* texts = source && !kinds.empty() ? source->RowTexts() : nullptr;
    const TRecordWriter writer(*this, out, q, sep);
    // Without quote marks a value must read back as one field: no separator, no double quote (which a reader takes
    // for a quote mark) and no line break; nor as NULL: written as the NULL text (by default the empty one).
    size_t fieldStart = out.size();
    bool bNull = false;
    auto checkUnquoted = [&](size_t i) {
        if (!q.empty()) return;
        const std::string_view written = std::string_view(out).substr(fieldStart);
        if (BreaksRecord(written, '"', sep))
            throw EUnwritableValue(fmt::format("The value of column '{}' holds a separator, a double quote or a line "
                                               "break, which a file without quote marks cannot hold",
                                               fields[i]->FieldName()));
        if (!bNull && written == NullString())
            throw EUnwritableValue(fmt::format("The value of column '{}' is written as the NULL text '{}', which a "
                                               "file without quote marks cannot tell from NULL",
                                               fields[i]->FieldName(), NullString()));
    };
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) {
            checkUnquoted(i - 1);
            out += sep;
        }
        fieldStart = out.size();
        if (texts && kinds[i] != TColumnText::None) {
            const std::string_view text = (*texts)[static_cast<size_t>(columns[i])];
            bNull = !text.data();
            writer.AppendRowText(text, kinds[i], *fields[i]);
        } else {
            bNull = fields[i]->IsNull();
            writer.AppendValue(*fields[i]);
        }
    }
    if (!fields.empty()) checkUnquoted(fields.size() - 1);
}

std::string TCsvIo::TitleString() const
{
    std::string out;
    if (m_DataSet) AppendTitle(out, WrittenFields());
    return out;
}

std::string TCsvIo::RecordString() const
{
    std::string out;
    if (m_DataSet) AppendRecord(out, WrittenFields());
    return out;
}

int64_t TCsvIo::OutputFile() { return OutputFile(nullptr, "\r\n"); }

int64_t TCsvIo::OutputFile(const TEncoding* encoding, std::string_view sLineBreak)
{
    if (!m_DataSet) return 0;
    const TEncoding& enc = encoding ? *encoding : *GetDefaultEncoding();
    TTextEncoder encoder(enc, m_sFileName);
    TSafeFileWriter out(m_sFileName, m_bFileAppend);
    if (!out.Appending()) out.Write(enc.GetPreamble());

    const std::vector<TField*> fields = WrittenFields();
    std::string batch;
    // Where each line of the batch begins and its row (0: the title line), to name a character that cannot go out.
    std::vector<std::pair<size_t, int64_t>> lineStarts;
    // A "?" in place of the character, or bytes that are no text of the file's encoding, would make a file that
    // no longer reads back as the data: the character or byte at bad is named with its row and column.
    auto refuse = [&](size_t bad) {
        int64_t row = 0;
        size_t lineStart = 0;
        for (const auto& [start, r] : lineStarts)
            if (start <= bad) {
                row = r;
                lineStart = start;
            }
        std::string where = row == 0 ? std::string("the title line") : fmt::format("row {}", row);
        // The column: the separators outside quotes before the byte.
        const std::string_view q = Quote();
        const char sep = Separator();
        size_t column = 0;
        bool inQuotes = false;
        for (size_t k = lineStart; k < bad; ++k) {
            if (!q.empty() && batch[k] == q[0])
                inQuotes = !inQuotes;
            else if (!inQuotes && batch[k] == sep)
                ++column;
        }
        if (row != 0 && column < fields.size()) where += fmt::format(", column '{}'", fields[column]->FieldName());
        encoder.Refuse(batch, bad, where);
    };
    auto flush = [&] {
        size_t bad;
        encoder.TryEncodeInPlace(batch, bad);
        if (bad != std::string::npos) refuse(bad);
        out.Write(batch);
        batch.clear();
        lineStarts.clear();
    };

    if (m_UseTitle != utNone) {
        lineStarts.emplace_back(batch.size(), 0);
        AppendTitle(batch, fields);
        batch += sLineBreak;
    }
    // Columns the set hands over as text go out from that text, without a typed value per field; the set loads
    // every field again however the file ends.
    auto* source = dynamic_cast<TRowTextSource*>(m_DataSet);
    std::vector<TColumnText> kinds;
    if (source) kinds = TextColumns(*source, fields);
    if (std::ranges::none_of(kinds, [](TColumnText k) { return k != TColumnText::None; })) kinds.clear();
    std::vector<int> columns(fields.size(), -1);
    for (int c = 0; c < m_DataSet->FieldCount(); ++c)
        for (size_t i = 0; i < fields.size(); ++i)
            if (fields[i] == &m_DataSet->Fields(c)) columns[i] = c;
    struct LoadAll {
        TRowTextSource* source;
        ~LoadAll()
        {
            if (source) source->TakeColumnsAsText({});
        }
    } loadAll{kinds.empty() ? nullptr : source};

    using Clock = std::chrono::steady_clock;
    auto lastCheck = Clock::now();
    int64_t count = 0;
    while (!m_DataSet->Eof()) {
        lineStarts.emplace_back(batch.size(), count + 1);
        try {
            AppendRecord(batch, fields, source, kinds, columns);
        } catch (const EUnwritableValue& e) {
            throw Exception(fmt::format("Cannot write row {} to '{}': {}.", count + 1, m_sFileName, e.what()));
        }
        batch += sLineBreak;
        ++count;
        if (batch.size() >= kBatchBytes) flush();
        if (count % 100 == 0) {
            const auto now = Clock::now();
            if (now - lastCheck > std::chrono::milliseconds(500)) {
                bool cancel = false;
                if (m_OnIntervalCallback) m_OnIntervalCallback(*this, count, cancel);
                if (cancel) break;
                lastCheck = now;
            }
        }
        // A fetch error ends the export with that error; the writer then leaves no file behind.
        m_DataSet->Next();
    }
    if (m_OnIntervalCallback) {
        bool ignored = false;
        m_OnIntervalCallback(*this, count, ignored);
    }
    flush();
    out.Commit();
    return count;
}

namespace {
constexpr uint64_t kNullMark = uint64_t{1} << 63;
constexpr uint64_t kQuotedMark = uint64_t{1} << 62;
constexpr uint64_t kMarks = kNullMark | kQuotedMark;
// Fields longer than this take room for the rest of the file when they grow.
constexpr size_t kLongField = size_t{16} << 20;

// Asks for large pages under the room a long field is about to fill: each small page costs a fault when first
// written, which for hundreds of megabytes takes longer than copying the bytes.
void AdviseLargePages(char* from, size_t bytes)
{
    constexpr uintptr_t kLarge = uintptr_t{2} << 20;
    const auto begin = (reinterpret_cast<uintptr_t>(from) + kLarge - 1) & ~(kLarge - 1);
    const auto end = (reinterpret_cast<uintptr_t>(from) + bytes) & ~(kLarge - 1);
    // Only advice: where the system has no large pages the field is filled in small ones.
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}
// Reads one record from the stream into its fields. A quote opens a quoted stretch only at the start of a field;
// inside one only the quote means something (line breaks are kept as read).
class TRecordReader {
public:
    TRecordReader(TStreamReader& reader, TCsvRecord& fields, char q, char sep, const std::string& nullString,
                  size_t maxRecordBytes)
        : m_Reader(reader), m_Fields(fields), m_Q(q), m_Sep(sep), m_sNullString(nullString),
          m_nMaxRecordBytes(maxRecordBytes)
    {
        for (const unsigned char ch : {static_cast<unsigned char>(q), static_cast<unsigned char>(sep),
                                       static_cast<unsigned char>('\r'), static_cast<unsigned char>('\n')})
            m_Special[ch] = true;
    }

    void Read()
    {
        m_Fields.clear();
        for (;;) {
            if (TakeRun()) continue;
            const int c = m_Reader.Read();
            if (c < 0) {
                // A quote left open would otherwise take every later row into one field, and the run would end as
                // if nothing were lost.
                if (m_bInQuotes) throw ECsvRecordError("A quoted field is not closed before the end of the file.");
                break;
            }
            Count(1);
            if (!TakeByte(c)) break;
        }
        FinishField();
    }

private:
    // Bytes of the record so far; raises past the limit.
    void Count(size_t n)
    {
        m_nRecordBytes += n;
        if (m_nRecordBytes > m_nMaxRecordBytes)
            throw ECsvRecordError(fmt::format("The record is longer than {} bytes.", m_nMaxRecordBytes));
    }

    // A run of ordinary bytes is taken at once: records as long as the file cost no more per byte than short ones.
    // False when the next byte means something (or the buffer is empty).
    bool TakeRun()
    {
        const std::string_view chunk = m_Reader.Buffered();
        size_t n = 0;
        if (chunk.empty()) return false;
        if (m_bInQuotes) {
            const void* at = std::memchr(chunk.data(), m_Q, chunk.size());
            n = at ? static_cast<size_t>(static_cast<const char*>(at) - chunk.data()) : chunk.size();
        } else {
            while (n < chunk.size() && !m_Special[static_cast<unsigned char>(chunk[n])]) ++n;
        }
        if (n == 0) return false;
        Count(n);
        if (m_sRaw.size() + n > m_sRaw.capacity() && m_sRaw.size() >= kLongField) {
            // A field this long may be as long as the file: room for the rest of it at once, so the bytes are
            // copied and the memory touched once instead of at every doubling.
            const uint64_t left = m_Reader.BytesLeftHint();
            const size_t most = m_nMaxRecordBytes - (m_nRecordBytes - n) + 1;
            m_sRaw.reserve(m_sRaw.size() + static_cast<size_t>(std::min<uint64_t>(left, most)));
            AdviseLargePages(m_sRaw.data() + m_sRaw.size(), m_sRaw.capacity() - m_sRaw.size());
        }
        m_sRaw.append(chunk.data(), n);
        m_Reader.Skip(n);
        return true;
    }

    // One byte that may mean something; false when it ends the record.
    bool TakeByte(int c)
    {
        if (c == '\r' || c == '\n') return TakeLineBreak(c);
        if (m_bInQuotes) {
            if (c == m_Q) TakeQuoteInQuotes();
        } else if (c == m_Q && m_sRaw.empty() && !m_bLead) {
            m_bInQuotes = true;
            m_bLead = true;
            return true;
        } else if (c == m_Sep) {
            FinishField();
            return true;
        }
        // A quote inside an unquoted field is a character of it, as common CSV readers take it.
        m_sRaw += static_cast<char>(c);
        return true;
    }

    // A line break ends the record outside quotes; inside them it is part of the field, CR LF kept as one.
    bool TakeLineBreak(int c)
    {
        if (c == '\r') {
            const bool crlf = m_Reader.Peek() == '\n';
            if (crlf) m_Reader.Read();
            if (!m_bInQuotes) return false;
            m_sRaw += crlf ? "\r\n" : "\r";
            return true;
        }
        if (!m_bInQuotes) return false;
        m_sRaw += '\n';
        return true;
    }

    // A quote inside a quoted stretch: a doubled one stays inside (kept doubled until the field is finished, the
    // caller adding its second); a single one closes the stretch and is kept for FinishField to see.
    void TakeQuoteInQuotes()
    {
        if (m_Reader.Peek() == m_Q) {
            m_Reader.Read();
            ++m_nRecordBytes;
            m_sRaw += m_Q;
            return;
        }
        // Text after the closing quote means the quotes did not pair as the writer set them (a stray quote
        // earlier closed the field too soon, so rows would merge): the record is broken.
        const int next = m_Reader.Peek();
        if (next >= 0 && next != m_Sep && next != '\r' && next != '\n')
            throw ECsvRecordError("A quoted field is followed by text other than a separator or a line end after its "
                                  "closing quote.");
        m_bInQuotes = false;
    }

    // The field read so far goes to the record: the NULL text as NULL, a quoted field without its quotes.
    void FinishField()
    {
        TCsvValue value;
        if (IsNullText()) {
            value.IsNull = true;
        } else if (m_bLead && !m_sRaw.empty() && m_sRaw.back() == m_Q) {
            value.Quoted = true;
            UndoQuoteDoubling();
            value.Text = std::move(m_sRaw);
        } else {
            // Text after the closing quote: the field stays as read, its quotes with it.
            if (m_bLead) m_sRaw.insert(0, 1, m_Q);
            value.Text = std::move(m_sRaw);
        }
        m_bLead = false;
        m_Fields.push_back(std::move(value));
        m_sRaw.clear();
    }

    // The field as written equals the NULL text (its opening quote included when it had one).
    bool IsNullText() const
    {
        if (!m_bLead) return m_sRaw == m_sNullString;
        return m_sNullString.size() == m_sRaw.size() + 1 && m_sNullString[0] == m_Q &&
               m_sNullString.compare(1, std::string::npos, m_sRaw) == 0;
    }

    // Drops the closing quote and the second of every doubled quote. In place, so that a field as large as the file
    // is never held twice; the runs between quotes stay where they are until a dropped doubling moves them.
    void UndoQuoteDoubling()
    {
        const size_t last = m_sRaw.size() - 1;
        size_t w = 0;
        size_t r = 0;
        while (r < last) {
            const void* at = std::memchr(m_sRaw.data() + r, m_Q, last - r);
            const size_t run = (at ? static_cast<size_t>(static_cast<const char*>(at) - m_sRaw.data()) : last) - r;
            if (w != r) std::memmove(m_sRaw.data() + w, m_sRaw.data() + r, run);
            w += run;
            r += run;
            if (r >= last) break;
            // A quote: kept once, its doubling dropped.
            m_sRaw[w++] = m_Q;
            r += (r + 1 < last && m_sRaw[r + 1] == m_Q) ? 2 : 1;
        }
        m_sRaw.resize(w);
    }

    TStreamReader& m_Reader;
    TCsvRecord& m_Fields;
    const char m_Q;
    const char m_Sep;
    const std::string& m_sNullString;
    const size_t m_nMaxRecordBytes;
    // Bytes that mean something outside quotes.
    bool m_Special[256] = {};
    std::string m_sRaw;
    size_t m_nRecordBytes = 0;
    bool m_bInQuotes = false;
    // The field began with a quote, which m_sRaw leaves out: the field's text then needs no shifting to lose it.
    bool m_bLead = false;
};
} // namespace

void TCsvRecordList::Add(const TCsvRecord& record)
{
    m_Firsts.push_back(m_Ends.size());
    for (const TCsvValue& field : record) {
        m_sText += field.Text;
        m_Ends.push_back(m_sText.size() | (field.IsNull ? kNullMark : 0) | (field.Quoted ? kQuotedMark : 0));
    }
}

void TCsvRecordList::Get(size_t i, TCsvRecord& record) const
{
    const size_t first = m_Firsts[i];
    const size_t last = i + 1 < m_Firsts.size() ? m_Firsts[i + 1] : m_Ends.size();
    record.resize(last - first);
    size_t from = first == 0 ? 0 : static_cast<size_t>(m_Ends[first - 1] & ~kMarks);
    for (size_t k = first; k < last; ++k) {
        const auto end = static_cast<size_t>(m_Ends[k] & ~kMarks);
        TCsvValue& field = record[k - first];
        field.Text.assign(m_sText, from, end - from);
        field.IsNull = (m_Ends[k] & kNullMark) != 0;
        field.Quoted = (m_Ends[k] & kQuotedMark) != 0;
        from = end;
    }
}

void TCsvRecordList::Clear()
{
    m_sText.clear();
    m_Ends.clear();
    m_Firsts.clear();
}

void TCsvRecordList::EraseFront(size_t n)
{
    TCsvRecordList rest;
    TCsvRecord record;
    for (size_t i = n; i < Size(); ++i) {
        Get(i, record);
        rest.Add(record);
    }
    *this = std::move(rest);
}

bool TCsvIo::ReadRecord(TStreamReader& reader, TCsvRecord& lines) const
{
    TRecordReader(reader, lines, m_QuotateMark == qmSingle ? '\'' : '"', Separator(), m_sNullString, m_nMaxRecordBytes)
        .Read();
    return true;
}

bool TCsvIo::ReadTitle(TCsvRecord& lines, const TEncoding* encoding) const
{
    TStreamReader reader(m_sFileName, encoding, encoding == nullptr);
    return ReadRecord(reader, lines);
}

int TCsvIo::QuoteCount(std::string_view sLine) const
{
    const std::string_view q = Quote();
    if (q.empty()) return 0;
    int n = 0;
    for (char c : sLine)
        if (c == q[0]) ++n;
    return n;
}

int64_t TCsvIo::InputFile()
{
    if (!m_DataSet) return 0;
    auto* target = dynamic_cast<TMemoryDataSet*>(m_DataSet);
    if (!target) throw Exception("The data set cannot take new records.");
    TStreamReader reader(m_sFileName, GetDefaultEncoding(), false, 4096);
    const char sep = Separator();
    std::string line;
    if (m_UseTitle != utNone) reader.ReadLine(line);
    int64_t count = 0;
    while (reader.ReadLine(line)) {
        std::string record = line;
        while (QuoteCount(record) % 2 != 0) {
            if (!reader.ReadLine(line) || line.empty()) break;
            record += "\r\n";
            record += line;
        }
        if (record.empty()) break;

        // Either quote opens a quoted stretch; only the same one closes it.
        std::vector<std::string_view> pieces;
        size_t start = 0;
        char open = 0;
        for (size_t i = 0; i < record.size(); ++i) {
            const char c = record[i];
            if (open) {
                if (c == open) open = 0;
            } else if (c == '"' || c == '\'') {
                open = c;
            } else if (c == sep) {
                pieces.emplace_back(record.data() + start, i - start);
                start = i + 1;
            }
        }
        pieces.emplace_back(record.data() + start, record.size() - start);

        std::vector<TVariant> row(static_cast<size_t>(target->FieldCount()), TVariant{TNull{}});
        for (size_t i = 0; i < pieces.size() && i < row.size(); ++i) {
            std::string_view piece = Trim(pieces[i]);
            if (piece.empty()) continue;
            std::string text;
            if (piece.size() >= 2 && (piece.front() == '"' || piece.front() == '\'') && piece.back() == piece.front())
                text = Undouble(piece.substr(1, piece.size() - 2), piece.front());
            else
                text = std::string(piece);
            row[i] = FieldValueFromText(target->Fields(static_cast<int>(i)).Def(), text);
        }
        target->AppendRow(std::move(row));
        ++count;
    }
    return count;
}

} // namespace kdn2
