// The CSV import mode of the command object: /IMPORT reads files into tables through the connection's batch
// inserter, optionally emptying the tables first and inside one transaction.
#include "app/uKdN2cmd.h"

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/uCsvTableFiles.h"
#include "app/uImportCodes.h"
#include "app/uModeSwitches.h"
#include "app/uScriptRunner.h"
#include "batch/uKdExBatchChoice.h"
#include "connection/uDBVendorOp.h"
#include "connection/uKdExConnection.h"
#include "dbaccess/uDbAccess.h"
#include "dbaccess/uStatementWatchdog.h"
#include "base/uSafeFileWriter.h"
#include "base/uTextUtils.h"
#include "script/uStreamReader.h"

namespace kdn2 {

namespace {

constexpr uintmax_t kJisFileLimit = 104857600;

// Databases where TRUNCATE ends the open transaction (an implicit commit), or where its failure spoils it.
// A deletion whose statement may have reached the server and whose answer never came: the rows may be gone or
// not, and the run says so rather than either.
void RefuseUnknownDeletion(const std::string& table, const EDbError& e)
{
    if (e.Kind() != TDbErrorKind::OutcomeUnknown) return;
    EDbError unknown(e.Backend(),
                     fmt::format("/DeleteTable: whether the rows of {} were deleted is unknown: {}", table, e.what()),
                     e.NativeCode(), e.SqlState());
    unknown.SetKind(e.Kind());
    throw unknown;
}

// Empties table by sql, a statement the database may refuse; false when it did. One that may have reached the
// server without an answer ends the run.
bool TryEmpty(TKdExConnection& connection, const std::string& table, const std::string& sql)
{
    try {
        connection.ExecuteSQL(sql);
        return true;
    } catch (const EDbError& e) {
        RefuseUnknownDeletion(table, e);
    } catch (const Exception&) {
        // Refused: the caller empties the table another way.
    }
    return false;
}

bool TruncateBreaksTransaction(TKdExConnection& connection)
{
    return connection.Dialect().TruncateEndsTransaction(connection);
}

// The row (from 1) of the array that failed, when e is the error of one row of an array execution, its mention
// taken off message (e's text): the row is the back end's own field, so a message that happens to end in the same
// words (a trigger's text, a value) is never read as a row.
std::optional<int> TakeArrayRow(const std::exception& e, std::string& message)
{
    const auto* error = dynamic_cast<const EDbError*>(&e);
    if (!error || !error->ArrayRow()) return std::nullopt;
    const std::string mention = fmt::format(" (array row {})", *error->ArrayRow());
    if (message.ends_with(mention)) message.resize(message.size() - mention.size());
    return error->ArrayRow();
}

// Switches identity insert off again when the file's import ends, whichever way it ends.
class TIdentityInsertGuard {
public:
    TIdentityInsertGuard(TKdExConnection& connection, std::string table)
        : m_Connection(connection), m_sTable(std::move(table))
    {
    }
    ~TIdentityInsertGuard()
    {
        if (!m_bOn) return;
        try {
            m_Connection.Dialect().SetIdentityInsert(m_Connection, m_sTable, false);
        } catch (...) {
            // Switching off is tidying up in a destructor, which must not throw: its failure must not hide the
            // import's own result.
        }
    }
    void SetOn() { m_bOn = true; }

private:
    TKdExConnection& m_Connection;
    std::string m_sTable;
    bool m_bOn = false;
};

// Puts the session back as it was before the import, whichever way the import ends.
class TSessionRestore {
public:
    TSessionRestore(TKdExConnection& connection, std::string sStatement)
        : m_Connection(connection), m_sStatement(std::move(sStatement))
    {
    }
    ~TSessionRestore()
    {
        if (m_sStatement.empty()) return;
        try {
            m_Connection.ExecuteSQL(m_sStatement);
        } catch (...) {
            // Tidying up in a destructor, which must not throw: its failure must not hide the import's own result.
        }
    }
    TSessionRestore(const TSessionRestore&) = delete;
    TSessionRestore& operator=(const TSessionRestore&) = delete;

private:
    TKdExConnection& m_Connection;
    std::string m_sStatement;
};

// How one file is read into one table.
struct TCsvTableImportSettings {
    std::string TableName;
    std::string FileName;
    bool SkipFirstRow;
    bool QuotedEmptyIsNull;
    bool UnquotedEmptyIsNull;
    TFieldSeparater Format;
    int MultiRowInsert;
    std::string NullString;
};

// The import of one file into one table. Rows are numbered from 1 as read (the skipped title not counted). A batch
// fails as one unit, so the rows stored are those of the batches sent before it. The rows of a batch or bulk load
// that failed are sent again to find the failing one: read again from the file where it can be read twice, so that
// a bulk load as long as a commit group holds no copy of its rows; else kept, and the load kept short.
class TCsvTableImport {
public:
    TCsvTableImport(TKdExConnection& connection, const TEncoding& encoding, TCsvTableImportSettings settings);
    TCsvTableImport(const TCsvTableImport&) = delete;
    TCsvTableImport& operator=(const TCsvTableImport&) = delete;
    // Opens the file and reads its first record (the title skipped): a file that cannot be opened or read fails
    // before anything is done to the table.
    void Open();
    // Reads every row of the file into the table (opened first where Open was not called); the number of rows read.
    int64_t Run();

private:
    // A reader of the file positioned on its first row (the title skipped).
    std::unique_ptr<TStreamReader> OpenReader();
    // The table's columns, under the name the database knows it by.
    void FindColumns();
    // Identity insert on where the table has it, and the inserter started.
    void StartInserter();
    // Sets parameter i of target, for the table's column column, to field.
    void SetParam(TKdExBatchExecute& target, int i, int column, const TCsvValue& field);
    // The ASCII characters the server writes in set at other bytes than their own (sjis writes "\" at 0x815F): a
    // field holding one goes as the file's codes too. Asked once in the run.
    const std::string& AsciiWrittenOtherwise(const TScriptServerSet& set);
    // Raises, naming the column and the code, where text (read by m_ServerReading) kept a code the server reads as
    // no character of the connection's set.
    void RefuseUnreadCode(std::string_view text, int column) const;
    // Sets the fields of one record as the parameters of target's current row.
    void SetRow(TKdExBatchExecute& target, const TCsvRecord& fields);
    // Reads the next record; a broken or unreadable file stores what went before it and fails.
    void ReadRecord();
    // Hands the record just read to the inserter.
    void PostRow();
    // Sends what the inserter holds.
    void Flush();
    // An inserter of the table, started, with batches of nBatchSize rows.
    std::unique_ptr<TKdExBatchExecute> NewInserter(int nBatchSize);
    // Counts the record just read when its fields do not match the table's columns.
    void CountFieldMismatch();
    // The warning that rows held more or fewer fields than the table has columns, when any did.
    void WarnFieldMismatch() const;

    // Row `row` of the file, again.
    const TCsvRecord& Fetch(int64_t row);
    // Keeps the record just read while it may have to go again.
    void Keep(const TCsvRecord& record);
    // The rows up to storedNow are in the table: none of them goes again.
    void Forget(int64_t storedNow);
    // Commits the group under way first, where the inserter commits in groups.
    Exception ImportError(int64_t row, const std::string& message);
    // The error of the batch of rows stored+1 .. last that failed with e, naming the row that failed in it;
    // lastRow is the row the run had reached when the batch went.
    Exception BatchError(const std::exception& e, int64_t last, int64_t lastRow);
    // A bulk load of the rows stored+1 .. last failed as a whole, its rows undone: they go again in batches of the
    // inserter's size, each checked alone, which stores and reports what those batches would have. Nothing to
    // report when they all go through.
    std::optional<Exception> ResendLoad(int64_t last);
    // What failed in a Post or Flash of the inserter: a bulk load goes again, anything else is the batch's error.
    void SendFailed(const std::exception& e);
    // The error e of a send that left the link lost, outside a transaction of the run's: the rows committed before
    // it, and those whose fate is unknown; the group under way is left to the connection's end.
    Exception LinkLostError(const std::exception& e);
    // The error of the rows first .. last, sent as one statement, when e ended the connection because the statement
    // was over the server's size limit: it names the largest of them and the limit, and nothing goes again over the
    // lost connection. None for any other error.
    std::optional<Exception> SizeLimitError(const std::exception& e, int64_t first, int64_t last);

    TKdExConnection& m_Connection;
    const TEncoding& m_Encoding;
    // The file's codes as the server reads them in the session's set, where it reads some as other characters than
    // m_Encoding does (TDBVendorOp::FileReadByServer); else none, and the file is read by m_Encoding.
    std::unique_ptr<TEncoding> m_ServerReading;
    // Else, for a Shift_JIS or EUC-JP file, m_Encoding's reading that keeps the codes it reads as it reads others
    // (TwinKeepingEncoding): a column of the server's own set gets the code the file holds, any other the ordinary
    // reading of it.
    std::unique_ptr<TEncoding> m_TwinReading;
    const TCsvTableImportSettings m_Settings;
    TCsvIo m_Csv;
    size_t m_nBufferSize = 65536;
    std::unique_ptr<TStreamReader> m_Input;
    TCsvRecord m_Fields;
    // The record Open read, waiting in m_Fields for the inserter.
    bool m_bFirstHeld = false;
    std::string m_sTable;
    std::unique_ptr<TColumnList> m_Columns;
    // Goes before the inserter, which holds the rows of its last batch until it goes.
    std::optional<TIdentityInsertGuard> m_Identity;
    bool m_bCallersTransaction = false;
    // The table keeps what a statement stored whatever becomes of the transaction (MyISAM).
    bool m_bKeepsRows = false;
    int m_nBatchSize;
    std::unique_ptr<TKdExBatchExecute> m_Inserter;
    // Per column: whether it is spatial, taking the database's own form of the text the export wrote.
    std::vector<bool> m_Geometry;
    // By column: the server's own set its text is read by (TDBVendorOp::ServerSetColumns), where the file is in that
    // set's shape; and what the server read each code of those sets asked so far as.
    std::vector<std::optional<TScriptServerSet>> m_ColumnSets;
    std::map<std::string, std::map<std::string, std::string>> m_ServerCodes;
    std::map<std::string, std::string> m_AsciiWrittenOtherwise;
    size_t m_nColumns = 0;
    // Rows with a field beyond the last column (dropped), and rows short of a column (stored as NULL, not the
    // column's default): how many, and the first of each.
    int64_t m_nLongRows = 0;
    int64_t m_nFirstLongRow = 0;
    int64_t m_nShortRows = 0;
    int64_t m_nFirstShortRow = 0;
    // Per column: the inserter's parameter its field goes to, -1 for a column the database computes.
    std::vector<int> m_Params;
    // The columns the insert names, comma-separated; empty: every column.
    std::string m_sInsertColumns;

    int64_t m_nRows = 0;
    int64_t m_nPosted = 0; // the last row handed to the inserter
    int64_t m_nStored = 0;
    bool m_bLinkLost = false; // the connection ended: rows sent but not yet committed are not stored
    bool m_bReread = false;
    TCsvRecordList m_Pending;
    int64_t m_nPendingFirst = 1; // the row of m_Pending's first record
    std::unique_ptr<TStreamReader> m_Rereader;
    int64_t m_nRereadNext = 1; // the row m_Rereader reads next
    TCsvRecord m_Kept;
};

TCsvTableImport::TCsvTableImport(TKdExConnection& connection, const TEncoding& encoding,
                                 TCsvTableImportSettings settings)
    : m_Connection(connection), m_Encoding(encoding), m_Settings(std::move(settings)),
      m_nBatchSize(m_Settings.MultiRowInsert)
{
    if (TDBVendorOp* op = m_Connection.VendorOp()) m_ServerReading = op->FileReadByServer(m_Connection, m_Encoding);
    if (!m_ServerReading) m_TwinReading = TwinKeepingEncoding(m_Encoding);
    m_Csv.SetFieldSeparater(m_Settings.Format);
    if (m_Encoding.Name() == "ISO-2022-JP") {
        std::error_code ec;
        const uintmax_t size = std::filesystem::file_size(m_Settings.FileName, ec);
        if (!ec) {
            if (size > kJisFileLimit) throw Exception("CSV files for JIS code pages can only import up to 100 MB.");
            // The escape sequences carry state from line to line: the file is decoded in one piece.
            m_nBufferSize = std::max<size_t>(static_cast<size_t>(size), 1);
        }
    }
}

void TCsvTableImport::Open()
{
    m_Input = OpenReader();
    if (m_Input->EndOfStream()) return;
    try {
        m_Csv.ReadRecord(*m_Input, m_Fields);
    } catch (const ECsvRecordError& e) {
        throw ImportError(1, e.what());
    }
    ++m_nRows;
    m_bFirstHeld = true;
}

int64_t TCsvTableImport::Run()
{
    if (!m_Input) Open();
    const TFileTextScope fileText(m_Connection, m_Encoding);
    FindColumns();
    StartInserter();
    std::error_code ec;
    m_bReread = std::filesystem::is_regular_file(m_Settings.FileName, ec);
    if (m_bReread) m_Inserter->SetBulkLoadLimits(INT64_MAX, INT64_MAX);
    try {
        while (m_bFirstHeld || !m_Input->EndOfStream()) {
            if (m_bFirstHeld)
                m_bFirstHeld = false;
            else
                ReadRecord();
            if (m_Fields.size() != m_nColumns) CountFieldMismatch();
            PostRow();
        }
        Flush();
    } catch (...) {
        // The rows stored before the failure lost their fields as well.
        WarnFieldMismatch();
        throw;
    }
    WarnFieldMismatch();
    return m_nRows;
}

void TCsvTableImport::CountFieldMismatch()
{
    if (m_Fields.size() < m_nColumns) {
        if (m_nShortRows++ == 0) m_nFirstShortRow = m_nRows;
        return;
    }
    // A field beyond the columns that holds nothing (a separator ending the line) loses nothing.
    const bool lost = std::any_of(m_Fields.begin() + static_cast<std::ptrdiff_t>(m_nColumns), m_Fields.end(),
                                  [](const TCsvValue& field) { return !field.IsNull || !field.Text.empty(); });
    if (lost && m_nLongRows++ == 0) m_nFirstLongRow = m_nRows;
}

void TCsvTableImport::WarnFieldMismatch() const
{
    std::string what;
    if (m_nLongRows > 0)
        what = fmt::format("rows with more fields than the table's {} columns: {} (the first: row {}), the fields "
                           "beyond the columns not stored",
                           m_nColumns, m_nLongRows, m_nFirstLongRow);
    if (m_nShortRows > 0)
        what += fmt::format("{}rows with fewer fields than the table's {} columns: {} (the first: row {}), the columns "
                            "missing stored as NULL, not as their defaults",
                            what.empty() ? "" : "; ", m_nColumns, m_nShortRows, m_nFirstShortRow);
    if (what.empty()) return;
    m_Connection.Log().WriteWarn(fmt::format("Import - {}({}): {}", m_Settings.TableName, m_Settings.FileName, what));
}

std::unique_ptr<TStreamReader> TCsvTableImport::OpenReader()
{
    // The file was checked whole when it was first opened; reading it again for a row's text need not do so.
    auto opened = std::make_unique<TStreamReader>(m_Settings.FileName,
                                                  m_ServerReading ? m_ServerReading.get()
                                                  : m_TwinReading ? m_TwinReading.get()
                                                                  : &m_Encoding,
                                                  false, m_nBufferSize, !m_Input);
    AddRunInput(m_Settings.FileName, "the file the run imports");
    TCsvRecord title;
    if (m_Settings.SkipFirstRow && !opened->EndOfStream()) m_Csv.ReadRecord(*opened, title);
    return opened;
}

void TCsvTableImport::FindColumns()
{
    m_sTable = m_Settings.TableName;
    m_Columns = m_Connection.CreateTableColumnList(m_sTable);
    if (m_Columns->Count() == 0) {
        m_sTable = m_Connection.NormalizeTableName(m_sTable);
        m_Columns = m_Connection.CreateTableColumnList(m_sTable);
    }
    if (m_Columns->Count() == 0) throw Exception("Table is not found.");
    // A column the database computes takes no value: its field in the file (the export writes it) is left out.
    const TStringList computed = m_Connection.Dialect().ComputedColumns(m_Connection, m_sTable);
    std::string left;
    for (int i = 0, param = 0; i < m_Columns->Count(); ++i) {
        const std::string& name = m_Columns->GetColumnInfo(i).Name;
        const bool isComputed = std::find(computed.begin(), computed.end(), name) != computed.end();
        m_Params.push_back(isComputed ? -1 : param++);
        if (isComputed) {
            left += (left.empty() ? "" : ", ") + name;
        } else {
            m_sInsertColumns += (m_sInsertColumns.empty() ? "" : ",") + name;
        }
    }
    if (left.empty()) {
        m_sInsertColumns.clear();
        return;
    }
    m_Connection.Log().WriteWarn(
        fmt::format("Import: the fields of {} in {} are left out: the database computes those columns.", left,
                    m_Settings.FileName));
}

void TCsvTableImport::StartInserter()
{
    // Identity insert goes off again after this file even inside a transaction: SQL Server allows it on for one
    // table per session, so leaving it on would make the next table's import fail.
    m_Identity.emplace(m_Connection, m_sTable);
    try {
        if (m_Connection.Dialect().SetIdentityInsert(m_Connection, m_sTable, true)) m_Identity->SetOn();
    } catch (const Exception& e) {
        // The database refusing identity insert (EDbError for a missing privilege, or the Exception a provider
        // raises for it): a table the user may not alter still imports its other columns, and the log says why its
        // identity values are the database's own.
        m_Connection.Log().WriteWarn(
            fmt::format("Import: identity insert not switched on for {}: {}", m_sTable, e.what()));
    }

    // Asked before the inserter starts: an inserter that commits in groups holds a transaction of its own.
    m_bCallersTransaction = m_Connection.InTransaction();
    // The file's rows are the most one statement can carry (a pipe's size is not known).
    std::error_code ec;
    const uintmax_t fileBytes = std::filesystem::file_size(m_Settings.FileName, ec);
    m_Connection.Dialect().ExpectStatementSize(m_Connection, ec || fileBytes > static_cast<uintmax_t>(INT64_MAX)
                                                                 ? INT64_MAX
                                                                 : static_cast<int64_t>(fileBytes));
    // A table that keeps part of a failed statement would get the rows before the failing one twice when its
    // batch went again: it takes one row per statement.
    const bool bRowByRow = !m_Connection.Dialect().UndoesFailedStatement(m_Connection, m_sTable);
    m_bKeepsRows = bRowByRow;
    if (bRowByRow) m_nBatchSize = 1;
    const int columnCount = m_Columns->Count();
    m_ColumnSets.assign(static_cast<size_t>(columnCount), std::nullopt);
    const bool shiftJis = m_Encoding.Name() == "Shift_JIS";
    // The codes of a column that takes them through an expression stand in the statement as that expression.
    std::map<std::string, std::string> expressions;
    const std::map<std::string, TScriptServerSet> sets =
        m_ServerReading || (!shiftJis && m_Encoding.Name() != "EUC-JP")
            ? std::map<std::string, TScriptServerSet>()
            : m_Connection.Dialect().ServerSetColumns(m_Connection, m_sTable);
    for (int i = 0; i < columnCount && !sets.empty(); ++i)
        if (const auto it = sets.find(m_Columns->GetColumnInfo(i).Name);
            it != sets.end() && it->second.ShiftJisCodes == shiftJis) {
            TScriptServerSet set = it->second;
            set.AsciiWrittenOtherwise = AsciiWrittenOtherwise(set);
            if (!set.CodesExpression.empty()) expressions.emplace(it->first, set.CodesExpression);
            m_ColumnSets[static_cast<size_t>(i)] = std::move(set);
        }
    m_Inserter = m_Connection.Dialect().ImportInserter(m_Connection, m_sTable,
                                                       CreateBatchInsert(m_Connection, m_sTable, m_nBatchSize,
                                                                         m_sInsertColumns, expressions));
    if (bRowByRow) m_Inserter->SetBulkLoad(false);
    m_Inserter->Start();
    m_nColumns = static_cast<size_t>(columnCount);
    m_Geometry.resize(static_cast<size_t>(columnCount));
    for (int i = 0; i < columnCount; ++i)
        m_Geometry[static_cast<size_t>(i)] = m_Connection.Dialect().IsGeometryColumn(m_Columns->GetColumnInfo(i));
}

void TCsvTableImport::SetRow(TKdExBatchExecute& target, const TCsvRecord& fields)
{
    const int columnCount = m_Columns->Count();
    for (int column = 0; column < columnCount; ++column) {
        const int i = m_Params[static_cast<size_t>(column)];
        if (i < 0) continue;
        if (column >= static_cast<int>(fields.size())) {
            target.SetParamNull(i);
            continue;
        }
        const TCsvValue& field = fields[static_cast<size_t>(column)];
        if (m_ServerReading) RefuseUnreadCode(field.Text, column);
        // The code the file holds reaches a column of the server's own Japanese set as itself.
        if (const std::optional<TScriptServerSet>& set = m_ColumnSets[static_cast<size_t>(column)];
            set && (!set->CodesExpression.empty() || !IsAsciiText(field.Text) ||
                    field.Text.find_first_of(set->AsciiWrittenOtherwise) != std::string::npos)) {
            // (The null string, written without quotes, stays NULL.)
            const bool null = !field.Quoted && !m_Settings.NullString.empty() && field.Text == m_Settings.NullString;
            size_t bad = std::string::npos;
            const std::string codes = null ? std::string() : TwinCodesAsBytes(field.Text, m_Encoding, bad);
            const std::string& name = m_Columns->GetColumnInfo(column).Name;
            // A code that cannot reach the column as itself is refused naming the column it was meant for.
            const auto ask = [&](const std::vector<std::string>& asked) {
                try {
                    return m_Connection.Dialect().ServerReadsCodes(m_Connection, *set, asked);
                } catch (const EDbError&) {
                    throw;
                } catch (const Exception& e) {
                    throw Exception(fmt::format("Column \"{}\": {}", name, e.what()));
                }
            };
            TCsvValue read = field;
            // Into a column whose every value goes as codes, an empty field goes as no codes, or NULL.
            if (!set->CodesExpression.empty() && !null && (bad != std::string::npos || codes.empty())) {
                if (bad != std::string::npos)
                    throw Exception(fmt::format("Column \"{}\": the text has no codes of {}.", name, set->Name));
                if (field.IsNull ? m_Settings.UnquotedEmptyIsNull : m_Settings.QuotedEmptyIsNull)
                    target.SetParamNull(i);
                else
                    target.SetParamAsBytes(i, TBytes());
                continue;
            }
            // Text the file's table cannot write back goes as it reads, to be refused where it is sent.
            if (null || bad != std::string::npos) {
                read.Text = RestoreTwinCodes(field.Text, m_Encoding);
                SetParam(target, i, column, read);
                continue;
            }
            // A set the server checks as it takes the codes is not asked of them first.
            if (set->CodesExpression.empty())
                RefuseCodesTheSetLacks(codes, *set, name, m_ServerCodes[set->Name],
                                       m_Connection.Dialect().ServerSetColumnTakesCodes(), ask);
            if (m_Connection.Dialect().ServerSetColumnTakesCodes()) {
                target.SetParamAsBytes(i, TBytes(codes.begin(), codes.end()));
                continue;
            }
            read.Text = ReadCodesByServerTable(codes, m_Encoding, *set, m_ServerCodes[set->Name], ask);
            SetParam(target, i, column, read);
            continue;
        }
        if (m_TwinReading && HoldsTwinCodes(field.Text)) {
            TCsvValue read = field;
            read.Text = RestoreTwinCodes(field.Text, m_Encoding);
            SetParam(target, i, column, read);
            continue;
        }
        SetParam(target, i, column, field);
    }
}

void TCsvTableImport::RefuseUnreadCode(std::string_view text, int column) const
{
    for (size_t at = text.find_first_of("\xF3\xF4"); at != std::string_view::npos;
         at = text.find_first_of("\xF3\xF4", at + 1))
        if (const std::string code = KeptCodeAt(text, at); !code.empty())
            throw Exception(fmt::format("Column \"{}\": the file's code 0x{} is no character of the connection's "
                                        "character set, in which the server reads the file's text: it cannot be sent.",
                                        m_Columns->GetColumnInfo(column).Name, BytesToHex(code)));
}

const std::string& TCsvTableImport::AsciiWrittenOtherwise(const TScriptServerSet& set)
{
    const auto it = m_AsciiWrittenOtherwise.find(set.Name);
    if (it != m_AsciiWrittenOtherwise.end()) return it->second;
    return m_AsciiWrittenOtherwise[set.Name] = m_Connection.Dialect().ServerWritesAsciiOtherwise(m_Connection, set);
}

void TCsvTableImport::SetParam(TKdExBatchExecute& target, int i, int column, const TCsvValue& field)
{
    // The reader marks an empty field written without quotes; an empty quoted one is plain text.
    const bool unquoted = field.IsNull;
    if (field.Text.empty()) {
        if ((unquoted && m_Settings.UnquotedEmptyIsNull) || (!unquoted && m_Settings.QuotedEmptyIsNull))
            target.SetParamNull(i);
        else
            // Through the reader and the exactness check as any text: an empty text is no number or time.
            target.SetParamFromText(i, std::string(), false);
    } else if (!m_Settings.NullString.empty() && !field.Quoted && field.Text == m_Settings.NullString) {
        target.SetParamNull(i);
    } else if (m_Geometry[static_cast<size_t>(column)]) {
        target.SetParamAsBytes(i, m_Connection.Dialect().GeometryFromText(field.Text));
    } else if (!field.Quoted) {
        target.SetParamFromUnquotedText(i, field.Text);
    } else {
        target.SetParamFromText(i, field.Text, false);
    }
}

void TCsvTableImport::ReadRecord()
{
    try {
        m_Csv.ReadRecord(*m_Input, m_Fields);
    } catch (const ECsvRecordError& e) {
        // The rows read before the broken record are good: they are stored before the run ends.
        Flush();
        throw ImportError(m_nRows + 1, e.what());
    } catch (const std::exception&) {
        // An unreadable file stores the batches sent before it: a bulk load holding them ends first.
        try {
            m_Inserter->EndBulkLoad();
        } catch (const std::exception& e) {
            SendFailed(e);
        }
        throw;
    }
    ++m_nRows;
}

void TCsvTableImport::PostRow()
{
    try {
        SetRow(*m_Inserter, m_Fields);
    } catch (const std::exception& e) {
        Flush();
        throw ImportError(m_nRows, e.what());
    }
    Keep(m_Fields);
    m_nPosted = m_nRows;
    try {
        m_Inserter->Post();
    } catch (const std::exception& e) {
        SendFailed(e);
    }
    if (m_Inserter->FlashCount() == m_Inserter->PostCount()) Forget(m_Inserter->FlashCount());
}

void TCsvTableImport::Flush()
{
    try {
        m_Inserter->Flash();
    } catch (const std::exception& e) {
        SendFailed(e);
    }
    Forget(m_Inserter->FlashCount());
}

std::unique_ptr<TKdExBatchExecute> TCsvTableImport::NewInserter(int nBatchSize)
{
    auto inserter =
        m_Connection.Dialect().ImportInserter(m_Connection, m_sTable,
                                              CreateBatchInsert(m_Connection, m_sTable, nBatchSize, m_sInsertColumns));
    inserter->SetBulkLoad(false);
    inserter->Start();
    return inserter;
}

const TCsvRecord& TCsvTableImport::Fetch(int64_t row)
{
    if (!m_bReread) {
        m_Pending.Get(static_cast<size_t>(row - m_nPendingFirst), m_Kept);
        return m_Kept;
    }
    if (!m_Rereader || row < m_nRereadNext) {
        m_Rereader = OpenReader();
        m_nRereadNext = 1;
    }
    for (; m_nRereadNext <= row; ++m_nRereadNext) m_Csv.ReadRecord(*m_Rereader, m_Kept);
    return m_Kept;
}

void TCsvTableImport::Keep(const TCsvRecord& record)
{
    if (!m_bReread) m_Pending.Add(record);
}

void TCsvTableImport::Forget(int64_t storedNow)
{
    m_nStored = storedNow;
    m_Pending.Clear();
    m_nPendingFirst = m_nStored + 1;
}

Exception TCsvTableImport::ImportError(int64_t row, const std::string& message)
{
    std::string text =
        fmt::format("Import error - {}({}:{}) : {}", m_Settings.TableName, m_Settings.FileName, row, message);
    // The rows said stored are those the database answered as committed: the group under way commits now, before
    // they are counted, rather than on the inserter's way out.
    if (!m_bLinkLost && !m_bCallersTransaction && m_Inserter && m_Inserter->GroupCommittedRows()) {
        try {
            m_Inserter->CommitOpenGroup();
        } catch (const std::exception& e) {
            const int64_t committed = m_Inserter->GroupCommittedRows().value_or(0);
            if (const int64_t unknown = m_Inserter->GroupUnknownRows(); unknown > 0)
                return Exception(fmt::format("{} ({} rows of the file were committed before it; whether the {} rows "
                                             "after them were committed is unknown: {})",
                                             text, committed, unknown, e.what()));
            return Exception(fmt::format("{} ({} rows of the file stored before it; the database refused the COMMIT "
                                         "of the {} rows after them, which are not stored: {})",
                                         text, committed, m_nStored - committed, e.what()));
        }
    }
    // Outside a transaction the rows before stay in the table: say how many, so the user knows where to resume.
    if (m_bLinkLost)
        text += fmt::format(" ({} rows of the file sent before it; those not committed when the connection ended are "
                            "not stored)",
                            m_nStored);
    else if (!m_bCallersTransaction)
        text += fmt::format(" ({} rows of the file stored before it)", m_nStored);
    else if (m_bKeepsRows)
        text += fmt::format(" ({} rows of the file stored before it stay: the table cannot roll them back)", m_nStored);
    return Exception(text);
}

std::optional<Exception> TCsvTableImport::SizeLimitError(const std::exception& e, int64_t first, int64_t last)
{
    const auto* db = dynamic_cast<const EDbError*>(&e);
    if (!db || first > last) return std::nullopt;
    int64_t bytes = 0, largest = first, largestBytes = -1;
    for (int64_t row = first; row <= last; ++row) {
        int64_t rowBytes = 0;
        for (const TCsvValue& field : Fetch(row)) rowBytes += static_cast<int64_t>(field.Text.size());
        bytes += rowBytes;
        if (rowBytes > largestBytes) {
            largest = row;
            largestBytes = rowBytes;
        }
    }
    const std::string cause = m_Connection.Dialect().StatementSizeCause(e, bytes);
    if (cause.empty()) return std::nullopt;
    m_bLinkLost = true;
    m_nStored = first - 1; // sent before the statement that ended the connection
    std::string message = std::string(e.what()) + ": " + cause;
    if (last > first) message += fmt::format(" (rows {} to {} went as one statement)", first, last);
    return ImportError(largest, message);
}

Exception TCsvTableImport::BatchError(const std::exception& e, int64_t last, int64_t lastRow)
{
    const int64_t first = m_nStored + 1;
    if (auto lost = SizeLimitError(e, first, last)) return *lost;
    std::string message = e.what();
    if (const std::optional<int> arrayRow = TakeArrayRow(e, message))
        return ImportError(first + *arrayRow - 1, message);
    if (last - first < 1) return ImportError(lastRow, message);
    // A multi-row statement does not say which row broke it: send the batch again one row at a time, so the rows
    // before the failing one are stored as a batch size of 1 would have stored them.
    std::unique_ptr<TKdExBatchExecute> single;
    try {
        single = NewInserter(1);
    } catch (const std::exception&) {
        // No statement can be made any more: the batch's error left the link lost, and nothing goes again over it.
        if (m_bCallersTransaction) throw;
        return LinkLostError(e);
    }
    for (int64_t row = first; row <= last; ++row) {
        try {
            // With a batch size of 1 every inserter sends the row as it is posted.
            SetRow(*single, Fetch(row));
            single->Post();
        } catch (const std::exception& again) {
            // An array of one row names its row too: the row is this one.
            std::string text = again.what();
            TakeArrayRow(again, text);
            return ImportError(row, text);
        }
        ++m_nStored;
    }
    return ImportError(lastRow, message);
}

std::optional<Exception> TCsvTableImport::ResendLoad(int64_t last)
{
    std::unique_ptr<TKdExBatchExecute> resend;
    try {
        resend = NewInserter(m_nBatchSize);
    } catch (const std::exception& e) {
        // The load ended the connection (a MariaDB load over max_allowed_packet): its rows say why.
        return BatchError(e, last, m_nRows);
    }
    const int64_t before = m_nStored;
    int64_t row = before + 1;
    try {
        for (; row <= last; ++row) {
            SetRow(*resend, Fetch(row));
            resend->Post();
        }
        resend->Flash();
    } catch (const std::exception& e) {
        m_nStored = before + resend->FlashCount();
        if (const auto* alone = dynamic_cast<const EKdExRowError*>(&e))
            return ImportError(before + alone->Row, e.what());
        const int64_t end = std::min(row, last);
        return BatchError(e, end, end == last ? m_nRows : end);
    }
    m_nStored = last;
    if (!m_bReread) {
        m_Pending.EraseFront(static_cast<size_t>(last + 1 - m_nPendingFirst));
        m_nPendingFirst = last + 1;
    }
    return std::nullopt;
}

Exception TCsvTableImport::LinkLostError(const std::exception& e)
{
    const auto* db = dynamic_cast<const EDbError*>(&e);
    const bool outcomeUnknown = db && db->Kind() == TDbErrorKind::OutcomeUnknown;
    // Outside a transaction of the run's the rows committed before stay: how many, so the user knows where
    // to resume. A group of rows not committed yet went with the link; one whose COMMIT (or, where each batch
    // commits by itself, whose statement) may have reached the server is neither, and is said as such.
    const std::optional<int64_t> grouped = m_Inserter->GroupCommittedRows();
    const int64_t committed = grouped.value_or(m_Inserter->FlashCount());
    const int64_t unknown = grouped          ? m_Inserter->GroupUnknownRows()
                            : outcomeUnknown ? m_Inserter->PostCount() - m_Inserter->FlashCount()
                                             : 0;
    std::string text = fmt::format("{} Import of {}({}): {} rows of the file were committed before it", e.what(),
                                   m_Settings.TableName, m_Settings.FileName, committed);
    if (unknown > 0) text += fmt::format("; whether the {} rows after them were committed is unknown", unknown);
    // The group under way went with the link: no COMMIT is tried for it on the inserter's way out, whose failure
    // would be logged as a commit not done while the message says its fate unknown.
    m_Inserter->AbandonGroup();
    return Exception(text + ".");
}

void TCsvTableImport::SendFailed(const std::exception& e)
{
    // The database refused the COMMIT of the group under way (SQLite's, where a reader holds its lock): the group's
    // rows were undone with it, and none of them goes again. Only the groups answered as committed count.
    if (const int64_t refused = m_Inserter->GroupRefusedRows(); refused > 0 && !m_bCallersTransaction)
        throw Exception(fmt::format("{} Import of {}({}): {} rows of the file were committed before it; the database "
                                    "refused the COMMIT of the {} rows after them, which are not stored.",
                                    e.what(), m_Settings.TableName, m_Settings.FileName,
                                    m_Inserter->GroupCommittedRows().value_or(0), refused));
    // A wait that outlived the time-out dropped the link, and a request whose answer never came left it lost: no row
    // can go again over it to tell which one failed.
    if (const auto* db = dynamic_cast<const EDbError*>(&e);
        db && (IsWaitTimeOut(*db) || db->Kind() == TDbErrorKind::OutcomeUnknown)) {
        if (m_bCallersTransaction) throw;
        throw LinkLostError(e);
    }
    if (auto lost = SizeLimitError(e, m_Inserter->FlashCount() + 1, m_nPosted)) throw *lost;
    // A row that went alone names itself; the rows before it are stored.
    if (const auto* alone = dynamic_cast<const EKdExRowError*>(&e)) {
        m_nStored = m_Inserter->FlashCount();
        throw ImportError(alone->Row, e.what());
    }
    if (dynamic_cast<const EKdExBulkLoadError*>(&e)) {
        if (auto error = ResendLoad(m_Inserter->FlashCount())) throw *error;
        return;
    }
    throw BatchError(e, m_nPosted, m_nRows);
}

// The import of one file, the file open and its first record read.
std::unique_ptr<TCsvTableImport> OpenTableImport(TKdExConnection& connection, const TEncoding& encoding,
                                                 TCsvTableImportSettings settings)
{
    RefuseUnmarkedEncoding(settings.TableName, settings.FileName, encoding);
    auto import = std::make_unique<TCsvTableImport>(connection, encoding, std::move(settings));
    import->Open();
    return import;
}

} // namespace

void TKdN2cmd::ImportCSV(const TModeSwitchValues& switches)
{
    TKdExConnection& connection = RequireConnection(m_Connection.get());
    // Interrupted, the run ends with exit code 1 and the open transaction uncommitted.
    InstallInterruptCleanup();
    // The columns as they are now: a table made again since an earlier import of the connection holds other values.
    connection.ClearTableColumnCache();

    TCsvTableFiles lists("/InFileName");
    for (const TSwitchEntry& entry : switches.Entries()) lists.TakeSwitch(connection, entry);
    const bool bSkipFirstRow = switches.On("/SkipFirstRow");
    const bool bQuotedEmptyIsNull = *switches.Bool("/QuotedEmptyIsNull");
    const bool bUnquotedEmptyIsNull = *switches.Bool("/UnquotedEmptyIsNull");
    const int deleteCode = *switches.Code("/DeleteTable");
    const bool bTruncate = deleteCode == 2;
    const bool bDelete = deleteCode != 0;
    const int nMultiRowInsert = std::max(*switches.Integer("/MultiRowInsert"), 1);
    const bool bUseTransaction = switches.On("/UseTransaction");
    const std::string sNullString = switches.TextOr("/NullString");
    lists.Check();
    const auto settingsOf = [&](size_t i) {
        return TCsvTableImportSettings{lists.Tables[i],      lists.Files[i], bSkipFirstRow,   bQuotedEmptyIsNull,
                                       bUnquotedEmptyIsNull, fsComma,        nMultiRowInsert, sNullString};
    };
    // Every file is open and its first record read before a row is deleted: a file missing or unreadable ends the
    // run with the tables as they were.
    std::vector<std::unique_ptr<TCsvTableImport>> opened;
    if (bDelete)
        for (size_t i = 0; i < lists.Tables.size(); ++i)
            opened.push_back(OpenTableImport(connection, InEncoding(), settingsOf(i)));

    // A value the database would store cut or clamped fails its row, as it does where the database is strict.
    const TSessionRestore session(connection, connection.Dialect().RefuseChangedValues(connection));
    // What the deletion below takes with it beyond the tables named, said before it is done.
    if (bDelete)
        for (const std::string& table : lists.Tables)
            if (const TStringList changed = connection.Dialect().TablesChangedByDelete(connection, table);
                !changed.empty())
                connection.Log().WriteWarn(fmt::format(
                    "/DeleteTable: deleting the rows of {} also changes the rows of {} that refer to them: {}.", table,
                    changed.size() == 1 ? "the table" : "the tables", fmt::join(changed, ", ")));
    // The tables whose deletion ran, with the rows it took (a truncation does not say).
    std::vector<std::string> emptied;
    // Whether a rollback, or the server's end of a session lost with its transaction open, puts back what the
    // deletion took: asked while the link holds, as a link lost later could not say.
    bool bDeletionUndoable = false;
    if (bDelete && bUseTransaction) {
        bDeletionUndoable = true;
        for (const std::string& table : lists.Tables)
            bDeletionUndoable = bDeletionUndoable && connection.Dialect().UndoesFailedStatement(connection, table);
    }
    if (bUseTransaction) connection.BeginTrans();
    // The COMMIT of /UseTransaction went out: from here a link lost may have left it carried out.
    bool bCommitSent = false;
    try {
        if (bDelete) {
            // Inside the transaction a truncation that commits (or spoils the transaction when it fails) would
            // leave a later failure nothing to roll back: "delete from" alone empties the table there.
            const bool bTryTruncate = bTruncate && !(bUseTransaction && TruncateBreaksTransaction(connection));
            for (auto it = lists.Tables.rbegin(); it != lists.Tables.rend(); ++it) {
                const std::string& table = *it;
                // TRUNCATE says nothing of the rows it takes, and counting them first would cost the scan it saves.
                bool bTruncated = false;
                if (bTryTruncate) {
                    // The database refusing TRUNCATE (a missing privilege, a table other tables refer to): the
                    // dialect's own emptying is tried, and the deletion below empties the table either way.
                    bTruncated = TryEmpty(connection, table, "truncate table " + table);
                    if (const std::string empty = connection.Dialect().EmptyTableStatement(table);
                        !bTruncated && !empty.empty())
                        bTruncated = TryEmpty(connection, table, empty);
                }
                int64_t rows = 0;
                try {
                    rows = connection.ExecuteSQL("delete from " + table);
                } catch (const EDbError& e) {
                    RefuseUnknownDeletion(table, e);
                    // The database's own error, with its kind, said as the deletion's; a truncation that went
                    // through before it took the rows all the same.
                    EDbError failed(e.Backend(),
                                    bTruncated ? fmt::format("/DeleteTable: the rows of {} were truncated, and the "
                                                             "deletion after it failed: {}",
                                                             table, e.what())
                                               : fmt::format("/DeleteTable: the rows of {} were not deleted: {}", table,
                                                             e.what()),
                                    e.NativeCode(), e.SqlState());
                    failed.SetKind(e.Kind());
                    throw failed;
                }
                if (bTruncated)
                    emptied.insert(emptied.begin(), fmt::format("{} (truncated)", table));
                else if (rows > 0)
                    emptied.insert(emptied.begin(), fmt::format("{} ({} rows deleted)", table, rows));
            }
        }
        for (size_t i = 0; i < lists.Tables.size(); ++i) {
            if (bDelete) {
                opened[i]->Run();
                opened[i].reset();
            } else {
                ImportCsv_Table(lists.Tables[i], lists.Files[i], bSkipFirstRow, bQuotedEmptyIsNull,
                                bUnquotedEmptyIsNull, fsComma, nMultiRowInsert, sNullString);
            }
        }
        if (bUseTransaction) {
            bCommitSent = true;
            connection.CommitTrans();
        }
    } catch (...) {
        bool bRolledBack = false;
        if (bUseTransaction) {
            try {
                connection.RollbackTrans();
                bRolledBack = true;
            } catch (...) {
                // The import's own error is the one the user needs to see.
            }
        }
        if (!emptied.empty()) {
            // A COMMIT whose answer never came may have kept the deletion; one refused, or never sent, left the
            // transaction to the rollback or, the link lost, to the server, which ends it undone.
            bool bCommitUnknown = false;
            try {
                throw;
            } catch (const EDbError& e) {
                bCommitUnknown = bCommitSent && e.Kind() == TDbErrorKind::OutcomeUnknown;
            } catch (...) {
                // Not the COMMIT's own error.
            }
            connection.Log().WriteWarn(fmt::format(
                "/DeleteTable emptied {} before the import failed; {}.", fmt::join(emptied, ", "),
                !bUseTransaction     ? "without /UseTransaction nothing undoes that"
                : bCommitUnknown     ? "whether the COMMIT of /UseTransaction kept that is unknown: count the rows"
                : !bDeletionUndoable ? "the rollback of /UseTransaction did not undo that"
                : bRolledBack        ? "the rollback of /UseTransaction put the rows back"
                                     : "the transaction of /UseTransaction was not committed, and the server undoes it "
                                       "with the lost connection: the rows are back"));
        }
        throw;
    }
}

int64_t TKdN2cmd::ImportCsv_Table(const std::string& sFullTableName, const std::string& sFileName, bool bSkipFirstRow,
                                  bool bQuotedEmptyIsNull, bool bUnquotedEmptyIsNull, TFieldSeparater fsFormat,
                                  int nMultiRowInsert, const std::string& sNullString)
{
    return OpenTableImport(RequireConnection(m_Connection.get()), InEncoding(),
                           {sFullTableName, sFileName, bSkipFirstRow, bQuotedEmptyIsNull, bUnquotedEmptyIsNull,
                            fsFormat, nMultiRowInsert, sNullString})
        ->Run();
}

} // namespace kdn2
