// The CSV/TSV writer of the run and export modes, and the simple reader of a file into a memory data set.
#include "script/CsvIo.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "batch/uKdExBatchExecute.h"
#include "dbaccess/uRowTextSource.h"
#include "util/uFieldText.h"
#include "base/uSafeFileWriter.h"
#include "base/uTextEncoder.h"
#include "base/uTextUtils.h"
#include "util/uFloatText.h"

namespace kdn2 {

namespace {

// Text is batched to this size before it is encoded and written.
constexpr size_t kBatchBytes = 1 << 16;

void AppendQuoted(std::string& out, std::string_view value, std::string_view q)
{
    out += q;
    // A stretch at a time up to each quote, which is doubled: a text of many quotes goes out as fast as one of none.
    if (!q.empty()) {
        for (size_t quote; (quote = value.find(q[0])) != std::string_view::npos; value.remove_prefix(quote + 1)) {
            out.append(value.data(), quote + 1);
            out += q[0];
        }
    }
    out += value;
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
        // The hexadecimal digits of bytes in a binary column hold no quote, separator or line break: written in
        // place, quoted, where FieldToText would copy the bytes and their text.
        if (const auto* bytes = std::get_if<TBytes>(&value);
            bytes && m_Io.BinaryExpressionMode() == bemHex &&
            (type == ftBytes || type == ftVarBytes || type == ftBlob)) {
            m_Out += m_Q;
            AppendBytesHex(m_Out, std::span<const uint8_t>(*bytes));
            m_Out += m_Q;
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

bool TCsvIo::ReadRecord(TStreamReader& reader, TCsvRecord& lines) const
{
    TCsvRecordReader(reader, lines, m_QuotateMark == qmSingle ? '\'' : '"', Separator(), m_sNullString,
                     m_nMaxRecordBytes)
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
