// The CSV/TSV writer and reader of the run, export and import modes: separators, quote marks, title line, NULL text.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/uConvert.h"
#include "base/uOption.h"
#include "dbaccess/uDataSet.h"
#include "script/CsvRecordReader.h"
#include "script/uStreamReader.h"

namespace kdn2 {

// Field separator: ",", tab or ";".
enum TFieldSeparater : uint8_t { fsComma, fsTab, fsSemicolon };

class TCsvIo;
class TRowTextSource;
enum class TColumnText : uint8_t;

// Progress during OutputFile: records written so far; setting cancel ends the file there (as a complete file).
using TIntervalCallback = std::function<void(TCsvIo& sender, int64_t nOutputRecordCount, bool& bCancel)>;

// Writes a data set to a delimited text file and reads such files back, record by record.
class TCsvIo {
public:
    TCsvIo() = default;

    // File written or read.
    const std::string& FileName() const { return m_sFileName; }
    void SetFileName(std::string s) { m_sFileName = std::move(s); }
    // The data set to write, or to fill for InputFile; not owned.
    TDataSet* DataSource() const { return m_DataSet; }
    void SetDataSource(TDataSet* ds) { m_DataSet = ds; }
    // Quote character of the writer; the reader reads "'" for qmSingle and '"' for every other value.
    TQuotateMark QuotateMark() const { return m_QuotateMark; }
    void SetQuotateMark(TQuotateMark q) { m_QuotateMark = q; }
    // Quote the fields of non-text types too.
    bool QuotateAll() const { return m_bQuotateAll; }
    void SetQuotateAll(bool b) { m_bQuotateAll = b; }
    // Values may be of another kind than their column's type (SQLite): each is written as it is stored, and one the
    // file could not tell apart from a value of the column's type (a blob outside a binary column, the text 'true'
    // in a Boolean one) fails naming its column.
    bool AnyValueInAnyColumn() const { return m_bAnyValueInAnyColumn; }
    void SetAnyValueInAnyColumn(bool b) { m_bAnyValueInAnyColumn = b; }
    // Quote the NULL text.
    bool QuotateNull() const { return m_bQuotateNull; }
    void SetQuotateNull(bool b) { m_bQuotateNull = b; }
    // Text written for NULL, and the raw field text read as NULL.
    const std::string& NullString() const { return m_sNullString; }
    void SetNullString(std::string s) { m_sNullString = std::move(s); }
    // Date pattern for date and date-time fields; empty keeps "yyyy/mm/dd".
    const std::string& DateFormat() const { return m_sDateFormat; }
    void SetDateFormat(std::string s) { m_sDateFormat = std::move(s); }
    // Time pattern; empty keeps "hh:nn:ss".
    const std::string& TimeFormat() const { return m_sTimeFormat; }
    void SetTimeFormat(std::string s) { m_sTimeFormat = std::move(s); }
    // "T" between date and time of date-time fields.
    bool ISO8601Separator() const { return m_bISO8601Separator; }
    void SetISO8601Separator(bool b) { m_bISO8601Separator = b; }
    TFieldSeparater FieldSeparater() const { return m_FieldSeparater; }
    void SetFieldSeparater(TFieldSeparater f) { m_FieldSeparater = f; }
    // Append to an existing file (no second byte-order mark).
    bool FileAppend() const { return m_bFileAppend; }
    void SetFileAppend(bool b) { m_bFileAppend = b; }
    // Title line: none, field names or display labels.
    TUseTitle UseTitle() const { return m_UseTitle; }
    void SetUseTitle(TUseTitle u) { m_UseTitle = u; }
    // Zero padding of decimals up to their scale.
    bool NumericScale() const { return m_bNumericScale; }
    void SetNumericScale(bool b) { m_bNumericScale = b; }
    // Write fields whose Visible is off.
    bool OutputInvisibleField() const { return m_bOutputInvisibleField; }
    void SetOutputInvisibleField(bool b) { m_bOutputInvisibleField = b; }
    TBinaryExpressionMode BinaryExpressionMode() const { return m_BinaryExpressionMode; }
    void SetBinaryExpressionMode(TBinaryExpressionMode m) { m_BinaryExpressionMode = m; }
    // Encoding of bemEncodingString; not owned.
    const TEncoding* BinaryEncoding() const { return m_BinaryEncoding; }
    void SetBinaryEncoding(const TEncoding* e) { m_BinaryEncoding = e; }
    // Write a database's zero date as zeros.
    bool UsingZeroDate() const { return m_bUsingZeroDate; }
    void SetUsingZeroDate(bool b) { m_bUsingZeroDate = b; }
    TBooleanStyle BooleanStyle() const { return m_BooleanStyle; }
    void SetBooleanStyle(TBooleanStyle s) { m_BooleanStyle = s; }
    // Strip trailing blanks and control characters of text fields (not of a value that is nothing else).
    bool StringTrimR() const { return m_StringTrimR; }
    void SetStringTrimR(bool b) { m_StringTrimR = b; }
    // Longest record ReadRecord takes, in bytes of text, so that a file without line ends cannot take all memory.
    size_t MaxRecordBytes() const { return m_nMaxRecordBytes; }
    void SetMaxRecordBytes(size_t n) { m_nMaxRecordBytes = n; }
    // Progress event of OutputFile.
    const TIntervalCallback& OnIntervalCallback() const { return m_OnIntervalCallback; }
    void SetOnIntervalCallback(TIntervalCallback cb) { m_OnIntervalCallback = std::move(cb); }

    // Writes the data set from its current row to its end into FileName in encoding (nullptr: the locale's
    // charset), every line ended by sLineBreak; returns the records written. A new or replaced file gets the
    // encoding's byte-order mark. The file appears only complete: any error (a failed fetch included) leaves the
    // target as it was and propagates. A character the encoding cannot hold raises, naming it, its row and the file.
    int64_t OutputFile(const TEncoding* encoding, std::string_view sLineBreak);
    // OutputFile in the locale's charset with CR LF.
    int64_t OutputFile();
    // The title line without its line break; empty without a data set.
    std::string TitleString() const;
    // The current record as one line without its line break; empty without a data set.
    std::string RecordString() const;
    // Reads one record (which may span lines inside quotes) into lines; always true. The caller checks
    // reader.EndOfStream() before each call. A quote opens a quoted stretch only at the start of a field; elsewhere
    // it is a character of the field. Raises ECsvRecordError for a quoted field still open at the end of the file
    // and for a record longer than MaxRecordBytes.
    bool ReadRecord(TStreamReader& reader, TCsvRecord& lines) const;
    // The first record of FileName; encoding nullptr reads UTF-8 unless a byte-order mark says otherwise.
    bool ReadTitle(TCsvRecord& lines, const TEncoding* encoding) const;
    // Quote characters of the writer's mark in the line.
    int QuoteCount(std::string_view sLine) const;
    // Appends the records of FileName (read in the locale's charset) to the data set, which must be a
    // TMemoryDataSet; returns the records read. A field that does not convert to its column's type raises.
    int64_t InputFile();

private:
    std::vector<TField*> WrittenFields() const;
    void AppendTitle(std::string& out, const std::vector<TField*>& fields) const;
    void AppendRecord(std::string& out, const std::vector<TField*>& fields) const;
    // AppendRecord taking field i from the row texts of source when kinds[i] is not None (columns[i]: its column).
    void AppendRecord(std::string& out, const std::vector<TField*>& fields, const TRowTextSource* source,
                      const std::vector<TColumnText>& kinds, const std::vector<int>& columns) const;
    // Per written field, the kind of text source hands it over as (None: written from its typed value); source
    // is told to leave those fields unloaded.
    std::vector<TColumnText> TextColumns(TRowTextSource& source, const std::vector<TField*>& fields) const;
    std::string_view Quote() const;
    char Separator() const;

    std::string m_sFileName;
    TDataSet* m_DataSet = nullptr;
    TQuotateMark m_QuotateMark = qmDouble;
    bool m_bQuotateAll = false;
    bool m_bQuotateNull = false;
    bool m_bAnyValueInAnyColumn = false;
    std::string m_sNullString;
    std::string m_sDateFormat;
    std::string m_sTimeFormat;
    bool m_bISO8601Separator = false;
    TFieldSeparater m_FieldSeparater = fsComma;
    bool m_bFileAppend = false;
    TUseTitle m_UseTitle = utDisplayLabel;
    bool m_bNumericScale = false;
    bool m_bOutputInvisibleField = true;
    TBinaryExpressionMode m_BinaryExpressionMode = bemHex;
    const TEncoding* m_BinaryEncoding = nullptr;
    bool m_bUsingZeroDate = true;
    TBooleanStyle m_BooleanStyle = bsTrueFalse;
    bool m_StringTrimR = false;
    TIntervalCallback m_OnIntervalCallback;
    size_t m_nMaxRecordBytes = size_t{1} << 29;
};

// True for the field types whose values the writer always quotes and escapes.
bool IsCsvTextFieldType(TFieldType type);

// A column value from its text as an edit box would take it: integers, numbers, decimals, Booleans and
// "yyyy/mm/dd hh:nn:ss.zzz" date-times are parsed (raising EConvertError when they do not read), binary columns
// take the text's bytes, every other column the text.
TVariant FieldValueFromText(const TFieldDef& def, const std::string& text);

} // namespace kdn2
