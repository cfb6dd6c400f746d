// Catalogue rows of the PostgreSQL dialect read into memory, and the typed reads of their texts.
#include "dialects/uDBVendorOp_PostgreSQLRows.h"

#include "base/uSysUtils.h"
#include "base/uTextUtils.h"
#include "connection/uKdExConnection.h"
#include "dbaccess/uDataSet.h"

namespace kdn2 {

int TPgRows::Col(std::string_view name) const
{
    for (size_t i = 0; i < Columns.size(); ++i)
        if (SameText(Columns[i], name)) return static_cast<int>(i);
    return -1;
}

namespace {

// The data set's column names, then a row for its current record.
void AddPgRow(TPgRows& rows, TDataSet& dataSet)
{
    if (rows.Columns.empty())
        for (int i = 0; i < dataSet.FieldCount(); ++i) rows.Columns.push_back(dataSet.Fields(i).FieldName());
    auto& row = rows.Rows.emplace_back();
    for (int i = 0; i < dataSet.FieldCount(); ++i) {
        const TField& f = dataSet.Fields(i);
        if (f.IsNull())
            row.emplace_back(std::nullopt);
        else
            row.emplace_back(f.AsString());
    }
}

} // namespace

TPgRows ReadPgRows(TDataSet& dataSet)
{
    TPgRows rows;
    for (int i = 0; i < dataSet.FieldCount(); ++i) rows.Columns.push_back(dataSet.Fields(i).FieldName());
    for (; !dataSet.Eof(); dataSet.Next()) AddPgRow(rows, dataSet);
    return rows;
}

void ReadPgRowsOneAtATime(TDataSet& dataSet, const std::function<void(const TPgRows&)>& take)
{
    TPgRows one;
    for (; !dataSet.Eof(); dataSet.Next()) {
        one.Rows.clear();
        AddPgRow(one, dataSet);
        take(one);
    }
}

TPgRows OpenPgRows(TKdExConnection& connection, const std::string& sSql)
{
    // Read as the rows stream: a schema's catalogue is held once, as texts.
    TPgRows rows;
    connection.ReadResultSet_Meta(sSql, [&](TDataSet& dataSet) { rows = ReadPgRows(dataSet); });
    return rows;
}

namespace {

const std::optional<std::string>* Cell(const TPgRows& rows, size_t row, std::string_view column)
{
    const int c = rows.Col(column);
    if (c < 0 || row >= rows.Rows.size()) return nullptr;
    return &rows.Rows[row][static_cast<size_t>(c)];
}

} // namespace

std::string PgText(const TPgRows& rows, size_t row, std::string_view column)
{
    const auto* cell = Cell(rows, row, column);
    return cell && *cell ? **cell : std::string();
}

bool PgIsNull(const TPgRows& rows, size_t row, std::string_view column)
{
    const auto* cell = Cell(rows, row, column);
    return !cell || !*cell;
}

int PgInt(const TPgRows& rows, size_t row, std::string_view column)
{
    try {
        const std::string text = PgText(rows, row, column);
        return text.empty() ? 0 : StrToInt(text);
    } catch (const EConvertError&) {
        // A catalogue text that is no integer counts as none, as a NULL does.
        return 0;
    }
}

bool PgFlag(const TPgRows& rows, size_t row, std::string_view column)
{
    const std::string text = PgText(rows, row, column);
    return text == "1" || SameText(text, "t") || SameText(text, "true");
}

} // namespace kdn2
