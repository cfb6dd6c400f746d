// The CSV/TSV writer and reader of the run, export and import modes.
#include "script/CsvIo.h"

#include <charconv>
#include <chrono>
#include <cstdlib>

#include <fmt/format.h>

#include "util/uFieldText.h"
#include "util/uSafeFileWriter.h"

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

std::string_view TrimBoth(std::string_view s)
{
    while (!s.empty() && IsBlankOrControl(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlankOrControl(s.back())) s.remove_suffix(1);
    return s;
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
    std::string_view s = TrimBoth(text);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    int64_t v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size()) RaiseValue(text, "integer value");
    return v;
}

double ParseFloat(const std::string& text)
{
    const std::string s(TrimBoth(text));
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
    std::string_view s = TrimBoth(text);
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
        case ftString: case ftBytes: case ftVarBytes: case ftBlob: case ftMemo: case ftFmtMemo: case ftFixedChar:
        case ftWideString: case ftOraBlob: case ftOraClob: case ftFixedWideChar: case ftWideMemo:
            return true;
        default:
            return false;
    }
}

TVariant FieldValueFromText(const TFieldDef& def, const std::string& text)
{
    switch (def.DataType) {
        case ftSmallint: case ftInteger: case ftWord: case ftAutoInc: case ftLargeint: case ftShortint: case ftByte:
        case ftLongWord:
            return ParseInteger(text);
        case ftFloat: case ftCurrency: case ftSingle: case ftExtended:
            return ParseFloat(text);
        case ftBCD: case ftFMTBcd: {
            const std::string_view s = TrimBoth(text);
            if (!IsDecimalText(s)) RaiseValue(text, "decimal value");
            return TDecimalText{std::string(s)};
        }
        case ftBoolean: {
            const std::string_view s = TrimBoth(text);
            if (SameText(s, "true") || SameText(s, "t") || s == "1") return true;
            if (SameText(s, "false") || SameText(s, "f") || s == "0") return false;
            RaiseValue(text, "Boolean value");
        }
        case ftDate: case ftTime: case ftDateTime: case ftTimeStamp:
            return ParseDateTime(text, def.DataType);
        default:
            if (IsBinaryFieldType(def.DataType)) return TBytes(text.begin(), text.end());
            return text;
    }
}

std::string_view TCsvIo::Quote() const
{
    switch (m_QuotateMark) {
        case qmSingle:
            return "'";
        case qmDouble:
            return "\"";
        default:
            return {};
    }
}

char TCsvIo::Separator() const
{
    switch (m_FieldSeparater) {
        case fsTab:
            return '\t';
        case fsSemicolon:
            return ';';
        default:
            return ',';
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
        // A label is text like any other: a quote inside it is doubled, so the line reads back as written.
        AppendQuoted(out, m_UseTitle == utFieldName ? fields[i]->FieldName() : fields[i]->DisplayLabel(), Quote());
    }
}

void TCsvIo::AppendRecord(std::string& out, const std::vector<TField*>& fields) const
{
    const char sep = Separator();
    const std::string_view q = Quote();
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) out += sep;
        const TField& f = *fields[i];
        if (f.IsNull()) {
            if (m_bQuotateNull) {
                out += q;
                out += m_sNullString;
                out += q;
            } else {
                out += m_sNullString;
            }
            continue;
        }
        std::string v = FieldToText(f, true, m_BinaryExpressionMode, m_BinaryEncoding, m_bNumericScale,
                                    m_bUsingZeroDate, m_BooleanStyle, m_sDateFormat, m_sTimeFormat);
        const TFieldType type = f.DataType();
        if (m_bISO8601Separator && (type == ftDateTime || type == ftTimeStamp || type == ftTimeStampOffset)) {
            const size_t blank = v.find(' ', 8);
            if (blank != std::string::npos) v[blank] = 'T';
        }
        if (IsCsvTextFieldType(type)) {
            if (m_StringTrimR) {
                size_t end = v.size();
                while (end > 0 && IsBlankOrControl(v[end - 1])) --end;
                if (end > 0) v.resize(end);
            }
            AppendQuoted(out, v, q);
        } else if (!q.empty() && BreaksRecord(v, q[0], sep)) {
            // A value of another type that holds the quote, the separator or a line break (an array, a custom
            // date format) would split or shift the record: it is protected like text.
            AppendQuoted(out, v, q);
        } else if (m_bQuotateAll) {
            out += q;
            out += v;
            out += q;
        } else {
            out += v;
        }
    }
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

int64_t TCsvIo::OutputFile()
{
    return OutputFile(nullptr, "\r\n");
}

int64_t TCsvIo::OutputFile(const TEncoding* encoding, std::string_view sLineBreak)
{
    if (!m_DataSet) return 0;
    const TEncoding& enc = encoding ? *encoding : *GetDefaultEncoding();
    // UTF-8 text goes out as it is; every other encoding converts a batch of lines at a time.
    const bool utf8 = dynamic_cast<const TUTF8Encoding*>(&enc) != nullptr;
    TSafeFileWriter out(m_sFileName, m_bFileAppend);
    if (!out.Appending()) out.Write(enc.GetPreamble());

    std::string batch;
    auto flush = [&] {
        if (utf8)
            out.Write(batch);
        else
            out.Write(enc.GetBytes(batch));
        batch.clear();
    };

    const std::vector<TField*> fields = WrittenFields();
    if (m_UseTitle != utNone) {
        AppendTitle(batch, fields);
        batch += sLineBreak;
    }
    using Clock = std::chrono::steady_clock;
    auto lastCheck = Clock::now();
    int64_t count = 0;
    while (!m_DataSet->Eof()) {
        AppendRecord(batch, fields);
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
    const char q = m_QuotateMark == qmSingle ? '\'' : '"';
    const char sep = Separator();
    lines.clear();
    std::string raw;
    bool inQuotes = false;
    auto finish = [&] {
        TCsvValue value;
        if (raw == m_sNullString) {
            value.IsNull = true;
        } else if (!raw.empty() && raw.front() == q && raw.back() == q) {
            value.Text = raw.size() >= 2 ? Undouble(std::string_view(raw).substr(1, raw.size() - 2), q) : std::string();
        } else {
            value.Text = raw;
        }
        lines.push_back(std::move(value));
        raw.clear();
    };
    for (;;) {
        const int c = reader.Read();
        if (c < 0) {
            if (inQuotes) raw += q;
            break;
        }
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
        if (c == q) {
            inQuotes = !inQuotes;
        } else if (c == sep && !inQuotes) {
            finish();
            continue;
        }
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
            std::string_view piece = TrimBoth(pieces[i]);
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
