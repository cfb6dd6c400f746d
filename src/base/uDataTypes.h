// Value and type vocabulary shared by the data-access layer, the connection object, parameters and exporters.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "base/uSysUtils.h"

namespace kdn2 {

// Data-access field type (plain enum: the ft names read as in catalog tables); the order is fixed because display
// tables and stored codes index by it.
enum TFieldType : int {
    ftUnknown,
    ftString,
    ftSmallint,
    ftInteger,
    ftWord,
    ftBoolean,
    ftFloat,
    ftCurrency,
    ftBCD,
    ftDate,
    ftTime,
    ftDateTime,
    ftBytes,
    ftVarBytes,
    ftAutoInc,
    ftBlob,
    ftMemo,
    ftGraphic,
    ftFmtMemo,
    ftParadoxOle,
    ftDBaseOle,
    ftTypedBinary,
    ftCursor,
    ftFixedChar,
    ftWideString,
    ftLargeint,
    ftADT,
    ftArray,
    ftReference,
    ftDataSet,
    ftOraBlob,
    ftOraClob,
    ftVariant,
    ftInterface,
    ftIDispatch,
    ftGuid,
    ftTimeStamp,
    ftFMTBcd,
    ftFixedWideChar,
    ftWideMemo,
    ftOraTimeStamp,
    ftOraInterval,
    ftLongWord,
    ftShortint,
    ftByte,
    ftExtended,
    ftConnection,
    ftParams,
    ftStream,
    ftTimeStampOffset,
    ftObject,
    ftSingle,
    ftLargeUint
};

// Direction of a statement or routine parameter.
enum TParamDirection : int { pdUnknown, pdInput, pdOutput, pdInputOutput, pdReturnValue };

// Calendar date and time of day with fractional seconds as the data-access layer hands them over.
struct TDateTimeValue {
    int Year = 0, Month = 0, Day = 0;
    int Hour = 0, Minute = 0, Second = 0;
    int Nanosecond = 0;
    // Offset from UTC in minutes when the value carries a zone.
    bool HasZone = false;
    int ZoneMinutes = 0;
    bool operator==(const TDateTimeValue&) const = default;
};

// Exact decimal kept as its text (digits, optional sign and "."), so no value loses precision on the way through.
struct TDecimalText {
    std::string Text;
    bool operator==(const TDecimalText&) const = default;
};

// Null marker of a variant.
struct TNull {
    bool operator==(const TNull&) const = default;
};

// A dynamically typed value: parameters, properties and field values that are not read through typed getters.
using TVariant = std::variant<TNull, bool, int64_t, double, std::string, TBytes, TDateTimeValue, TDecimalText>;

// True when the variant holds no value.
inline bool VarIsNull(const TVariant& v) { return std::holds_alternative<TNull>(v); }

} // namespace kdn2
