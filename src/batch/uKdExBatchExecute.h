// Batch inserters: the base class the connection's inserters share, fed one row at a time (typed values or CSV
// text), and the conversion of CSV text to typed values. Each way rows reach a table has its own unit:
// uKdExBatchExecute_NoBatch (a statement per row), uKdExBatchExecute_UniDAC (array execution),
// uKdExBatchInsert_STDSQL (multi-row INSERT texts), uKdExBatchInsert_MySQLBulk (arrays or texts) and
// uKdExBatchInsert_DataSet (rows appended to an editable result set).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/uDataTypes.h"
#include "batch/uKdExBatchDateText.h"
#include "connection/uKdExBatchParams.h"
#include "connection/uKdExMetadata.h"
#include "connection/uKdExParams.h"
#include "connection/uKdExValueCheck.h"
#include "dbaccess/uDataSet.h"

namespace kdn2 {

// A bulk load that failed as a whole: every row posted since the last flush is undone, and the caller, who holds
// them, sends them again in batches (with bulk loading off) to find the failing row.
class EKdExBulkLoadError : public Exception {
public:
    using Exception::Exception;
};

// One row failed alone and every row posted before it is stored: Row counts it among the rows posted to the
// inserter, from 1, so the caller names it without sending rows again.
class EKdExRowError : public Exception {
public:
    EKdExRowError(const std::string& message, int64_t row) : Exception(message), Row(row) {}
    int64_t Row;
};

// Which setter a value came through: a value alone does not tell a wide string from a string, a date from a time
// stamp, or a currency amount from an integer, and an inserter that writes SQL text writes each its own way.
enum TBatchValueKind : int {
    bvNull,
    bvBoolean,
    bvString,
    bvWideString,
    bvSmallInt,
    bvInteger,
    bvLongInt,
    bvDouble,
    bvBCD,
    bvCurrency,
    bvDate,
    bvTime,
    bvDateTime,
    bvBytes
};

// One value of the row being built: integers and currency ten-thousandths as int64_t, dates and times as
// TDateTimeValue, NULL as TNull.
struct TBatchValue {
    TBatchValueKind Kind;
    TVariant Value;
};

// Base of every inserter: the parameter list in column order and the conversion of CSV text to typed values.
class TKdExBatchExecute : public TKdExBatchParams {
public:
    explicit TKdExBatchExecute(int nBatchSize);
    ~TKdExBatchExecute() override;
    TKdExBatchExecute(const TKdExBatchExecute&) = delete;
    TKdExBatchExecute& operator=(const TKdExBatchExecute&) = delete;

    // Rows per batch.
    int BatchSize() const { return m_nBatchSize; }
    void SetBatchSize(int value) { m_nBatchSize = value; }
    // Rows posted so far.
    int64_t PostCount() const { return m_nPostCount; }
    // PostCount when the last flush ended.
    int64_t FlashCount() const { return m_nFlashCount; }
    // Where the inserter commits its rows itself, in groups: the rows of the groups whose COMMIT went through. None
    // where each flush leaves its rows to the caller's transaction, or to a commit of their own.
    virtual std::optional<int64_t> GroupCommittedRows() const { return std::nullopt; }
    // Of those groups, the rows of the one whose COMMIT's answer never came: they may or may not be stored.
    virtual int64_t GroupUnknownRows() const { return 0; }
    // The rows of the group whose COMMIT the database refused: not stored. 0 while none was.
    virtual int64_t GroupRefusedRows() const { return 0; }
    // Commits the group under way now, where the inserter commits in groups: what a caller counts as stored after
    // a failure is then what the database said it committed. Raises as the group's COMMIT did.
    virtual void CommitOpenGroup() {}
    // Leaves the group under way uncommitted for good: the link it went over was lost.
    virtual void AbandonGroup() {}
    // The columns the inserter was made for (a copy of its own), or nullptr.
    const TColumnList* Columns() const { return m_Columns.get(); }

    // Declares the next parameter.
    virtual void AddParam(const std::string& sParamName, TFieldType dataType, int nSize);
    int GetParamCount() const override { return static_cast<int>(m_ssParamNames.size()); }
    const std::string& GetParamName(int nIdx) const override;
    // The parameter's (converted) type.
    TFieldType GetParamType(int nIdx) const override;
    // The parameter type used for a column type; converting twice changes nothing.
    static TFieldType ParamTypeConvert(TFieldType fieldType);

    // Setters of parameter nIdx (from 0) of the current row: each hands its value to SetParamValue.
    void SetParamNull(int nIdx);
    void SetParamAsBoolean(int nIdx, bool value);
    void SetParamAsString(int nIdx, const std::string& value);
    void SetParamAsWideString(int nIdx, const std::string& value);
    void SetParamAsSmallInt(int nIdx, int16_t value);
    void SetParamAsInteger(int nIdx, int32_t value);
    void SetParamAsLongInt(int nIdx, int64_t value);
    void SetParamAsDouble(int nIdx, double value);
    // An exact decimal as its text.
    void SetParamAsBCD(int nIdx, const TDecimalText& value);
    // A currency amount in ten-thousandths.
    void SetParamAsCurrency(int nIdx, int64_t value);
    void SetParamAsDate(int nIdx, const TDateTimeValue& value);
    void SetParamAsTime(int nIdx, const TDateTimeValue& value);
    void SetParamAsDateTime(int nIdx, const TDateTimeValue& value);
    void SetParamAsBytes(int nIdx, const TBytes& value);
    // Stores parameter nIdx of the current row: where each inserter keeps a value. The base class ignores it.
    virtual void SetParamValue(int nIdx, TBatchValue value);
    // Converts CSV text by the parameter's type and calls the typed setter; bNull sets NULL whatever the text.
    void SetParamFromText(int nIdx, const std::string& sText, bool bNull);
    // As SetParamFromText for a field written without quotes: where columns keep any value, a number written as
    // its own shortest text goes to a text-typed column as that number (the export writes a number stored in a
    // text or untyped column so).
    void SetParamFromUnquotedText(int nIdx, const std::string& sText);
    // Reads a field of exactly nBits digits 0 and 1 (nBits of 2 or more) for parameter nIdx, a number parameter of a
    // bit column of that width, as the bits it spells, sent as their unsigned number: the bit string another
    // database writes for such a column, which as a number would be beyond the column's range or hold a leading zero
    // no number is written with. Any other text is the number it reads as.
    void SetParamBitWidth(int nIdx, int nBits);
    // Whether text that does not read as its parameter's type goes on as text instead of raising (a database whose
    // columns keep any value).
    void SetKeepUnreadableText(bool value) { m_bKeepUnreadableText = value; }
    // Where the database reads no offset in a date-time text, the zone its session runs in: a date-time written with
    // an offset goes as the wall clock this zone shows of that instant; and where the zone is a fixed offset, one
    // written without an offset for a column that keeps an instant (TColumnHolds::Instant) is read by the machine's
    // rules for its own date and goes as the wall clock of that offset.
    void SetInstantZone(std::optional<TWallClockZone> zone) { m_InstantZone = zone; }
    // What each parameter's column holds exactly (in parameter order): SetParamFromText refuses a field the column
    // would store changed, naming the column, and hands on another spelling of a value it holds in the one the
    // readers take. None set: every field goes to its reader as written.
    void SetColumnHolds(std::vector<TColumnHolds> holds) { m_Holds = std::move(holds); }
    const std::vector<TColumnHolds>& ColumnHolds() const { return m_Holds; }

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
    // Reads CSV text as another inserter does: its settings of SetKeepUnreadableText, SetInstantZone,
    // SetParamBitWidth and SetColumnHolds (an inserter that wraps another one takes the rows in its place).
    void TakeReadingOf(const TKdExBatchExecute& other);

    int m_nBatchSize;
    std::unique_ptr<TColumnList> m_Columns;
    std::vector<std::string> m_ssParamNames;
    std::vector<TFieldType> m_ParamTypes;
    TBatchDateTimeFormat m_DateTimeFormat;
    bool m_bDateSeparatorSlash = true;
    bool m_bKeepUnreadableText = false;
    // Per parameter, the width of its bit column (0: none); empty when no parameter has one.
    std::vector<int> m_BitWidths;
    std::optional<TWallClockZone> m_InstantZone;
    std::vector<TColumnHolds> m_Holds;
    int64_t m_nPostCount = 0;
    int64_t m_nFlashCount = 0;
    bool m_bBulkLoad = true;
    int64_t m_nLoadRowLimit = 100000;
    int64_t m_nLoadByteLimit = 8 << 20;

private:
    // SetParamFromText after the exactness check.
    // read: the 8-byte float the check read sText as, where it read one.
    void ReadParamText(int nIdx, const std::string& sText, const std::optional<double>& read = std::nullopt);
    // Keeps a date or date-time value as the last one read, for SetParamFromText to check its years; returns it.
    TBatchValue KeepReadDate(TBatchValue value);
    // The field as the check rewrote it, kept so that a row reuses its memory.
    std::string m_sRewritten;
    std::optional<double> m_CheckedReal;
    // The date or date-time the field being read was read as, where it was read as one.
    std::optional<TDateTimeValue> m_ReadDate;
};

// Inserters that hand every typed value on as one variant; each says where a value goes.
class TKdExBatchVariantInsert : public TKdExBatchExecute {
public:
    using TKdExBatchExecute::TKdExBatchExecute;

    // Currency goes on as its exact decimal text, every other value as it is.
    void SetParamValue(int nIdx, TBatchValue value) override;

protected:
    // Stores the value of parameter nIdx for the row being built.
    virtual void SetValue(int nIdx, TVariant value) = 0;
};

// How a decimal text ("-12.5", "1.5e3") reads as a currency amount.
enum class TCurrencyRead { Read, NotANumber, OutOfRange };

// The amount of a decimal text in ten-thousandths, rounded half away from zero at the fifth decimal and read
// digit by digit (no binary float on the way); value is set only when it reads, within -922337203685477.5808 to
// 922337203685477.5807.
TCurrencyRead ReadCurrencyText(std::string_view text, int64_t& value);

// The text of a currency amount in ten-thousandths: up to four decimals, no trailing zeros, "." as separator.
std::string CurrencyToText(int64_t value);
// Sign, digits with an optional point, optional exponent: the decimal text the databases read exactly.
bool IsDecimalText(std::string_view s);

// What the text of a field becomes on a database whose columns keep any value (SetKeepUnreadableText), in a column
// of parameter type paramType that is a number, truth-value or date-time column: a number written as digits is
// that number (an integer or a real), the words and forms the export writes for the column's type are a value of
// that type, and any other text is itself, which the database stores by its own rules for the column.
enum class TFreeTypedReading { Integer, Real, OfType, Text };
TFreeTypedReading FreeTypedReading(TFieldType paramType, std::string_view text);
// Whether FreeTypedReading answers for the parameter type (not a text or binary one).
bool IsFreeTypedParamType(TFieldType paramType);

} // namespace kdn2
