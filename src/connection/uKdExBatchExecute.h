// Batch inserters: the classes the connection chooses between for a table. Each keeps what it was made with; the
// row setters, Post and Flash come with the CSV import.
#pragma once

#include <memory>
#include <string>

#include "connection/uKdExMetadata.h"
#include "platform/dbaccess/uDataSet.h"

namespace kdn2 {

class TKdExConnection;

// Base of every inserter.
class TKdExBatchExecute {
public:
    explicit TKdExBatchExecute(int nBatchSize) : m_nBatchSize(nBatchSize) {}
    virtual ~TKdExBatchExecute() = default;
    TKdExBatchExecute(const TKdExBatchExecute&) = delete;
    TKdExBatchExecute& operator=(const TKdExBatchExecute&) = delete;

    int BatchSize() const { return m_nBatchSize; }
    // The columns the inserter was made for (a copy of its own), or nullptr.
    const TColumnList* Columns() const { return m_Columns.get(); }

protected:
    void KeepColumns(const TColumnList* columns)
    {
        if (!columns) return;
        m_Columns = std::make_unique<TColumnList>();
        for (const auto& e : columns->Items()) m_Columns->AddColumnInfo(*e.Object);
        m_Columns->PrimaryKeys = columns->PrimaryKeys;
    }

    int m_nBatchSize;
    std::unique_ptr<TColumnList> m_Columns;
};

// One execution of an INSERT with parameter markers per row.
class TKdExBatchExecute_NoBatch : public TKdExBatchExecute {
public:
    TKdExBatchExecute_NoBatch(TKdExConnection& connection, std::string sSql, const TColumnList* paramColumnList,
                              int nBatchSize)
        : TKdExBatchExecute(nBatchSize), m_Connection(connection), m_sSql(std::move(sSql))
    {
        KeepColumns(paramColumnList);
    }
    const std::string& Sql() const { return m_sSql; }
    TKdExConnection& Connection() const { return m_Connection; }

private:
    TKdExConnection& m_Connection;
    std::string m_sSql;
};

// Array execution of the parameterised INSERT, one batch of rows at a time.
class TKdExBatchExecute_UniDAC : public TKdExBatchExecute {
public:
    TKdExBatchExecute_UniDAC(TKdExConnection& connection, std::string sSql, const TColumnList* paramColumnList,
                             int nBatchSize)
        : TKdExBatchExecute(nBatchSize), m_Connection(connection), m_sSql(std::move(sSql))
    {
        KeepColumns(paramColumnList);
    }
    const std::string& Sql() const { return m_sSql; }

private:
    TKdExConnection& m_Connection;
    std::string m_sSql;
};

// One multi-row INSERT text per batch.
class TKdExBatchInsert_STDSQL : public TKdExBatchExecute {
public:
    TKdExBatchInsert_STDSQL(TKdExConnection& connection, std::string sTableName, const TColumnList* columnList,
                            int nBatchSize, bool bUseSelectUnionAll)
        : TKdExBatchExecute(nBatchSize), m_Connection(connection), m_sTableName(std::move(sTableName)),
          m_bUseSelectUnionAll(bUseSelectUnionAll)
    {
        KeepColumns(columnList);
    }
    const std::string& TableName() const { return m_sTableName; }
    bool UseSelectUnionAll() const { return m_bUseSelectUnionAll; }

private:
    TKdExConnection& m_Connection;
    std::string m_sTableName;
    bool m_bUseSelectUnionAll;
};

// Multi-row INSERT with MySQL literals.
class TKdExBatchInsert_MySQL : public TKdExBatchInsert_STDSQL {
public:
    using TKdExBatchInsert_STDSQL::TKdExBatchInsert_STDSQL;
};

// Multi-row INSERT with SQL Server literals.
class TKdExBatchInsert_SQLServer : public TKdExBatchInsert_STDSQL {
public:
    using TKdExBatchInsert_STDSQL::TKdExBatchInsert_STDSQL;
};

// Rows appended to an empty editable result set.
class TKdExBatchInsert_DataSet : public TKdExBatchExecute {
public:
    TKdExBatchInsert_DataSet(TKdExConnection& connection, std::unique_ptr<TDataSet> dataSet, int nBatchSize)
        : TKdExBatchExecute(nBatchSize), m_Connection(connection), m_DataSet(std::move(dataSet))
    {
    }
    TDataSet* DataSet() const { return m_DataSet.get(); }

private:
    TKdExConnection& m_Connection;
    std::unique_ptr<TDataSet> m_DataSet;
};

} // namespace kdn2
