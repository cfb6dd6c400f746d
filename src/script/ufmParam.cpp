// The process-wide parameter table: named values that ":name" references in statements are bound to.
#include "script/ufmParam.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "base/uOption.h"
#include "batch/uKdExBatchExecute.h"
#include "connection/uKdExParams.h"
#include "script/uSqlExecSupport.h"
#include "sqltext/uSqlSupport.h"

namespace kdn2 {

namespace {

// The NULL column of the grid holds one of these two texts; a row counts as null only when the
// cell is exactly "1", and as not null in GetParamValue and GetParamText only when it is exactly
// "0".
const std::string kNullFlag = "1";
const std::string kNotNullFlag = "0";

// Undoes a change when the scope ends, also when it ends by an exception.
template <class F>
class TFinally {
public:
    // Runs the callable once, from the destructor, so a grid state changed just before its
    // construction is put back on every way out of the scope.
    explicit TFinally(F f) : m_F(std::move(f)) {}
    ~TFinally() { m_F(); }
    TFinally(const TFinally&) = delete;
    TFinally& operator=(const TFinally&) = delete;

private:
    F m_F;
};

// A decimal number in the fixed regional format ("." decimal separator, optional exponent), surrounding blanks
// allowed; nullopt when the text is anything else.
std::optional<double> ReadFloat(std::string_view text)
{
    // std::from_chars takes no leading '+', so one is dropped here; a second one, as in "++1", is
    // refused by the next test.
    std::string_view s = Trim(text);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty() || s.front() == '+') return std::nullopt;
    double value = 0;
    // The general format also reads "inf" and "nan", which the isfinite test below turns into
    // nullopt; a trailing byte such as "1.5x" leaves end short of the text and fails too.
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
    if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

bool IsDigits(std::string_view s)
{
    if (s.empty()) return false;
    for (const char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Precondition: month is 1 to 12, which ReadDate checks before calling. Gregorian leap rule: 2000
// gives February 29 days, 1900 gives 28.
int DaysInMonth(int year, int month)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

// "yyyy/mm/dd" (the fixed regional date format; "-" is read as well).
bool ReadDate(std::string_view s, TDateTimeValue& v)
{
    // Both separators must be the same byte: "2024/01/05" and "2024-01-05" are read, "2024/01-05"
    // is not.
    const std::size_t a = s.find_first_of("/-");
    if (a == std::string_view::npos) return false;
    const std::size_t b = s.find(s[a], a + 1);
    if (b == std::string_view::npos) return false;
    const std::string_view y = s.substr(0, a), m = s.substr(a + 1, b - a - 1), d = s.substr(b + 1);
    // The length limits keep std::stoi within int and cut off texts such as "12345/1/1" before any
    // conversion.
    if (!IsDigits(y) || y.size() > 4 || !IsDigits(m) || m.size() > 2 || !IsDigits(d) || d.size() > 2) return false;
    v.Year = std::stoi(std::string(y));
    v.Month = std::stoi(std::string(m));
    v.Day = std::stoi(std::string(d));
    // The month range is checked before DaysInMonth indexes its table; year 0 is refused.
    return v.Year >= 1 && v.Month >= 1 && v.Month <= 12 && v.Day >= 1 && v.Day <= DaysInMonth(v.Year, v.Month);
}

// "hh:nn[:ss[.zzz]]" (the fixed regional time format).
bool ReadTime(std::string_view s, TDateTimeValue& v)
{
    std::string_view parts[3];
    int count = 0;
    for (std::size_t start = 0;;) {
        // A fourth colon-separated part ends the loop here, so "1:2:3:4" is refused.
        if (count == 3) return false;
        const std::size_t colon = s.find(':', start);
        parts[count++] = s.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    if (count < 2) return false;
    std::string_view fraction;
    if (count == 3) {
        const std::size_t dot = parts[2].find('.');
        if (dot != std::string_view::npos) {
            fraction = parts[2].substr(dot + 1);
            parts[2] = parts[2].substr(0, dot);
            // At most nine fraction digits, the count that fits in nanoseconds.
            if (!IsDigits(fraction) || fraction.size() > 9) return false;
        }
    }
    for (int i = 0; i < count; ++i)
        if (!IsDigits(parts[i]) || parts[i].size() > 2) return false;
    v.Hour = std::stoi(std::string(parts[0]));
    v.Minute = std::stoi(std::string(parts[1]));
    v.Second = count == 3 ? std::stoi(std::string(parts[2])) : 0;
    v.Nanosecond = 0;
    // The fraction is padded to nine digits: ".5" gives "500000000", 500000000 ns, and ".123"
    // gives 123000000.
    if (!fraction.empty()) v.Nanosecond = std::stoi((std::string(fraction) + "000000000").substr(0, 9));
    return v.Hour < 24 && v.Minute < 60 && v.Second < 60;
}

// A currency amount as its exact digits, four decimals at most: a double would hold 12345678901234.5678 as
// ...5680 and the largest amount as ...477.6.
TDecimalText ReadCurrencyParam(const std::string& name, const std::string& text)
{
    int64_t amount = 0;
    switch (ReadCurrencyText(text, amount)) {
    case TCurrencyRead::Read: return TDecimalText{CurrencyToText(amount)};
    case TCurrencyRead::OutOfRange:
        throw EConvertError(fmt::format("The value '{}' of parameter {} is beyond the range of a currency amount "
                                        "(-922337203685477.5808 to 922337203685477.5807).",
                                        text, name));
    case TCurrencyRead::NotANumber: break;
    }
    throw EConvertError(fmt::format("'{}' is not a valid floating point value", text));
}

// Turns a grid cell's text into the value of its row's type; ftString and ftBCD keep the text as
// written, and any type outside the switch gives an empty string.
TVariant ReadParamValue(TFieldType type, const std::string& name, const std::string& text)
{
    switch (type) {
    case ftString:
    case ftBCD: return text;
    case ftSmallint:
    case ftInteger:
    case ftWord: return static_cast<int64_t>(StrToInt(Trim(text)));
    case ftBoolean: {
        const std::string_view t = Trim(text);
        // A number decides first: "0" and "0.0" give false, "2" and "-1" give true; otherwise only
        // "True" or "False", in any letter case, are read.
        if (const auto number = ReadFloat(t)) return *number != 0;
        if (SameText(t, "True")) return true;
        if (SameText(t, "False")) return false;
        throw EConvertError(fmt::format("'{}' is not a valid boolean value", text));
    }
    case ftFloat: {
        const auto number = ReadFloat(text);
        if (!number) throw EConvertError(fmt::format("'{}' is not a valid floating point value", text));
        return *number;
    }
    case ftCurrency: return ReadCurrencyParam(name, text);
    case ftDate: {
        TDateTimeValue v;
        if (!ReadDate(Trim(text), v)) throw EConvertError(fmt::format("'{}' is not a valid date", text));
        return v;
    }
    case ftTime: {
        TDateTimeValue v;
        if (!ReadTime(Trim(text), v)) throw EConvertError(fmt::format("'{}' is not a valid time", text));
        return v;
    }
    case ftDateTime: {
        const std::string_view t = Trim(text);
        // A date and a time are split at the first blank or "T": "2024/01/05 10:30" and
        // "2024/01/05T10:30" are both read, and a date alone leaves the time fields as
        // TDateTimeValue's construction sets them.
        const std::size_t gap = t.find_first_of(" T");
        TDateTimeValue v;
        const bool ok = gap == std::string_view::npos
                            ? ReadDate(t, v)
                            : ReadDate(t.substr(0, gap), v) && ReadTime(Trim(t.substr(gap + 1)), v);
        if (!ok) throw EConvertError(fmt::format("'{}' is not a valid date and time", text));
        return v;
    }
    default: return std::string();
    }
}

[[noreturn]] void RaiseNullToText()
{
    // The message matches the one a null variant gives when converted to a string, so callers see
    // the same error text either way.
    throw EConvertError("Could not convert variant of type (Null) into type (UnicodeString)");
}

} // namespace

// ---- escapes of the clipboard text

std::string EscapeParamText(std::string_view s)
{
    // Tab becomes \t and backslash \\; a carriage return becomes \n and a line feed is dropped, so
    // a CRLF pair turns into one \n and a bare LF vanishes.
    std::string out;
    out.reserve(s.size());
    for (const char c : s) {
        switch (c) {
        case '\t': out += "\\t"; break;
        case '\r': out += "\\n"; break;
        case '\\': out += "\\\\"; break;
        case '\n': break;
        default: out += c; break;
        }
    }
    return out;
}

std::string UnescapeParamText(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // A backslash as the last byte has nothing to escape and is kept as it stands.
        if (s[i] != '\\' || i + 1 >= s.size()) {
            out += s[i];
            continue;
        }
        // \n gives CRLF, the line end that EscapeParamText folded; any other escaped byte, "\\"
        // included, yields one backslash.
        switch (s[++i]) {
        case 'n': out += "\r\n"; break;
        case 't': out += '\t'; break;
        default: out += '\\'; break;
        }
    }
    return out;
}

// ---- TfrmParam

TfrmParam::TfrmParam() : m_Grid(5, 2)
{
    // Five columns: the row marker, then name, type, null flag and value, the kCol constants
    // naming the last four; data rows start at row 1, under the titles.
    m_Grid.SetColTitles({" ", "パラメータ名", "データ型", "NULL", "値"});
    m_cbDataType.Items = DataTypeNames();
    m_Grid.Ctrls().Add(kColName, -1, &m_edName, "");
    m_Grid.Ctrls().Add(kColType, -1, &m_cbDataType, DataTypeNames().front());
    m_Grid.Ctrls().Add(kColNull, -1, &m_ckNull, kNotNullFlag);
    m_Grid.Ctrls().Add(kColValue, -1, &m_edValue, "");
    // The in-place editors are hidden while the first data row gets its defaults, the first type
    // and "not null", and shown again afterwards.
    m_Grid.SetShowControls(false);
    m_Grid.SetCells(kColType, 1, DataTypeNames().front());
    m_Grid.SetCells(kColNull, 1, kNotNullFlag);
    m_Grid.SetShowControls(true);
}

TfrmParam& TfrmParam::GetInstance()
{
    // One table per process, built on the first call; later callers share its rows.
    static TfrmParam instance;
    return instance;
}

const TStringList& TfrmParam::DataTypeNames()
{
    // Order matters: GetParamType maps position i to field type i + 1 and SetParameter maps type t
    // back to position t - 1.
    static const TStringList names = {"文字列", "16bit 整数",       "32bit 整数",  "16bit 符号なし整数",
                                      "論理型", "浮動小数点数値型", "金額型",      "2 進化 10 進数型",
                                      "日付型", "時刻型",           "日付／時刻型"};
    return names;
}

// Parameter i lives in grid row i + 1; names compare without regard to letter case and the first
// match wins.
int TfrmParam::SearchParam(std::string_view sParamName) const
{
    for (int i = 0; i < ParamCount(); ++i)
        if (SameText(m_Grid.Cells(kColName, i + 1), sParamName)) return i;
    return -1;
}

std::string TfrmParam::GetParamName(int nIdx) const
{
    return nIdx >= 0 && nIdx < ParamCount() ? m_Grid.Cells(kColName, nIdx + 1) : std::string();
}

TFieldType TfrmParam::GetParamType(int nIdx) const
{
    if (nIdx < 0 || nIdx >= ParamCount()) return ftUnknown;
    const TStringList& names = DataTypeNames();
    // A type cell holding text not in the list gives ftUnknown.
    const int pos = IndexOfText(names, m_Grid.Cells(kColType, nIdx + 1), true);
    return pos < 0 ? ftUnknown : static_cast<TFieldType>(pos + 1);
}

bool TfrmParam::IsParamNull(int nIdx) const
{
    return nIdx >= 0 && nIdx < ParamCount() && m_Grid.Cells(kColNull, nIdx + 1) == kNullFlag;
}

TVariant TfrmParam::GetParamValue(int nIdx) const
{
    if (nIdx < 0 || nIdx >= ParamCount()) return std::string();
    // Any flag other than exactly "0", an empty cell included, gives TNull without reading the
    // value text.
    if (m_Grid.Cells(kColNull, nIdx + 1) != kNotNullFlag) return TNull{};
    return ReadParamValue(GetParamType(nIdx), GetParamName(nIdx), m_Grid.Cells(kColValue, nIdx + 1));
}

std::string TfrmParam::GetParamText(int nIdx) const
{
    if (nIdx < 0 || nIdx >= ParamCount()) return {};
    if (m_Grid.Cells(kColNull, nIdx + 1) != kNotNullFlag) RaiseNullToText();
    return m_Grid.Cells(kColValue, nIdx + 1);
}

TVariant TfrmParam::GetParamValue(std::string_view sName) const
{
    const int nIdx = SearchParam(sName);
    if (nIdx < 0) throw Exception(fmt::format("パラメータ({})が見つかりません。", sName));
    return GetParamValue(nIdx);
}

std::string TfrmParam::GetParamText(std::string_view sName) const
{
    const int nIdx = SearchParam(sName);
    if (nIdx < 0) throw Exception(fmt::format("パラメータ({})が見つかりません。", sName));
    return GetParamText(nIdx);
}

// Stores a parameter by name: the row with that name, compared ignoring case, or else the first
// row with an empty name, or else a new row at the end.
void TfrmParam::SetParameter(const std::string& sName, const std::string& sValue, bool bNull, TFieldType ftType)
{
    const TStringList& names = DataTypeNames();
    // ftType must be a position in DataTypeNames counted from 1; anything outside raises the
    // list-index message with the zero-based index.
    if (ftType < ftString || static_cast<std::size_t>(ftType) > names.size())
        throw Exception(fmt::format("List index out of bounds ({})", static_cast<int>(ftType) - 1));
    // The shown editor holds the current cell's text: store it first, and show it again over the new contents.
    m_Grid.ControlHide();
    TFinally showAgain([this] { m_Grid.ControlShow(); });
    int row = 1;
    while (row < m_Grid.RowCount() && !SameText(m_Grid.Cells(kColName, row), sName) &&
           !m_Grid.Cells(kColName, row).empty())
        ++row;
    // No matching or empty row: one row is appended for the new parameter. With rows "a" and "" a
    // new "b" takes the empty second row instead.
    if (row == m_Grid.RowCount()) m_Grid.SetRowCount(row + 1);
    m_Grid.SetCells(kColName, row, sName);
    m_Grid.SetCells(kColType, row, names[static_cast<std::size_t>(ftType) - 1]);
    m_Grid.SetCells(kColNull, row, bNull ? kNullFlag : kNotNullFlag);
    m_Grid.SetCells(kColValue, row, sValue);
}

void TfrmParam::TrimGrid()
{
    // Runs backwards so a deleted row does not shift the ones still to check, and starts one short
    // of the end so the last row, the blank entry row, stays even when empty.
    for (int nIdx = ParamCount() - 2; nIdx >= 0; --nIdx)
        if (m_Grid.Cells(kColName, nIdx + 1).empty()) m_Grid.DeleteRow(nIdx + 1);
}

void TfrmParam::ExportToStrings(TStringList& ssLines) const
{
    // Each line after the title is name, type, "NULL" or nothing, and value, tab-separated; name
    // and value are escaped so tabs and line ends inside them do not break the line, while the
    // type is written as it is.
    ssLines.emplace_back(kClipboardTitle);
    for (int row = 1; row < m_Grid.RowCount(); ++row)
        ssLines.push_back(EscapeParamText(m_Grid.Cells(kColName, row)) + '\t' + m_Grid.Cells(kColType, row) + '\t' +
                          (m_Grid.Cells(kColNull, row) == kNullFlag ? "NULL" : "") + '\t' +
                          EscapeParamText(m_Grid.Cells(kColValue, row)));
}

void TfrmParam::ImportFromStrings(const TStringList& ssLines)
{
    // Only text starting with the exact title line is taken; anything else raises before the grid
    // is touched.
    if (ssLines.empty() || ssLines.front() != kClipboardTitle)
        throw Exception(
            "クリップボードの内容が正しくありません。1行目は「Name\tType\tNull\tValue」である必要があります。");
    m_Grid.SetShowControls(false);
    TFinally showAgain([this] { m_Grid.SetShowControls(true); });
    // Row i takes line i, the title line matching the grid's title row.
    m_Grid.SetRowCount(static_cast<int>(ssLines.size()));
    for (std::size_t i = 1; i < ssLines.size(); ++i) {
        const std::string_view line = ssLines[i];
        const std::size_t t1 = line.find('\t');
        const std::size_t t2 = t1 == std::string_view::npos ? t1 : line.find('\t', t1 + 1);
        const std::size_t t3 = t2 == std::string_view::npos ? t2 : line.find('\t', t2 + 1);
        // A line with fewer than three tabs writes nothing to its row.
        if (t3 == std::string_view::npos) continue;
        const int row = static_cast<int>(i);
        m_Grid.SetCells(kColName, row, UnescapeParamText(line.substr(0, t1)));
        m_Grid.SetCells(kColType, row, std::string(line.substr(t1 + 1, t2 - t1 - 1)));
        // Any letter case of "Null" marks the row null; the value is everything after the third
        // tab.
        m_Grid.SetCells(kColNull, row, SameText(line.substr(t2 + 1, t3 - t2 - 1), "Null") ? kNullFlag : kNotNullFlag);
        m_Grid.SetCells(kColValue, row, UnescapeParamText(line.substr(t3 + 1)));
    }
}

TStringList TfrmParam::ClipboardLines() const
{
    TStringList lines;
    ExportToStrings(lines);
    return lines;
}

void TfrmParam::FormCreate() { btClearClick(); }

void TfrmParam::btClearClick()
{
    m_Grid.SetShowControls(false);
    TFinally showAgain([this] { m_Grid.SetShowControls(true); });
    // Two rows: the titles and one blank entry row with the first type and not null.
    m_Grid.SetRowCount(2);
    m_Grid.SetCells(kColName, 1, "");
    m_Grid.SetCells(kColType, 1, DataTypeNames().front());
    m_Grid.SetCells(kColNull, 1, kNotNullFlag);
    m_Grid.SetCells(kColValue, 1, "");
}

void TfrmParam::btClearOneClick()
{
    // With one parameter or none, clearing keeps the blank entry row instead of deleting the last
    // row.
    if (ParamCount() <= 1) {
        btClearClick();
        return;
    }
    // DeleteRow keeps the current row number, or moves it to the last row past the end.
    m_Grid.DeleteRow(m_Grid.Row());
}

std::string TfrmParam::btCopyAllClick() const
{
    std::string text;
    // Every line, the last one included, ends with CRLF.
    for (const std::string& line : ClipboardLines()) text += line + "\r\n";
    return text;
}

std::string TfrmParam::btCutAllClick()
{
    std::string text = btCopyAllClick();
    btClearClick();
    return text;
}

void TfrmParam::btPasteAllClick(std::string_view sClipboardText) { ImportFromStrings(SplitLines(sClipboardText)); }

void TfrmParam::btSortClick(bool bAscending)
{
    // The title is taken out before sorting and put back in front, since ImportFromStrings demands
    // it first.
    TStringList lines = ClipboardLines();
    const std::string title = lines.front();
    lines.erase(lines.begin());
    // UTF-8 byte order is code-point order: upper-case ASCII before lower-case, the escaped name deciding first.
    std::sort(lines.begin(), lines.end());
    if (!bAscending) std::reverse(lines.begin(), lines.end());
    lines.insert(lines.begin(), title);
    ImportFromStrings(lines);
}

void TfrmParam::ckIsNullClick(bool bChecked)
{
    // Checking NULL empties the value of the current data row; the title row is left alone.
    if (bChecked && m_Grid.Row() >= 1 && m_Grid.Row() < m_Grid.RowCount()) m_Grid.SetCells(kColValue, m_Grid.Row(), "");
}

void TfrmParam::gridParamsKeyDown(TGridKey Key)
{
    // Moving between rows drops rows whose name is empty; Escape marks the form as no longer
    // shown.
    if (Key == TGridKey::Up || Key == TGridKey::Down)
        TrimGrid();
    else if (Key == TGridKey::Escape)
        m_bShown = false;
    const int last = m_Grid.RowCount() - 1;
    // A newly added last row gets the first type name, so it never lacks a type.
    if (last >= 1 && m_Grid.Cells(kColType, last).empty()) m_Grid.SetCells(kColType, last, DataTypeNames().front());
}

void TfrmParam::gridParamsSetEditText(int ACol, int ARow, const std::string& Value)
{
    if (ARow < 1 || ARow >= m_Grid.RowCount()) return;
    // Keeps the null flag and the value apart: setting null empties the value, and typing a value
    // clears the null flag.
    if (ACol == kColNull && Value == kNullFlag)
        m_Grid.SetCells(kColValue, ARow, "");
    else if (ACol == kColValue && !Value.empty())
        m_Grid.SetCells(kColNull, ARow, kNotNullFlag);
}

bool TfrmParam::UpdatePickerButton() const
{
    if (m_Grid.Col() != kColValue) return false;
    // Row() - 1 turns the grid row into a parameter index; on the title row that is -1, giving
    // ftUnknown and no picker.
    const TFieldType type = GetParamType(m_Grid.Row() - 1);
    return type == ftDate || type == ftTime || type == ftDateTime;
}

namespace {

TSqlReading ReadingOf(bool bBackSlashEscape, bool dollarQuotes)
{
    // Only the two flags are set; every other field keeps TSqlReading's default construction.
    TSqlReading reading;
    reading.BackslashEscapes = bBackSlashEscape;
    reading.DollarQuotes = dollarQuotes;
    return reading;
}

// True for a byte that begins a parameter's name after a colon; any other follower (":=", "a[1:]", "x : y") makes
// the colon an operator of the statement.
bool StartsParamName(char c, const TSqlReading& reading)
{
    const auto b = static_cast<unsigned char>(c);
    // "#" begins a name only where the dialect does not use it to start comments; bytes of 0x80
    // and above let UTF-8 names through, while a digit never starts one.
    if (c == '#') return !reading.HashComments;
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '$' || b >= 0x80;
}

} // namespace

void TfrmParam::RewriteParams(std::string& sSql, bool bBackSlashEscape, TSourcePositionMap* positions,
                              bool dollarQuotes, const TParamBinder& bind)
{
    RewriteParams(sSql, ReadingOf(bBackSlashEscape, dollarQuotes), positions, bind);
}

// Replaces each ":name" outside quotes and comments with ":pN", N counting references from 0, and
// calls bind with the parameter's index and N; a name used twice, as in ":a ... :a", gives ":p0"
// and ":p1".
void TfrmParam::RewriteParams(std::string& sSql, const TSqlReading& reading, TSourcePositionMap* positions,
                              const TParamBinder& bind)
{
    const std::string_view s = sSql;
    const TTextPos len = TextLength(s);
    std::string out;
    out.reserve(s.size() + s.size() / 8);
    if (positions != nullptr) {
        positions->clear();
        positions->reserve(s.size() + s.size() / 8 + 1);
        // Entry 0 is padding, so positions[k] is the 1-based source position of output byte k.
        positions->push_back(-1);
    }
    // Appends text that stands for source positions from..from + size - 1.
    auto write = [&](std::string_view text, TTextPos from) {
        out.append(text);
        if (positions != nullptr)
            for (std::size_t k = 0; k < text.size(); ++k) positions->push_back(from + static_cast<TTextPos>(k));
    };
    int number = 0;
    TTextPos pos = 1;
    while (pos <= len) {
        if (const TSqlSpan span = SqlSpanAt(s, pos, reading); span.Kind != skCode) {
            // Quoted texts and comments reach the database as written: a colon in them is no parameter.
            write(s.substr(static_cast<std::size_t>(pos - 1), static_cast<std::size_t>(span.After - pos)), pos);
            pos = span.After;
            continue;
        }
        std::string_view token = GetSqlToken(s, pos, false, reading.BackslashEscapes);
        // Where "#" starts comments, a token such as "x#note" is cut to "x" so the comment is read
        // by the next pass.
        if (reading.HashComments && token.size() > 1 && token.find('#') != std::string_view::npos)
            token = token.substr(0, token.find('#')); // x#.. is x, a comment
        if (token == ":") {
            const char next = CharAt(s, pos + 1);
            if (next == ':') { // a "::" cast names no parameter
                write("::", pos);
                pos += 2;
                continue;
            }
            if (!StartsParamName(next, reading) || IsGluedLabelColon(s, pos, reading)) {
                // ":1" (a time written without quotes, an array slice) is left for EscapeColonDigits; ":=" is an
                // assignment.
                write(":", pos);
                ++pos;
                continue;
            }
            std::string_view name = GetSqlToken(s, pos + 1, false, reading.BackslashEscapes);
            if (reading.HashComments && name.find('#') != std::string_view::npos) name = name.substr(0, name.find('#'));
            const int nIdx = SearchParam(name);
            // An unknown name that is a valid identifier brings the form up before raising, so the
            // user can define it; any other text raises as an invalid name.
            if (nIdx < 0) {
                if (IsIdentifierText(name)) {
                    Show();
                    throw Exception(fmt::format("パラメータ {} が定義されていません。", name));
                }
                throw Exception(fmt::format("パラメータ名 \"{}\" は不正です。", name));
            }
            bind(nIdx, number);
            // ":p12" may be longer than ":id": its positions run on from the colon but stay on the reference.
            const std::string reference = fmt::format(":p{}", number);
            // ":id" at position 10 ends at 12; its reference ":p0" maps to 10, 11, 12, and a
            // ":p12" for ":x" at 10 maps to 10, 11, 11, 11.
            const TTextPos last = pos + TextLength(name);
            out.append(reference);
            if (positions != nullptr)
                for (std::size_t k = 0; k < reference.size(); ++k)
                    positions->push_back(std::min(pos + static_cast<TTextPos>(k), last));
            ++number;
            pos = last + 1;
            continue;
        }
        write(token, pos);
        // At least one position per step, so an empty token cannot stall the loop.
        pos += std::max<TTextPos>(TextLength(token), 1);
    }
    sSql = std::move(out);
}

void TfrmParam::ApplyParam(std::string& sSql, TKdExParameters& parameters, bool bBackSlashEscape,
                           TSourcePositionMap* positions, bool dollarQuotes)
{
    ApplyParam(sSql, parameters, ReadingOf(bBackSlashEscape, dollarQuotes), positions);
}

void TfrmParam::ApplyParam(std::string& sSql, TKdExParameters& parameters, const TSqlReading& reading,
                           TSourcePositionMap* positions)
{
    RewriteParams(sSql, reading, positions, [&](int nIdx, int nNumber) {
        // Each reference adds its own input parameter "pN", matching the ":pN" RewriteParams
        // wrote; a string parameter is sent as a wide string.
        TKdExParameter& param = parameters.AddParam(fmt::format("p{}", nNumber), ftString, 0, std::string(), pdInput);
        const TFieldType type = GetParamType(nIdx);
        param.DataType = type == ftString ? ftWideString : type;
        // A null row is bound as TNull without reading its value text.
        if (IsParamNull(nIdx)) {
            param.Value = TNull{};
            return;
        }
        try {
            param.Value = GetParamValue(nIdx);
        } catch (const Exception&) {
            // Point the user at the row whose value failed.
            m_Grid.SelectCell(m_Grid.Col(), nIdx + 1);
            Show();
            throw;
        }
    });
}

// Adds each parameter a statement refers to but the table lacks, as a non-null string with empty
// value, and reports whether any was added.
bool TfrmParam::IncludeParam(std::string_view sSql, bool bBackSlashEscape)
{
    const TSqlParameterMode mode = Option().SqlParameterMode;
    const TTextPos len = TextLength(sSql);
    bool added = false;
    TTextPos pos = 1;
    while (pos <= len) {
        const char c = CharAt(sSql, pos);
        const char next = CharAt(sSql, pos + 1);
        if (c == '-' && next == '-') {
            pos = SkipLineComment(sSql, pos);
            continue;
        }
        if (c == '/' && next == '*') {
            pos = SkipBlockComment(sSql, pos);
            continue;
        }
        // Comments and quoted texts are stepped over whole, so a colon or "@" inside them names
        // nothing.
        if (c == '\'' || c == '"' || c == '`' || c == '[') {
            pos = SkipQuotedText(sSql, pos, bBackSlashEscape);
            continue;
        }
        const std::string_view token = GetSqlToken(sSql, pos, false, bBackSlashEscape);
        pos += TextLength(token);
        if (token == ":" && CharAt(sSql, pos) == ':') { // a "::" cast names no parameter
            ++pos;
            continue;
        }
        // ":" counts unless the parameter mode is spmNone; "@" counts only in spmCollonAndAt.
        const bool prefix = (token == ":" && mode != spmNone) || (token == "@" && mode == spmCollonAndAt);
        if (!prefix) continue;
        const std::string_view name = GetSqlToken(sSql, pos, false, bBackSlashEscape);
        // A name already in the table, one added earlier in this scan included, is left as it is.
        if (name.empty() || SearchParam(name) >= 0) continue;
        SetParameter(std::string(name), "", false, ftString);
        // Only the first added parameter's row is selected.
        if (!added) m_Grid.SelectCell(m_Grid.Col(), SearchParam(name) + 1);
        added = true;
    }
    return added;
}

} // namespace kdn2
