// The CSV/TSV writer and reader of the run, export and import modes.
#include "script/CsvIo.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>

#include <fmt/format.h>

#include "dbaccess/uRowTextSource.h"
#include "util/uFieldText.h"
#include "base/uSafeFileWriter.h"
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

bool IsDecimalText(std::string_view s)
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
        if (!IsDecimalText(s)) RaiseValue(text, "decimal value");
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
    auto appendNull = [&] {
        if (m_bQuotateNull) {
            out += q;
            out += m_sNullString;
            out += q;
        } else {
            out += m_sNullString;
        }
    };
    auto appendPlain = [&](std::string_view plain) {
        if (m_bQuotateAll) out += q;
        out += plain;
        if (m_bQuotateAll) out += q;
    };
    auto booleanText = [&](bool b) -> std::string_view {
        return m_BooleanStyle == bsTF ? (b ? "T" : "F") : (b ? "True" : "False");
    };
    // Numbers, dates and the like are formatted by write straight into the record, the quotes around them when
    // they need none of their own.
    const bool quoteAll = m_bQuotateAll && !q.empty();
    auto appendFormatted = [&](TFieldType type, auto&& write) {
        if (quoteAll) out += q;
        const size_t start = out.size();
        write();
        if (m_bISO8601Separator && (type == ftDateTime || type == ftTimeStamp || type == ftTimeStampOffset)) {
            const size_t blank = out.find(' ', start + 8);
            if (blank != std::string::npos) out[blank] = 'T';
        }
        const std::string_view v(out.data() + start, out.size() - start);
        if (!q.empty() && (v.empty() || BreaksRecord(v, q[0], sep))) {
            // A value of another type that holds the quote, the separator or a line break (an array, a custom
            // date format) would split or shift the record: it is protected like text. So is one written as
            // nothing (SQLite's '' in a REAL column), which would read back as NULL.
            const std::string value(v);
            out.resize(quoteAll ? start - q.size() : start);
            AppendQuoted(out, value, q);
        } else if (quoteAll) {
            out += q;
        }
    };
    // Without quote marks a value must read back as one field: no separator, no double quote (which a reader takes
    // for a quote mark) and no line break.
    size_t fieldStart = out.size();
    auto checkUnquoted = [&](size_t i) {
        if (q.empty() && BreaksRecord(std::string_view(out).substr(fieldStart), '"', sep))
            throw EUnwritableValue(fmt::format("The value of column '{}' holds a separator, a double quote or a line "
                                               "break, which a file without quote marks cannot hold",
                                               fields[i]->FieldName()));
    };
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) {
            checkUnquoted(i - 1);
            out += sep;
        }
        fieldStart = out.size();
        if (texts && kinds[i] != TColumnText::None) {
            // Handed over as text: written as the typed value below would be.
            const std::string_view text = (*texts)[static_cast<size_t>(columns[i])];
            if (!text.data())
                appendNull();
            else if (kinds[i] == TColumnText::String)
                AppendQuoted(out, text, q);
            else if (kinds[i] == TColumnText::Integer)
                appendPlain(text);
            else if (kinds[i] == TColumnText::Boolean)
                appendPlain(booleanText(text == "t"));
            else
                appendFormatted(fields[i]->DataType(),
                                [&] { AppendDecimalText(out, text, *fields[i], m_bNumericScale); });
            continue;
        }
        const TField& f = *fields[i];
        if (f.IsNull()) {
            appendNull();
            continue;
        }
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
        // Text, integers and Booleans as the back ends hold them go out without a text made for them first: what
        // FieldToText would give, written where it would be.
        if (f.Def().SubDataType == 0) {
            const TVariant& value = f.Value();
            if (const auto* text = std::get_if<std::string>(&value);
                text && !m_StringTrimR && IsPlainTextFieldType(type)) {
                AppendQuoted(out, *text, q);
                continue;
            }
            std::string_view plain;
            char digits[24];
            std::string number;
            // A number in a text column (SQLite's free typing) goes out bare, as the number it is stored as: in
            // quotes it would read back as a text.
            if (const auto* d = std::get_if<double>(&value); d && IsPlainTextFieldType(type)) {
                AppendFloatText(number, *d, 15);
                plain = number;
            } else if (const auto* n = std::get_if<int64_t>(&value);
                       n && (IsIntegerFieldType(type) || IsPlainTextFieldType(type))) {
                plain = std::string_view(digits, static_cast<size_t>(
                                                     std::to_chars(digits, digits + sizeof digits, *n).ptr - digits));
            } else if (const auto* b = std::get_if<bool>(&value); b && type == ftBoolean) {
                plain = booleanText(*b);
            }
            if (!plain.empty()) {
                appendPlain(plain);
                continue;
            }
        }
        if (IsCsvTextFieldType(type)) {
            std::string v = FieldToText(f, true, m_BinaryExpressionMode, m_BinaryEncoding, m_bNumericScale,
                                        m_bUsingZeroDate, m_BooleanStyle, m_sDateFormat, m_sTimeFormat);
            if (m_StringTrimR) {
                size_t end = v.size();
                while (end > 0 && IsBlankOrControl(v[end - 1])) --end;
                if (end > 0) v.resize(end);
            }
            AppendQuoted(out, v, q);
            continue;
        }
        appendFormatted(type, [&] {
            AppendFieldText(out, f, true, m_BinaryExpressionMode, m_BinaryEncoding, m_bNumericScale, m_bUsingZeroDate,
                            m_BooleanStyle, m_sDateFormat, m_sTimeFormat);
        });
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
    // UTF-8 text goes out as it is; every other encoding converts a batch of lines at a time.
    const bool utf8 = dynamic_cast<const TUTF8Encoding*>(&enc) != nullptr;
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
        const std::string what = CharacterAt(batch, bad);
        throw Exception(fmt::format("Cannot write the {}{} of {} to '{}' in {}.",
                                    what.starts_with("byte ") ? "" : "character ", what, where, m_sFileName,
                                    enc.MessageName()));
    };
    auto flush = [&] {
        if (utf8) {
            if (const size_t bad = FirstInvalidUtf8(batch); bad != std::string::npos) refuse(bad);
            out.Write(batch);
        } else {
            size_t bad;
            const std::string bytes = enc.Encode(batch, bad);
            if (bad != std::string::npos) refuse(bad);
            out.Write(bytes);
        }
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
    const char q = m_QuotateMark == qmSingle ? '\'' : '"';
    const char sep = Separator();
    lines.clear();
    std::string raw;
    size_t recordBytes = 0;
    bool inQuotes = false;
    // The field began with a quote, which raw leaves out: the field's text then needs no shifting to lose it.
    bool lead = false;
    auto finish = [&] {
        TCsvValue value;
        const bool isNull = lead ? m_sNullString.size() == raw.size() + 1 && m_sNullString[0] == q &&
                                       m_sNullString.compare(1, std::string::npos, raw) == 0
                                 : raw == m_sNullString;
        if (isNull) {
            value.IsNull = true;
        } else if (lead && !raw.empty() && raw.back() == q) {
            value.Quoted = true;
            // In place, so that a field as large as the file is never held twice; the runs between quotes stay
            // where they are until a dropped doubling moves them.
            const size_t last = raw.size() - 1;
            size_t w = 0;
            size_t r = 0;
            while (r < last) {
                const void* at = std::memchr(raw.data() + r, q, last - r);
                const size_t run = (at ? static_cast<size_t>(static_cast<const char*>(at) - raw.data()) : last) - r;
                if (w != r) std::memmove(raw.data() + w, raw.data() + r, run);
                w += run;
                r += run;
                if (r >= last) break;
                // A quote: kept once, its doubling dropped.
                raw[w++] = q;
                r += (r + 1 < last && raw[r + 1] == q) ? 2 : 1;
            }
            raw.resize(w);
            value.Text = std::move(raw);
        } else {
            // Text after the closing quote: the field stays as read, its quotes with it.
            if (lead) raw.insert(0, 1, q);
            value.Text = std::move(raw);
        }
        lead = false;
        lines.push_back(std::move(value));
        raw.clear();
    };
    // Bytes that mean something outside quotes; inside quotes only the quote does (line breaks are kept as read).
    bool special[256] = {};
    for (unsigned char ch : {static_cast<unsigned char>(q), static_cast<unsigned char>(sep),
                             static_cast<unsigned char>('\r'), static_cast<unsigned char>('\n')})
        special[ch] = true;
    for (;;) {
        // A run of ordinary bytes is taken at once: records as long as the file cost no more per byte than short ones.
        const std::string_view chunk = reader.Buffered();
        size_t n = 0;
        if (chunk.empty()) {
            // the end of the stream: handled below
        } else if (inQuotes) {
            const void* at = std::memchr(chunk.data(), q, chunk.size());
            n = at ? static_cast<size_t>(static_cast<const char*>(at) - chunk.data()) : chunk.size();
        } else {
            while (n < chunk.size() && !special[static_cast<unsigned char>(chunk[n])]) ++n;
        }
        if (n > 0) {
            recordBytes += n;
            if (recordBytes > m_nMaxRecordBytes)
                throw ECsvRecordError(fmt::format("The record is longer than {} bytes.", m_nMaxRecordBytes));
            if (raw.size() + n > raw.capacity() && raw.size() >= kLongField) {
                // A field this long may be as long as the file: room for the rest of it at once, so the bytes are
                // copied and the memory touched once instead of at every doubling.
                const uint64_t left = reader.BytesLeftHint();
                const size_t most = m_nMaxRecordBytes - (recordBytes - n) + 1;
                raw.reserve(raw.size() + static_cast<size_t>(std::min<uint64_t>(left, most)));
                AdviseLargePages(raw.data() + raw.size(), raw.capacity() - raw.size());
            }
            raw.append(chunk.data(), n);
            reader.Skip(n);
            continue;
        }
        const int c = reader.Read();
        if (c < 0) {
            // A quote left open would otherwise take every later row into one field, and the run would end as
            // if nothing were lost.
            if (inQuotes) throw ECsvRecordError("A quoted field is not closed before the end of the file.");
            break;
        }
        if (++recordBytes > m_nMaxRecordBytes)
            throw ECsvRecordError(fmt::format("The record is longer than {} bytes.", m_nMaxRecordBytes));
        if (c == '\r') {
            const bool crlf = reader.Peek() == '\n';
            if (crlf) reader.Read();
            if (!inQuotes) break;
            raw += crlf ? "\r\n" : "\r";
            continue;
        }
        if (c == '\n') {
            if (!inQuotes) break;
            raw += '\n';
            continue;
        }
        if (inQuotes) {
            if (c == q) {
                // A doubled quote stays inside (kept doubled until the field is finished); a single one closes
                // the field's quotes.
                if (reader.Peek() == q) {
                    reader.Read();
                    ++recordBytes;
                    raw += q;
                } else {
                    // Text after the closing quote means the quotes did not pair as the writer set them (a stray
                    // quote earlier closed the field too soon, so rows would merge): the record is broken.
                    const int next = reader.Peek();
                    if (next >= 0 && next != sep && next != '\r' && next != '\n')
                        throw ECsvRecordError("A quoted field is followed by text other than a separator or a line "
                                              "end after its closing quote.");
                    inQuotes = false;
                }
            }
        } else if (c == q && raw.empty() && !lead) {
            inQuotes = true;
            lead = true;
            continue;
        } else if (c == sep) {
            finish();
            continue;
        }
        // A quote inside an unquoted field is a character of it, as common CSV readers take it.
        raw += static_cast<char>(c);
    }
    finish();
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
