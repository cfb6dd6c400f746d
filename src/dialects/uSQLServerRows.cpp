// Typed reads of catalog fields for the SQL Server family of dialects.
#include "dialects/uSQLServerRows.h"

#include <variant>

namespace kdn2 {

std::string FieldText(const TField& field) { return field.IsNull() ? std::string() : field.AsString(); }

std::string FieldText(const TDataSet& dataSet, const std::string& sFieldName)
{
    return FieldText(dataSet.FieldByName(sFieldName));
}

// A NULL and a stored 0 both read as 0, so a caller cannot tell them apart here.
int FieldInt(const TField& field) { return field.IsNull() ? 0 : field.AsInteger(); }

int FieldInt(const TDataSet& dataSet, const std::string& sFieldName)
{
    return FieldInt(dataSet.FieldByName(sFieldName));
}

bool FieldBool(const TField& field)
{
    if (field.IsNull()) return false;
    // Only the first character of a text decides: "YES" and "true" read true, "NO" reads false,
    // and an empty text reads false. Any other text, such as "1", and every non-text value go to
    // AsBoolean.
    if (const auto* text = std::get_if<std::string>(&field.Value())) {
        if (text->empty()) return false;
        const char c = (*text)[0];
        if (c == 'Y' || c == 'y' || c == 'T' || c == 't') return true;
        if (c == 'N' || c == 'n' || c == 'F' || c == 'f') return false;
    }
    return field.AsBoolean();
}

bool FieldBool(const TDataSet& dataSet, const std::string& sFieldName)
{
    return FieldBool(dataSet.FieldByName(sFieldName));
}

} // namespace kdn2
