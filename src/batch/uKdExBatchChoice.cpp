// The choice of batch inserter for a connection.
#include "batch/uKdExBatchChoice.h"

#include <fmt/format.h>

#include "base/uTextUtils.h"
#include "batch/uKdExBatchExecute_NoBatch.h"
#include "batch/uKdExBatchExecute_UniDAC.h"
#include "batch/uKdExBatchInsert_DataSet.h"
#include "connection/uInternalDBConnect.h"
#include "connection/uKdExConnection.h"
#include "util/uFieldText.h"

namespace kdn2 {

// The dialect's defaults that hand an inserter on: they destroy one where they end, which needs the inserter's whole
// type, and connection/ sees only its name (gcc refuses the destructor of an incomplete type where clang waits).
std::unique_ptr<TKdExBatchExecute> TDBVendorOp::CreateMultiRowInsert(TKdExConnection&, const std::string&,
                                                                     const TColumnList&, int, const std::string&)
{
    return nullptr;
}

std::unique_ptr<TKdExBatchExecute> TDBVendorOp::ImportInserter(TKdExConnection&, const std::string&,
                                                               std::unique_ptr<TKdExBatchExecute> inserter)
{
    return inserter;
}

namespace {

// A catalog name put between quote characters: the closing quote inside it is doubled so the name stays one name.
std::string DoubledQuote(const std::string& name, const std::string& quoteEnd)
{
    return quoteEnd.empty() ? name : ReplaceTextAll(name, quoteEnd, quoteEnd + quoteEnd);
}

std::unique_ptr<TKdExBatchExecute> MakeBatchInsert(TKdExConnection& connection, const std::string& sFullTableName,
                                                   int nBatchSize, const std::string& sColumnCommaList,
                                                   const std::map<std::string, std::string>& markerExpressions)
{
    std::unique_ptr<TColumnList> columns = connection.CreateTableColumnList(sFullTableName);
    if (!sColumnCommaList.empty()) {
        auto chosen = std::make_unique<TColumnList>();
        for (const std::string& name : DelimitedTextToList(sColumnCommaList, ',')) {
            TColumnInfo column = columns->GetColumnInfo(name);
            column.DBComment.clear();
            const std::string type = UpperCase(column.DataType);
            if (type.starts_with("NVARCHAR2(") || type.starts_with("NCHAR2(")) column.NDataType = ftWideString;
            chosen->AddColumnInfo(column);
        }
        chosen->PrimaryKeys = columns->PrimaryKeys;
        columns = std::move(chosen);
    }
    bool bAutoInc = false;
    bool bBinary = false;
    for (const auto& e : columns->Items()) {
        bAutoInc = bAutoInc || e.Object->NDataType == ftAutoInc;
        bBinary = bBinary || IsBinaryFieldType(e.Object->NDataType);
    }

    const std::string quoteStart = connection.GetQuoteCharStart();
    const std::string quoteEnd = connection.GetQuoteCharEnd();
    std::string names, markers;
    for (int i = 0; i < columns->Count(); ++i) {
        if (i > 0) names += ',';
        names += quoteStart + DoubledQuote(columns->GetColumnInfo(i).Name, quoteEnd) + quoteEnd;
        const std::string marker = fmt::format(":P{}", i);
        const auto expression = markerExpressions.find(columns->GetColumnInfo(i).Name);
        if (i > 0) markers += ',';
        markers += expression == markerExpressions.end() ? marker : ReplaceTextAll(expression->second, "{}", marker);
    }
    const std::string insertSql = "insert into " + sFullTableName + "(" + names + ") values (" + markers + ")";

    // A dialect's own texts and a result set's rows have no place for an expression around a value.
    const bool expressions = !markerExpressions.empty();
    if (nBatchSize > 1 && !expressions) {
        if (auto own =
                connection.Dialect().CreateMultiRowInsert(connection, sFullTableName, *columns, nBatchSize, insertSql))
            return own;
    }
    // Where the back end takes rows as arrays, binary values go in them too, and so does a batch of one row: each
    // row is then its own unit of work inside a commit group, where a row of its own would cost a commit.
    const bool bArrays = connection.Dialect().TakesParameterArrays();
    if (bArrays && connection.HasBatchArrays())
        return std::make_unique<TKdExBatchExecute_UniDAC>(connection, insertSql, columns.get(), nBatchSize);
    if (bArrays && !bBinary && nBatchSize > 1)
        return CreateBatchExecute(connection, insertSql, columns.get(), nBatchSize);

    if (!bAutoInc) bAutoInc = connection.Dialect().HasIdentityColumn(connection, sFullTableName);
    if (bAutoInc || expressions)
        return std::make_unique<TKdExBatchExecute_NoBatch>(connection, insertSql, columns.get(), nBatchSize);

    std::string select;
    if (columns->Count() > 0) {
        std::string list;
        for (int i = 0; i < columns->Count(); ++i) {
            const std::string& name = columns->GetColumnInfo(i).Name;
            if (i > 0) list += ',';
            // Always quoted: an unquoted "Id" folds to another name, and "select" is a keyword.
            list += quoteStart + DoubledQuote(name, quoteEnd) + quoteEnd;
        }
        select = "select " + list + " from " + sFullTableName + " where 0=1";
    } else {
        select = "select * from " + sFullTableName + " where 0=1";
    }
    auto dataSet = connection.CreateResultSet(select, nullptr, true, false, false);
    // A back end whose result sets cannot take rows still inserts: one parameterised statement per row.
    if (!dataSet->CanModify())
        return std::make_unique<TKdExBatchExecute_NoBatch>(connection, insertSql, columns.get(), nBatchSize);
    for (int i = 0; i < dataSet->FieldCount(); ++i) dataSet->Fields(i).Def().ReadOnly = false;
    return std::make_unique<TKdExBatchInsert_DataSet>(connection, std::move(dataSet), nBatchSize);
}

} // namespace

std::unique_ptr<TKdExBatchExecute> CreateBatchExecute(TKdExConnection& connection, const std::string& sSql,
                                                      const TColumnList* paramColumnList, int nBatchSize)
{
    if (connection.HasBatchArrays() && nBatchSize > 1)
        return std::make_unique<TKdExBatchExecute_UniDAC>(connection, sSql, paramColumnList, nBatchSize);
    return std::make_unique<TKdExBatchExecute_NoBatch>(connection, sSql, paramColumnList, nBatchSize);
}

std::unique_ptr<TKdExBatchExecute> CreateBatchInsert(TKdExConnection& connection, const std::string& sFullTableName,
                                                     int nBatchSize, const std::string& sColumnCommaList,
                                                     const std::map<std::string, std::string>& markerExpressions)
{
    auto inserter = MakeBatchInsert(connection, sFullTableName, nBatchSize, sColumnCommaList, markerExpressions);
    inserter->SetKeepUnreadableText(connection.Dialect().KeepsAnyValueInAnyColumn());
    inserter->SetInstantZone(connection.InstantZone());
    inserter->SetColumnHolds(connection.ColumnHoldsOf(sFullTableName, *inserter));
    return inserter;
}

} // namespace kdn2
