// Batch inserters: the classes the connection chooses between for a table, fed one row at a time (typed values or
// CSV text) and sending rows in batches: per-row statements, array execution, multi-row INSERT texts, or rows
// appended to an editable result set.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/uDataTypes.h"
#include "connection/uKdExMetadata.h"
#include "connection/uKdExParams.h"
#include "dbaccess/uDataSet.h"

namespace kdn2 {

class TKdExConnection;
class TDbQuery;

// The date and time layouts SetParamFromText reads: the program's fixed formats unless the import settings give
// their own.
struct TBatchDateTimeFormat {
    std::string ShortDateFormat = "yyyy/mm/dd";
    std::string LongDateFormat = "yyyy/mm/dd";
    std::string ShortTimeFormat = "hh:nn:ss.zzz";
    std::string LongTimeFormat = "hh:nn:ss.zzz";
    char DateSeparator = '/';
    char TimeSeparator = ':';
};

// A bulk load that failed as a whole: every row posted since the last flush is undone, and the caller, who holds
// them, sends them again in batches (with bulk loading off) to find the failing row.
class EKdExBulkLoadError : public Exception {
public:
    using Exception::Exception;
};

// Base of every inserter: the parameter list in column order and the conversion of CSV text to typed values.
class TKdExBatchExecute {
public:
    explicit TKdExBatchExecute(int nBatchSize);
    virtual ~TKdExBatchExecute();
    TKdExBatchExecute(const TKdExBatchExecute&) = delete;
    TKdExBatchExecute& operator=(const TKdExBatchExecute&) = delete;

    // Rows per batch.
    int BatchSize() const { return m_nBatchSize; }
    void SetBatchSize(int value) { m_nBatchSize = value; }
    // Rows posted so far.
    int64_t PostCount() const { return m_nPostCount; }
    // PostCount when the last flush ended.
    int64_t FlashCount() const { return m_nFlashCount; }
    // The columns the inserter was made for (a copy of its own), or nullptr.
    const TColumnList* Columns() const { return m_Columns.get(); }

    // Declares the next parameter.
    virtual void AddParam(const std::string& sParamName, TFieldType dataType, int nSize);
    int GetParamCount() const { return static_cast<int>(m_ssParamNames.size()); }
    const std::string& GetParamName(int nIdx) const;
    // The parameter's (converted) type.
    virtual TFieldType GetParamType(int nIdx) const;
    // The parameter type used for a column type; converting twice changes nothing.
    static TFieldType ParamTypeConvert(TFieldType fieldType);

    // Setters of parameter nIdx (from 0) of the current row. The base class ignores them.
    virtual void SetParamNull(int nIdx);
    virtual void SetParamAsBoolean(int nIdx, bool value);
    virtual void SetParamAsString(int nIdx, const std::string& value);
    virtual void SetParamAsWideString(int nIdx, const std::string& value);
    virtual void SetParamAsSmallInt(int nIdx, int16_t value);
    virtual void SetParamAsInteger(int nIdx, int32_t value);
    virtual void SetParamAsLongInt(int nIdx, int64_t value);
    virtual void SetParamAsDouble(int nIdx, double value);
    // An exact decimal as its text.
    virtual void SetParamAsBCD(int nIdx, const TDecimalText& value);
    // A currency amount in ten-thousandths.
    virtual void SetParamAsCurrency(int nIdx, int64_t value);
    virtual void SetParamAsDate(int nIdx, const TDateTimeValue& value);
    virtual void SetParamAsTime(int nIdx, const TDateTimeValue& value);
    virtual void SetParamAsDateTime(int nIdx, const TDateTimeValue& value);
    virtual void SetParamAsBytes(int nIdx, const TBytes& value);
    // Converts CSV text by the parameter's type and calls the typed setter; bNull sets NULL whatever the text.
    void SetParamFromText(int nIdx, const std::string& sText, bool bNull);
    // Whether text that does not read as its parameter's type goes on as text instead of raising (a database whose
    // columns keep any value).
    void SetKeepUnreadableText(bool value) { m_bKeepUnreadableText = value; }

    // Called once before the first row.
    virtual void Start();
    // Ends the current row.
    virtual void Post();
    // Sends what is pending (also called by the inserter itself when a batch is full).
    virtual void Flash();
    // Whether full batches may go into a bulk load that the server checks as a whole when it ends, many batches
    // later (on by default). Until then they count as posted, not flushed; a failure raises EKdExBulkLoadError.
    void SetBulkLoad(bool value) { m_bBulkLoad = value; }
    // Ends an open bulk load, leaving the batch being built pending.
    virtual void EndBulkLoad() {}
    // A bulk load ends at nRows rows or nBytes bytes sent, which bounds what a caller keeps of its rows to send
    // them again (100,000 rows and 8 MiB unless set).
    void SetBulkLoadLimits(int64_t nRows, int64_t nBytes)
    {
        m_nLoadRowLimit = nRows;
        m_nLoadByteLimit = nBytes;
    }

    // The layouts SetParamFromText reads dates and times in.
    const TBatchDateTimeFormat& DateTimeFormat() const { return m_DateTimeFormat; }

protected:
    void KeepColumns(const TColumnList* columns);
    void SetParamFromTextOfType(int nIdx, const std::string& sText);

    int m_nBatchSize;
    std::unique_ptr<TColumnList> m_Columns;
    std::vector<std::string> m_ssParamNames;
    std::vector<TFieldType> m_ParamTypes;
    TBatchDateTimeFormat m_DateTimeFormat;
    bool m_bDateSeparatorSlash = true;
    bool m_bKeepUnreadableText = false;
    int64_t m_nPostCount = 0;
    int64_t m_nFlashCount = 0;
    bool m_bBulkLoad = true;
    int64_t m_nLoadRowLimit = 100000;
    int64_t m_nLoadByteLimit = 8 << 20;
};

// Inserters that hand every typed value on as one variant; each says where a value goes.
class TKdExBatchVariantInsert : public TKdExBatchExecute {
public:
    using TKdExBatchExecute::TKdExBatchExecute;

    void SetParamNull(int nIdx) override;
    void SetParamAsBoolean(int nIdx, bool value) override;
    void SetParamAsString(int nIdx, const std::string& value) override;
    void SetParamAsWideString(int nIdx, const std::string& value) override;
    void SetParamAsSmallInt(int nIdx, int16_t value) override;
    void SetParamAsInteger(int nIdx, int32_t value) override;
    void SetParamAsLongInt(int nIdx, int64_t value) override;
    void SetParamAsDouble(int nIdx, double value) override;
    void SetParamAsBCD(int nIdx, const TDecimalText& value) override;
    void SetParamAsCurrency(int nIdx, int64_t value) override;
    void SetParamAsDate(int nIdx, const TDateTimeValue& value) override;
    void SetParamAsTime(int nIdx, const TDateTimeValue& value) override;
    void SetParamAsDateTime(int nIdx, const TDateTimeValue& value) override;
    void SetParamAsBytes(int nIdx, const TBytes& value) override;

protected:
    // Stores the value of parameter nIdx for the row being built.
    virtual void SetValue(int nIdx, TVariant value) = 0;
};

// One execution of an INSERT with parameter markers per row.
class TKdExBatchExecute_NoBatch : public TKdExBatchVariantInsert {
public:
    TKdExBatchExecute_NoBatch(TKdExConnection& connection, std::string sSql, const TColumnList* paramColumnList,
                              int nBatchSize);
    ~TKdExBatchExecute_NoBatch() override;
    const std::string& Sql() const { return m_sSql; }
    TKdExConnection& Connection() const { return m_Connection; }

    void AddParam(const std::string& sParamName, TFieldType dataType, int nSize) override;
    TFieldType GetParamType(int nIdx) const override;
    // Binary values go to the parameter's bytes, which the statement binds as a blob.
    void SetParamAsBytes(int nIdx, const TBytes& value) override;
    void Post() override;

private:
    void SetValue(int nIdx, TVariant value) override;

    TKdExConnection& m_Connection;
    std::string m_sSql;
    std::unique_ptr<TKdExSqlCommand> m_Cmd;
};

// Commits of an inserter outside a transaction of the caller's: one per group of batches (a commit costs a disk
// sync) instead of one per batch. Each batch stays its own unit of work, so a failed batch is undone alone and the
// group before it still commits; a failure leaves what a commit per batch would have left.
class TKdExCommitGroup {
public:
    explicit TKdExCommitGroup(TKdExConnection& connection) : m_Connection(connection) {}
    // Commits the open group: only a failure ends an inserter without Flash, and the rows before it stay.
    ~TKdExCommitGroup();
    TKdExCommitGroup(const TKdExCommitGroup&) = delete;
    TKdExCommitGroup& operator=(const TKdExCommitGroup&) = delete;
    // A group is committed at the first batch that brings it to nRows rows or nMilliseconds since its first batch.
    void SetLimits(int nRows, int64_t nMilliseconds);
    // Before a batch: opens the group's transaction unless one is open.
    void BeforeBatch();
    // After a batch of nRows went through: commits the group when it is full or old.
    void AfterBatch(int64_t nRows);
    // Whether a group is open that nMoreRows rows would fill, or that is old enough to commit.
    bool Due(int64_t nMoreRows = 0) const;
    // Commits the open group now.
    void Commit();

private:
    TKdExConnection& m_Connection;
    bool m_bOpen = false;
    int64_t m_nRows = 0;
    uint32_t m_nStartTick = 0;
    int m_nLimitRows = 1000000;
    int64_t m_nLimitMilliseconds = 2000;
};

// Array execution of the parameterised INSERT on the internal provider, one batch of rows at a time.
class TKdExBatchExecute_UniDAC : public TKdExBatchVariantInsert {
public:
    TKdExBatchExecute_UniDAC(TKdExConnection& connection, std::string sSql, const TColumnList* paramColumnList,
                             int nBatchSize);
    ~TKdExBatchExecute_UniDAC() override;
    const std::string& Sql() const { return m_sSql; }

    void AddParam(const std::string& sParamName, TFieldType dataType, int nSize) override;
    // Opens the statement on the internal provider; another provider raises "Invalid class typecast".
    void Start() override;
    void Post() override;
    // Sends the pending rows and commits the open group.
    void Flash() override;
    // Outside a transaction of the caller's, rows are committed in groups (TKdExCommitGroup), and at Flash.
    void SetCommitGroup(int nRows, int64_t nMilliseconds) { m_Group.SetLimits(nRows, nMilliseconds); }
    void EndBulkLoad() override;
    // After Start: true when the back end says, before any row is sent, that the statement goes into bulk loads
    // (a back end that finds out only when the load opens says false).
    bool LoadsArrays() const;

private:
    void SetValue(int nIdx, TVariant value) override;
    // Sends the pending rows as one array execution, or into the bulk load; true when they are stored.
    bool SendBatch();

    TKdExConnection& m_Connection;
    std::string m_sSql;
    std::unique_ptr<TDbQuery> m_Query;
    TKdExCommitGroup m_Group{m_Connection};
    // Per parameter: its query type and size, and the values of the current batch.
    std::vector<TFieldType> m_QueryTypes;
    std::vector<int> m_QuerySizes;
    std::vector<std::vector<TVariant>> m_Values;
    int m_nRowCount = 0;
    // Rows sent into the open bulk load; false once the statement proved not to load in bulk.
    int64_t m_nLoadRows = 0;
    bool m_bLoadable = true;
};

// One multi-row INSERT text per batch, values written as SQL literals; binary values travel as parameters.
class TKdExBatchInsert_STDSQL : public TKdExBatchExecute {
public:
    TKdExBatchInsert_STDSQL(TKdExConnection& connection, std::string sTableName, const TColumnList* columnList,
                            int nBatchSize, bool bUseSelectUnionAll);
    ~TKdExBatchInsert_STDSQL() override;
    const std::string& TableName() const { return m_sTableName; }
    bool UseSelectUnionAll() const { return m_bUseSelectUnionAll; }

    void AddParam(const std::string& sParamName, TFieldType dataType, int nSize) override;
    void SetParamNull(int nIdx) override;
    void SetParamAsBoolean(int nIdx, bool value) override;
    void SetParamAsString(int nIdx, const std::string& value) override;
    void SetParamAsWideString(int nIdx, const std::string& value) override;
    void SetParamAsSmallInt(int nIdx, int16_t value) override;
    void SetParamAsInteger(int nIdx, int32_t value) override;
    void SetParamAsLongInt(int nIdx, int64_t value) override;
    void SetParamAsDouble(int nIdx, double value) override;
    void SetParamAsBCD(int nIdx, const TDecimalText& value) override;
    void SetParamAsCurrency(int nIdx, int64_t value) override;
    void SetParamAsDate(int nIdx, const TDateTimeValue& value) override;
    void SetParamAsTime(int nIdx, const TDateTimeValue& value) override;
    void SetParamAsDateTime(int nIdx, const TDateTimeValue& value) override;
    void SetParamAsBytes(int nIdx, const TBytes& value) override;
    void Start() override;
    void Post() override;
    // Sends the pending rows and, where statements commit in groups, commits the open group.
    void Flash() override;

    // Literal builders of the dialect.
    virtual std::string DateToStr(const TDateTimeValue& value);
    virtual std::string TimeToStr(const TDateTimeValue& value);
    virtual std::string DateTimeToStr(const TDateTimeValue& value);
    virtual std::string BytesToStr(const TBytes& value);

protected:
    // The quoted string literal of a text value.
    virtual std::string StringLiteral(const std::string& value) const;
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

// Multi-row INSERT with MySQL literals (backslashes escaped, _utf8mb4 wide strings).
class TKdExBatchInsert_MySQL : public TKdExBatchInsert_STDSQL {
public:
    TKdExBatchInsert_MySQL(TKdExConnection& connection, std::string sTableName, const TColumnList* columnList,
                           int nBatchSize, bool bUseSelectUnionAll);
    std::string DateToStr(const TDateTimeValue& value) override;
    std::string TimeToStr(const TDateTimeValue& value) override;
    std::string DateTimeToStr(const TDateTimeValue& value) override;
    std::string BytesToStr(const TBytes& value) override;

protected:
    std::string StringLiteral(const std::string& value) const override;
    // A failed statement is rolled back alone; the transaction goes on.
    bool CommitsInGroups() const override { return true; }
};

// MySQL rows bound as arrays into the server's bulk execution while bulk loading is on and the statement takes it;
// else the multi-row INSERT text of the base class, so rows sent again after a failed load are stored and reported
// as the text stores them. Which one goes is settled at Start.
class TKdExBatchInsert_MySQLBulk : public TKdExBatchInsert_MySQL {
public:
    TKdExBatchInsert_MySQLBulk(TKdExConnection& connection, std::string sTableName, const TColumnList* columnList,
                               int nBatchSize, std::unique_ptr<TKdExBatchExecute_UniDAC> arrays);
    ~TKdExBatchInsert_MySQLBulk() override;
    // True once Start chose the arrays.
    bool SendsArrays() const { return m_bArrays; }

    TFieldType GetParamType(int nIdx) const override;
    void SetParamNull(int nIdx) override;
    void SetParamAsBoolean(int nIdx, bool value) override;
    void SetParamAsString(int nIdx, const std::string& value) override;
    void SetParamAsWideString(int nIdx, const std::string& value) override;
    void SetParamAsSmallInt(int nIdx, int16_t value) override;
    void SetParamAsInteger(int nIdx, int32_t value) override;
    void SetParamAsLongInt(int nIdx, int64_t value) override;
    void SetParamAsDouble(int nIdx, double value) override;
    void SetParamAsBCD(int nIdx, const TDecimalText& value) override;
    void SetParamAsCurrency(int nIdx, int64_t value) override;
    void SetParamAsDate(int nIdx, const TDateTimeValue& value) override;
    void SetParamAsTime(int nIdx, const TDateTimeValue& value) override;
    void SetParamAsDateTime(int nIdx, const TDateTimeValue& value) override;
    void SetParamAsBytes(int nIdx, const TBytes& value) override;
    void Start() override;
    void Post() override;
    void Flash() override;
    void EndBulkLoad() override;

private:
    // Runs step on the arrays, taking their counts over however it ends.
    template <typename Step>
    void OnArrays(Step step);

    std::unique_ptr<TKdExBatchExecute_UniDAC> m_Arrays;
    bool m_bArrays = false;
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

// Rows appended to an empty editable result set, which the inserter owns.
class TKdExBatchInsert_DataSet : public TKdExBatchVariantInsert {
public:
    TKdExBatchInsert_DataSet(TKdExConnection& connection, std::unique_ptr<TDataSet> dataSet, int nBatchSize);
    // Flushes (drops the pending empty row) before the data set goes.
    ~TKdExBatchInsert_DataSet() override;
    TDataSet* DataSet() const { return m_DataSet.get(); }

    void Start() override;
    void Post() override;
    void Flash() override;

private:
    void SetValue(int nIdx, TVariant value) override;

    TKdExConnection& m_Connection;
    std::unique_ptr<TDataSet> m_DataSet;
};

// The text of a currency amount in ten-thousandths: up to four decimals, no trailing zeros, "." as separator.
std::string CurrencyToText(int64_t value);

} // namespace kdn2
