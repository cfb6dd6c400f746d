/*
 * Each field holds one TVariant and converts it on request to text, integers, a float, a Boolean
 * or bytes, raising EConvertError where the value cannot be read that way. A TDataSet owns its
 * fields and finds them by name in any case. Its insert cycle runs Insert, SetValue and then Post
 * or Cancel: Insert clears every field, SetValue marks fields assigned while inserting, Post hands
 * the row to DoPost, and Cancel clears it. The base DoPost refuses. TMemoryDataSet keeps its rows
 * in memory, loads the current row into the fields on First, Next and append, and stores a posted
 * row by appending it.
 */
#include "dbaccess/uDataSet.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fmt/format.h>

#include "base/uSysUtils.h"

namespace kdn2 {

namespace {

std::string DateText(const TDateTimeValue& v) { return fmt::format("{:04}/{:02}/{:02}", v.Year, v.Month, v.Day); }

std::string TimeText(const TDateTimeValue& v) { return fmt::format("{:02}:{:02}:{:02}", v.Hour, v.Minute, v.Second); }

// Date and time in the program's fixed regional format; a midnight date-time shows the date alone, as the
// platform's date-time text does.
std::string DateTimeText(const TDateTimeValue& v, TFieldType type)
{
    if (type == ftDate) return DateText(v);
    if (type == ftTime) return TimeText(v);
    // Year 5, month 3, day 1 at 00:00:00.0 gives "0005/03/01", with no time part.
    if (v.Hour == 0 && v.Minute == 0 && v.Second == 0 && v.Nanosecond == 0) return DateText(v);
    return DateText(v) + " " + TimeText(v);
}

[[noreturn]] void RaiseConvert(const TField& f, const char* target)
{
    throw EConvertError(fmt::format("Field '{}' cannot be read as {}.", f.FieldName(), target));
}

} // namespace

void TField::SetValue(TVariant v)
{
    m_Value = std::move(v);
    // Only a value set while inserting counts as assigned, so the rows that Load copies in while
    // browsing leave the flag false.
    if (m_DataSet && m_DataSet->State() == dsInsert) m_bAssigned = true;
}

bool TField::IsBlob() const
{
    switch (m_Def.DataType) {
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftOraBlob:
    case ftOraClob:
    case ftWideMemo:
    case ftStream: return true;
    default: return false;
    }
}

std::string TField::AsString() const
{
    struct Visitor {
        const TField& f;
        std::string operator()(const TNull&) const { return {}; }
        std::string operator()(bool b) const { return b ? "True" : "False"; }
        std::string operator()(int64_t n) const { return std::to_string(n); }
        std::string operator()(double d) const
        {
            if (std::isnan(d)) return "NaN";
            if (std::isinf(d)) return d > 0 ? "INF" : "-INF";
            return fmt::format("{}", d);
        }
        std::string operator()(const std::string& s) const { return s; }
        std::string operator()(const TBytes& b) const { return std::string(b.begin(), b.end()); }
        std::string operator()(const TDateTimeValue& v) const { return DateTimeText(v, f.DataType()); }
        std::string operator()(const TDecimalText& d) const { return d.Text; }
    };
    return std::visit(Visitor{*this}, m_Value);
}

int64_t TField::AsLargeInt() const
{
    // Integers and Booleans are checked before null, and null reads as 0.
    if (auto* n = std::get_if<int64_t>(&m_Value)) return *n;
    if (auto* b = std::get_if<bool>(&m_Value)) return *b ? 1 : 0;
    if (IsNull()) return 0;
    if (auto* d = std::get_if<double>(&m_Value)) {
        // A whole double converts (3.0 gives 3), while 3.5, NaN or infinity raise.
        if (std::isfinite(*d) && std::trunc(*d) == *d) return static_cast<int64_t>(*d);
        RaiseConvert(*this, "an integer");
    }
    const std::string s = AsString();
    // errno is cleared so that an out-of-range text ends in ERANGE and raises. A trailing
    // character, as in "12a", leaves end short of the terminator, and empty text raises too.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(s.c_str(), &end, 10);
    if (s.empty() || errno != 0 || *end != '\0') RaiseConvert(*this, "an integer");
    return v;
}

int TField::AsInteger() const
{
    const int64_t v = AsLargeInt();
    // A value such as 3000000000 fits in int64_t but raises here.
    if (v < INT32_MIN || v > INT32_MAX) RaiseConvert(*this, "a 32-bit integer");
    return static_cast<int>(v);
}

double TField::AsFloat() const
{
    if (auto* d = std::get_if<double>(&m_Value)) return *d;
    if (auto* n = std::get_if<int64_t>(&m_Value)) return static_cast<double>(*n);
    if (IsNull()) return 0.0;
    const std::string s = AsString();
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (s.empty() || *end != '\0') RaiseConvert(*this, "a number");
    return v;
}

bool TField::AsBoolean() const
{
    if (auto* b = std::get_if<bool>(&m_Value)) return *b;
    if (auto* n = std::get_if<int64_t>(&m_Value)) return *n != 0;
    if (IsNull()) return false;
    const std::string s = AsString();
    // Only "true", "t", "1", "false", "f" and "0" are read; case is ignored for the letters.
    if (SameText(s, "true") || s == "1" || SameText(s, "t")) return true;
    if (SameText(s, "false") || s == "0" || SameText(s, "f")) return false;
    RaiseConvert(*this, "a Boolean");
}

TBytes TField::AsBytes() const
{
    if (auto* b = std::get_if<TBytes>(&m_Value)) return *b;
    if (IsNull()) return {};
    const std::string s = AsString();
    return TBytes(s.begin(), s.end());
}

TField& TDataSet::Fields(int index) const
{
    if (index < 0 || index >= FieldCount()) throw Exception(fmt::format("List index out of bounds ({})", index));
    return *m_Fields[static_cast<size_t>(index)];
}

TField* TDataSet::FindField(const std::string& name) const
{
    for (const auto& f : m_Fields)
        if (SameText(f->FieldName(), name)) return f.get();
    return nullptr;
}

TField& TDataSet::FieldByName(const std::string& name) const
{
    if (TField* f = FindField(name)) return *f;
    throw Exception(fmt::format("Field '{}' not found.", name));
}

void TDataSet::Insert()
{
    if (!CanModify()) throw Exception("Cannot modify a read-only dataset.");
    // Calling Insert while a row is pending drops that row through Cancel, so DoCancel still runs
    // for it.
    if (m_State == dsInsert) Cancel();
    for (auto& f : m_Fields) {
        f->m_Value = TNull{};
        f->m_bAssigned = false;
    }
    m_State = dsInsert;
}

void TDataSet::Post()
{
    if (m_State != dsInsert) throw Exception("Dataset not in edit or insert mode.");
    // A failed write keeps the row in insert state, so the caller may correct a value and post again.
    DoPost();
    m_State = dsBrowse;
    // DoPost may load a row through SetValue while the state is still dsInsert, which marks fields
    // assigned; this reset clears that.
    for (auto& f : m_Fields) f->m_bAssigned = false;
}

void TDataSet::Cancel()
{
    // Outside insert state Cancel does nothing and does not call DoCancel.
    if (m_State != dsInsert) return;
    m_State = dsBrowse;
    for (auto& f : m_Fields) {
        f->m_Value = TNull{};
        f->m_bAssigned = false;
    }
    DoCancel();
}

void TDataSet::DoPost() { throw Exception("Cannot modify a read-only dataset."); }

TField& TDataSet::AddField(TFieldDef def)
{
    // A field with no label shows its name.
    if (def.DisplayLabel.empty()) def.DisplayLabel = def.FieldName;
    m_Fields.push_back(std::make_unique<TField>(this, std::move(def)));
    return *m_Fields.back();
}

TMemoryDataSet::TMemoryDataSet(std::vector<TFieldDef> defs, std::vector<std::vector<TVariant>> rows)
    : m_Rows(std::move(rows))
{
    for (auto& d : defs) AddField(std::move(d));
    Load();
}

void TMemoryDataSet::Load()
{
    // Past the last row every field reads as null.
    if (Eof()) {
        for (auto& f : m_Fields) f->SetValue(TNull{});
        return;
    }
    const auto& row = m_Rows[m_Pos];
    // A short row leaves its missing fields null, and values beyond the field count are ignored.
    for (size_t i = 0; i < m_Fields.size(); ++i) m_Fields[i]->SetValue(i < row.size() ? row[i] : TVariant{TNull{}});
}

void TMemoryDataSet::Next()
{
    // At the end Next stays put and reloads the null row.
    if (m_Pos < m_Rows.size()) ++m_Pos;
    Load();
}

void TMemoryDataSet::AppendRow(std::vector<TVariant> row)
{
    const bool wasEof = Eof();
    m_Rows.push_back(std::move(row));
    // The fields are reloaded only when the cursor stood at the end and now sits on the new row:
    // an empty set at 0 appends a row, the size becomes 1, 0 equals 1 - 1, and the row loads.
    if (wasEof && m_Pos == m_Rows.size() - 1) Load();
}

void TMemoryDataSet::DoPost()
{
    std::vector<TVariant> row;
    row.reserve(m_Fields.size());
    // A posted row takes every field's current value in field order.
    for (auto& f : m_Fields) row.push_back(f->Value());
    AppendRow(std::move(row));
}

void TMemoryDataSet::First()
{
    m_Pos = 0;
    Load();
}

} // namespace kdn2
