// How the SQLite back end hands a stored value over: the field a table column's declared type gives and the field
// value each storage class becomes in it. A reader that gets the stored values another way (as exact texts through
// an ODBC driver) builds the same fields with these.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dbaccess/uDataSet.h"

namespace kdn2 {

// The type names the back end reads by a table of its own ("DOUBLE PRECISION", "LONGBLOB"), in capitals and
// without arguments; any other name is read by SQLite's affinity rules.
std::vector<std::string> SQLiteDeclaredTypeNames();

// The field of a table column declared so ("varchar(20)", "BOOLEAN", "" for none), named name.
TFieldDef SQLiteTableColumnDef(const std::string& name, const std::string& declaredType);

// A stored integer in a field of type type: a truth value where a Boolean column holds 0 or 1, else the number.
TVariant SQLiteIntegerValue(int64_t n, TFieldType type);
// A stored real: the number, in a date or time column its exact text (not a day count).
TVariant SQLiteRealValue(double d, TFieldType type);
// A stored text: in a date or time column the date-time it spells when that is stored back as the same text, else
// the text. nativeDate: numbers in date columns are Julian days.
TVariant SQLiteTextValue(std::string text, TFieldType type, bool nativeDate);
// The date-time SQLiteTextValue makes of a stored text, nullopt where it keeps the text: read from a view, so that
// a reader copies only a text it keeps.
std::optional<TDateTimeValue> SQLiteStoredDateTime(std::string_view text, TFieldType type, bool nativeDate);

} // namespace kdn2
