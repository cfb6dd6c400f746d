// The inserters that send one multi-row INSERT text per batch, values written as SQL literals (standard, MySQL,
// SQL Server).
#pragma once

#include <string>
#include <vector>

#include "batch/uKdExBatchExecute.h"
#include "batch/uKdExCommitGroup.h"

namespace kdn2 {

class TKdExConnection;

// One multi-row INSERT text per batch, values written as SQL literals; binary values travel as parameters.
class TKdExBatchInsert_STDSQL : public TKdExBatchExecute {
public:
    TKdExBatchInsert_STDSQL(TKdExConnection& connection, std::string sTableName, const TColumnList* columnList,
                            int nBatchSize, bool bUseSelectUnionAll);
    ~TKdExBatchInsert_STDSQL() override;
    const std::string& TableName() const { return m_sTableName; }
    bool UseSelectUnionAll() const { return m_bUseSelectUnionAll; }

    void AddParam(const std::string& sParamName, TFieldType dataType, int nSize) override;
    // Writes the value as the SQL literal of its kind; binary values travel as parameters.
    void SetParamValue(int nIdx, TBatchValue value) override;
    void Start() override;
    void Post() override;
    // Sends the pending rows and, where statements commit in groups, commits the open group.
    void Flash() override;
    std::optional<int64_t> GroupCommittedRows() const override { return m_Group.CommittedRows(); }
    int64_t GroupUnknownRows() const override { return m_Group.UnknownRows(); }
    int64_t GroupRefusedRows() const override { return m_Group.RefusedRows(); }
    void CommitOpenGroup() override { m_Group.Commit(); }
    void AbandonGroup() override { m_Group.Abandon(); }

    // Literal builders of the dialect.
    virtual std::string DateToStr(const TDateTimeValue& value);
    virtual std::string TimeToStr(const TDateTimeValue& value);
    virtual std::string DateTimeToStr(const TDateTimeValue& value);
    virtual std::string BytesToStr(const TBytes& value);

protected:
    // The SQL literal of a value of any kind but binary.
    std::string Literal(const TBatchValue& value);
    // The string literal of a text value; wide: of a national character type.
    virtual std::string TextLiteral(const std::string& value, bool wide) const;
    // Where a binary value's parameter marker stands in the statement.
    virtual std::string BinaryPlaceholder(const std::string& marker) const { return marker; }
    // Whether statements outside the caller's transaction are committed in groups: only where a failed
    // statement is undone alone and leaves the transaction around it usable.
    virtual bool CommitsInGroups() const { return false; }
    // Sends the pending rows as one statement.
    void SendBatch();

    TKdExConnection& m_Connection;
    std::string m_sTableName;
    int m_nRowCount = 0;
    std::vector<std::string> m_ssSql;
    std::vector<std::string> m_ssParams;
    bool m_bUseSelectUnionAll;
    std::string m_sLine1TableName;
    std::string m_sSqlPreText;
    std::string m_sSqlPostText;
    TKdExParameters m_BinaryParams;
    std::string m_sWideStringPrefix = "N";
    TKdExCommitGroup m_Group{m_Connection};
};

// Multi-row INSERT with MySQL literals (a text holding a backslash as hex, _utf8mb4 wide strings).
class TKdExBatchInsert_MySQL : public TKdExBatchInsert_STDSQL {
public:
    TKdExBatchInsert_MySQL(TKdExConnection& connection, std::string sTableName, const TColumnList* columnList,
                           int nBatchSize, bool bUseSelectUnionAll);
    std::string DateToStr(const TDateTimeValue& value) override;
    std::string TimeToStr(const TDateTimeValue& value) override;
    std::string DateTimeToStr(const TDateTimeValue& value) override;
    std::string BytesToStr(const TBytes& value) override;

protected:
    std::string TextLiteral(const std::string& value, bool wide) const override;
    // Cast to binary: MariaDB's ODBC driver sends any parameter as text of the connection's character set, which
    // the server would read and convert into a text column, where the file's own codes of the column's set (a sjis
    // or ujis column, which stores a binary string as it stands) must arrive as they are.
    std::string BinaryPlaceholder(const std::string& marker) const override { return "cast(" + marker + " as binary)"; }
    // A failed statement is rolled back alone; the transaction goes on.
    bool CommitsInGroups() const override { return true; }
};

// Multi-row INSERT with SQL Server literals.
class TKdExBatchInsert_SQLServer : public TKdExBatchInsert_STDSQL {
public:
    using TKdExBatchInsert_STDSQL::TKdExBatchInsert_STDSQL;
    std::string DateToStr(const TDateTimeValue& value) override;
    std::string TimeToStr(const TDateTimeValue& value) override;
    std::string DateTimeToStr(const TDateTimeValue& value) override;
    std::string BytesToStr(const TBytes& value) override;
};

} // namespace kdn2
