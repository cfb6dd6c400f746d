// Typed reads of catalog fields shared by the SQL Server family of dialects (SQL Server, Compact, Sybase): a NULL
// reads as '', 0 or false.
#pragma once

#include <string>

#include "dbaccess/uDataSet.h"

namespace kdn2 {

// The field's text; '' for NULL.
std::string FieldText(const TField& field);
std::string FieldText(const TDataSet& dataSet, const std::string& sFieldName);
inline std::string FieldText(const std::unique_ptr<TDataSet>& dataSet, const std::string& sFieldName)
{
    return FieldText(*dataSet, sFieldName);
}
// The field as an integer; 0 for NULL.
int FieldInt(const TField& field);
int FieldInt(const TDataSet& dataSet, const std::string& sFieldName);
// A bit field, or a text that counts as true when it starts with Y or T in either case (YES of INFORMATION_SCHEMA);
// false for NULL.
bool FieldBool(const TField& field);
bool FieldBool(const TDataSet& dataSet, const std::string& sFieldName);
inline bool FieldBool(const std::unique_ptr<TDataSet>& dataSet, const std::string& sFieldName)
{
    return FieldBool(*dataSet, sFieldName);
}

} // namespace kdn2
