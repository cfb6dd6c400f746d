// Statement parameter list: ordered owned entries and the prepared-state handshake.
#include "connection/uKdExParams.h"

#include <charconv>
#include <fmt/format.h>

#include "base/uSysUtils.h"
#include "base/uTextUtils.h"
#include "connection/uKdExMetadata.h"
#include "dbaccess/uDbAccess.h"

namespace kdn2 {

// Reads in stages: trimmed words "True"/"False" first, then an integer through StrToInt, and only
// when that fails a double, so " 0.5 " gives true and "0e5" gives false.
bool TextToBool(std::string_view text)
{
    const std::string_view s = Trim(text);
    if (SameText(s, "True")) return true;
    if (SameText(s, "False")) return false;
    try {
        return StrToInt(s) != 0;
    } catch (const EConvertError&) {
        // Not an integer: a number with a fraction or an exponent may still be one.
    }
    double v = 0;
    // from_chars rejects a leading '+', so it is stripped here; a lone "+" leaves digits empty and
    // falls through to the error.
    const std::string_view digits = !s.empty() && s.front() == '+' ? s.substr(1) : s;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (!digits.empty() && ec == std::errc() && end == digits.data() + digits.size()) return v != 0;
    // The message quotes the text as passed, blanks included.
    throw EConvertError(fmt::format("'{}' is not a valid boolean value", text));
}

TKdExParameter& TKdExParameters::AddParam(std::string paramName, TFieldType paramType, int32_t nSize, TVariant value,
                                          TParamDirection direction)
{
    auto param = std::make_unique<TKdExParameter>();
    param->ParamName = std::move(paramName);
    param->DataType = paramType;
    param->Size = nSize;
    param->Value = std::move(value);
    param->Direction = direction;
    m_ParamList.push_back(std::move(param));
    // A new entry changes the list's shape, so the statement must build its parameters again
    // before its next run.
    m_bParamPrepared = false;
    return *m_ParamList.back();
}

void TKdExParameters::Clear()
{
    m_ParamList.clear();
    m_bParamPrepared = false;
}

TKdExParameter& TKdExParameters::GetParam(int index) const
{
    if (index < 0 || index >= ParamCount()) RaiseArgumentOutOfRange();
    return *m_ParamList[static_cast<size_t>(index)];
}

TKdExParameter* TKdExParameters::ParamByName(const std::string& name) const
{
    // Exact comparison: with duplicate names the earliest entry wins, and "p0" does not find "P0".
    for (const auto& p : m_ParamList)
        if (p->ParamName == name) return p.get();
    return nullptr;
}

TVariant BoundValue(const TKdExParameter& p) { return p.Bytes.empty() ? p.Value : TVariant{p.Bytes}; }

void CopyBack(TKdExParameter& p, const TVariant& value)
{
    // With Bytes in use, a byte or string result replaces Bytes; any other kind of value goes to
    // Value and leaves Bytes as it was.
    if (!p.Bytes.empty()) {
        if (auto* b = std::get_if<TBytes>(&value))
            p.Bytes = *b;
        else if (auto* s = std::get_if<std::string>(&value))
            p.Bytes = TBytes(s->begin(), s->end());
        else
            p.Value = value;
    } else {
        p.Value = value;
    }
}

int BindParamSlot(TDbParams& slots, const TKdExParameter& p, TFieldType type, int size)
{
    // An existing slot of that name is reused, so binding the same parameter twice updates one
    // slot and adds no second.
    TDbParam* slot = slots.Find(p.ParamName);
    if (!slot) {
        TDbParam added;
        added.Name = p.ParamName;
        slot = &slots.Add(std::move(added));
    }
    slot->DataType = type;
    slot->Size = size;
    slot->Direction = p.Direction == pdUnknown ? pdInput : p.Direction;
    slot->Value = BoundValue(p);
    return static_cast<int>(slot - &slots[0]);
}

void FillDbParams(const TKdExParameters& from, TDbParams& to)
{
    // Cleared first, so slot i matches parameter i; unlike BindParamSlot, pdUnknown is copied as
    // it stands.
    to.Clear();
    for (int i = 0; i < from.Count(); ++i) {
        const TKdExParameter& p = from.GetParam(i);
        TDbParam dp;
        dp.Name = p.ParamName;
        dp.DataType = p.DataType;
        dp.Size = p.Size;
        dp.Value = BoundValue(p);
        dp.Direction = p.Direction;
        to.Add(std::move(dp));
    }
}

} // namespace kdn2
