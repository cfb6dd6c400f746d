// Text helpers the MySQL dialect's units share: catalogue fields and rows read as texts, and bracket contents.
#pragma once

#include <string>
#include <string_view>

#include "base/uTextUtils.h"
#include "dbaccess/uDataSet.h"

namespace kdn2::mysqlrows {

// The value of a named field as text; '' when the result has no such field.
std::string FieldText(const TDataSet& ds, const std::string& name);

bool Contains(std::string_view text, std::string_view part);

// The text between the bracket at pos (1-based) and the one that closes it.
std::string BracketContents(std::string_view text, TTextPos pos, bool backSlashEscape);

std::string RemoveBackQuotes(std::string_view s);

// The index of a field name in a row's field list, or -1.
int FieldIndex(const TStringList& fields, std::string_view name);

// A row's value of a field, '' when the field is absent.
const std::string& RowValue(const TStringList& fields, const TStringList& row, std::string_view name);

TStringList FieldNames(const TDataSet& ds);

TStringList RowTexts(const TDataSet& ds);

} // namespace kdn2::mysqlrows
