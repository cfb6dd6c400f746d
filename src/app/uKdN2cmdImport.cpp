// The CSV import mode of the command object: /IMPORT reads files into tables through the connection's batch
// inserter, optionally emptying the tables first and inside one transaction.
#include "app/uKdN2cmd.h"

#include <climits>
#include <filesystem>
#include <optional>
#include <regex>
#include <fmt/format.h>

#include "app/uCsvTableFiles.h"
#include "connection/uKdExConnection.h"
#include "util/uSafeFileWriter.h"
#include "script/uStreamReader.h"

namespace kdn2 {

namespace {

constexpr uintmax_t kJisFileLimit = 104857600;

// Databases where TRUNCATE ends the open transaction (an implicit commit), or where its failure spoils it.
bool TruncateBreaksTransaction(TKdExConnection& connection)
{
    return connection.Dialect().TruncateEndsTransaction(connection);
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
            // Switching off is tidying up: its failure must not hide the import's own result.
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
            // Tidying up: its failure must not hide the import's own result.
        }
    }
    TSessionRestore(const TSessionRestore&) = delete;
    TSessionRestore& operator=(const TSessionRestore&) = delete;

private:
    TKdExConnection& m_Connection;
    std::string m_sStatement;
};

} // namespace

void TKdN2cmd::ImportCSV(const TStringList& switches)
{
    TKdExConnection& connection = RequireConnection(m_Connection.get());
    // Interrupted, the run ends with exit code 1 and the open transaction uncommitted.
    InstallInterruptCleanup();

    TCsvTableFiles lists;
    bool bSkipFirstRow = false;
    bool bQuotedEmptyIsNull = false;
    bool bUnquotedEmptyIsNull = true;
    bool bDelete = false;
    bool bTruncate = false;
    int nMultiRowInsert = 100;
    bool bUseTransaction = false;
    std::string sNullString;
    for (const std::string& entry : switches) {
        const auto [name, value] = SplitSwitch(entry);
        if (lists.TakeSwitch(connection, name, value, "/InFileName")) continue;
        if (SameText(name, "/SkipFirstRow")) {
            bSkipFirstRow = true;
        } else if (SameText(name, "/QuotedEmptyIsNull")) {
            bQuotedEmptyIsNull = ToBool(name, value);
        } else if (SameText(name, "/UnquotedEmptyIsNull")) {
            bUnquotedEmptyIsNull = ToBool(name, value);
        } else if (SameText(name, "/DeleteTable")) {
            bTruncate = SameText(value, "Truncate");
            bDelete = bTruncate || ToBool(name, value);
        } else if (SameText(name, "/MultiRowInsert")) {
            nMultiRowInsert = SameText(value, "OFF") ? 1 : StrToInt(value);
            if (nMultiRowInsert < 1) nMultiRowInsert = 1;
        } else if (SameText(name, "/UseTransaction")) {
            bUseTransaction = true;
        } else if (SameText(name, "/NullString")) {
            sNullString = value;
        } else {
            RaiseUnknownParameter(entry);
        }
    }
    lists.Check();

    // A value the database would store cut or clamped fails its row, as it does where the database is strict.
    const TSessionRestore session(connection, connection.Dialect().RefuseChangedValues(connection));
    if (bUseTransaction) connection.BeginTrans();
    try {
        if (bDelete) {
            // Inside the transaction a truncation that commits (or spoils the transaction when it fails) would
            // leave a later failure nothing to roll back: "delete from" alone empties the table there.
            const bool bTryTruncate = bTruncate && !(bUseTransaction && TruncateBreaksTransaction(connection));
            for (auto it = lists.Tables.rbegin(); it != lists.Tables.rend(); ++it) {
                const std::string& table = *it;
                if (bTryTruncate) {
                    try {
                        connection.ExecuteSQL("truncate table " + table);
                    } catch (const std::exception&) {
                        if (const std::string empty = connection.Dialect().EmptyTableStatement(table); !empty.empty()) {
                            try {
                                connection.ExecuteSQL(empty);
                            } catch (const std::exception&) {
                                // The deletion below empties the table either way.
                            }
                        }
                    }
                }
                connection.ExecuteSQL("delete from " + table);
            }
        }
        for (size_t i = 0; i < lists.Tables.size(); ++i)
            ImportCsv_Table(lists.Tables[i], lists.Files[i], bSkipFirstRow, bQuotedEmptyIsNull, bUnquotedEmptyIsNull,
                            fsComma, nMultiRowInsert, sNullString);
        if (bUseTransaction) connection.CommitTrans();
    } catch (...) {
        if (bUseTransaction) {
            try {
                connection.RollbackTrans();
            } catch (...) {
                // The import's own error is the one the user needs to see.
            }
        }
        throw;
    }
}

int64_t TKdN2cmd::ImportCsv_Table(const std::string& sFullTableName, const std::string& sFileName, bool bSkipFirstRow,
                                  bool bQuotedEmptyIsNull, bool bUnquotedEmptyIsNull, TFieldSeparater fsFormat,
                                  int nMultiRowInsert, const std::string& sNullString)
{
    TKdExConnection& connection = RequireConnection(m_Connection.get());
    TCsvIo csv;
    csv.SetFieldSeparater(fsFormat);
    const TEncoding& encoding = InEncoding();

    size_t nBufferSize = 65536;
    if (encoding.Name() == "ISO-2022-JP") {
        std::error_code ec;
        const uintmax_t size = std::filesystem::file_size(sFileName, ec);
        if (!ec) {
            if (size > kJisFileLimit) throw Exception("CSV files for JIS code pages can only import up to 100 MB.");
            // The escape sequences carry state from line to line: the file is decoded in one piece.
            nBufferSize = std::max<size_t>(static_cast<size_t>(size), 1);
        }
    }
    // Positioned on the first row (the title skipped).
    auto openReader = [&] {
        auto opened = std::make_unique<TStreamReader>(sFileName, &encoding, false, nBufferSize);
        TCsvRecord title;
        if (bSkipFirstRow && !opened->EndOfStream()) csv.ReadRecord(*opened, title);
        return opened;
    };
    std::unique_ptr<TStreamReader> input = openReader();
    TStreamReader& reader = *input;
    TCsvRecord fields;

    std::string table = sFullTableName;
    std::unique_ptr<TColumnList> columns = connection.CreateTableColumnList(table);
    if (columns->Count() == 0) {
        table = connection.NormalizeTableName(table);
        columns = connection.CreateTableColumnList(table);
    }
    if (columns->Count() == 0) throw Exception("Table is not found.");

    // Identity insert goes off again after this file even inside a transaction: SQL Server allows it on for one
    // table per session, so leaving it on would make the next table's import fail.
    TIdentityInsertGuard identity(connection, table);
    try {
        if (connection.Dialect().SetIdentityInsert(connection, table, true)) identity.SetOn();
    } catch (const std::exception&) {
        // A table the user may not alter still imports its other columns.
    }

    // Asked before the inserter starts: an inserter that commits in groups holds a transaction of its own.
    const bool bCallersTransaction = connection.InTransaction();
    // A table that keeps part of a failed statement would get the rows before the failing one twice when its
    // batch went again: it takes one row per statement.
    const bool bRowByRow = !connection.Dialect().UndoesFailedStatement(connection, table);
    if (bRowByRow) nMultiRowInsert = 1;
    std::unique_ptr<TKdExBatchExecute> inserter = connection.CreateBatchInsert(table, nMultiRowInsert, "");
    if (bRowByRow) inserter->SetBulkLoad(false);
    inserter->Start();
    const int columnCount = columns->Count();
    // Spatial columns take the database's own form of the text the export wrote.
    std::vector<bool> geometry(static_cast<size_t>(columnCount));
    for (int i = 0; i < columnCount; ++i)
        geometry[static_cast<size_t>(i)] = connection.Dialect().IsGeometryColumn(columns->GetColumnInfo(i));
    auto setRow = [&](TKdExBatchExecute& target, const TCsvRecord& fields) {
        for (int i = 0; i < columnCount; ++i) {
            if (i >= static_cast<int>(fields.size())) {
                target.SetParamNull(i);
                continue;
            }
            const TCsvValue& field = fields[static_cast<size_t>(i)];
            // The reader marks an empty field written without quotes; an empty quoted one is plain text.
            const bool unquoted = field.IsNull;
            if (field.Text.empty()) {
                if ((unquoted && bUnquotedEmptyIsNull) || (!unquoted && bQuotedEmptyIsNull))
                    target.SetParamNull(i);
                else
                    target.SetParamAsString(i, std::string());
            } else if (!sNullString.empty() && field.Text == sNullString) {
                target.SetParamNull(i);
            } else if (geometry[static_cast<size_t>(i)]) {
                target.SetParamAsBytes(i, connection.Dialect().GeometryFromText(field.Text));
            } else {
                target.SetParamFromText(i, field.Text, false);
            }
        }
    };

    // Rows are numbered from 1 as read (the skipped title not counted). A batch fails as one unit, so the rows
    // stored are those of the batches sent before it. The rows of a batch or bulk load that failed are sent again
    // to find the failing one: read again from the file where it can be read twice, so that a bulk load as long
    // as a commit group holds no copy of its rows; else kept, and the load kept short.
    int64_t rows = 0;
    int64_t posted = 0; // the last row handed to the inserter
    int64_t stored = 0;
    std::error_code ec;
    const bool bReread = std::filesystem::is_regular_file(sFileName, ec);
    if (bReread) inserter->SetBulkLoadLimits(INT64_MAX, INT64_MAX);
    TCsvRecordList pending;
    int64_t pendingFirst = 1; // the row of pending's first record
    std::unique_ptr<TStreamReader> rereader;
    int64_t rereadNext = 1; // the row rereader reads next
    TCsvRecord kept;
    // Row `row` of the file, again.
    auto fetch = [&](int64_t row) -> const TCsvRecord& {
        if (!bReread) {
            pending.Get(static_cast<size_t>(row - pendingFirst), kept);
            return kept;
        }
        if (!rereader || row < rereadNext) {
            rereader = openReader();
            rereadNext = 1;
        }
        for (; rereadNext <= row; ++rereadNext) csv.ReadRecord(*rereader, kept);
        return kept;
    };
    auto keep = [&](const TCsvRecord& record) {
        if (!bReread) pending.Add(record);
    };
    auto forget = [&](int64_t storedNow) {
        stored = storedNow;
        pending.Clear();
        pendingFirst = stored + 1;
    };
    auto importError = [&](int64_t row, const std::string& message) {
        std::string text = fmt::format("Import error - {}({}:{}) : {}", sFullTableName, sFileName, row, message);
        // Outside a transaction the rows before stay in the table: say how many, so the user knows where to
        // resume.
        if (!bCallersTransaction) text += fmt::format(" ({} rows of the file stored before it)", stored);
        return Exception(text);
    };
    // The error of the batch of rows stored+1 .. last that failed with e, naming the row that failed in it;
    // lastRow is the row the run had reached when the batch went.
    auto batchError = [&](const std::exception& e, int64_t last, int64_t lastRow) {
        const int64_t first = stored + 1;
        std::string message = e.what();
        static const std::regex arrayRow(R"( \(array row (\d+)\)$)");
        std::smatch m;
        if (std::regex_search(message, m, arrayRow)) {
            const int64_t row = first + std::stoll(m[1].str()) - 1;
            message.erase(static_cast<size_t>(m.position(0)));
            return importError(row, message);
        }
        if (last - first < 1) return importError(lastRow, message);
        // A multi-row statement does not say which row broke it: send the batch again one row at a time, so the
        // rows before the failing one are stored as a batch size of 1 would have stored them.
        std::unique_ptr<TKdExBatchExecute> single = connection.CreateBatchInsert(table, 1, "");
        single->SetBulkLoad(false);
        single->Start();
        for (int64_t row = first; row <= last; ++row) {
            try {
                // With a batch size of 1 every inserter sends the row as it is posted.
                setRow(*single, fetch(row));
                single->Post();
            } catch (const std::exception& again) {
                // An array of one row names its row too: the row is this one.
                std::string text = again.what();
                if (std::regex_search(text, m, arrayRow)) text.erase(static_cast<size_t>(m.position(0)));
                return importError(row, text);
            }
            ++stored;
        }
        return importError(lastRow, message);
    };
    // A bulk load of the rows stored+1 .. last failed as a whole, its rows undone: they go again in batches of the
    // inserter's size, each checked alone, which stores and reports what those batches would have. Nothing to
    // report when they all go through.
    auto resendLoad = [&](int64_t last) -> std::optional<Exception> {
        std::unique_ptr<TKdExBatchExecute> resend = connection.CreateBatchInsert(table, nMultiRowInsert, "");
        resend->SetBulkLoad(false);
        resend->Start();
        const int64_t before = stored;
        int64_t row = before + 1;
        try {
            for (; row <= last; ++row) {
                setRow(*resend, fetch(row));
                resend->Post();
            }
            resend->Flash();
        } catch (const std::exception& e) {
            stored = before + resend->FlashCount();
            const int64_t end = std::min(row, last);
            return batchError(e, end, end == last ? rows : end);
        }
        stored = last;
        if (!bReread) {
            pending.EraseFront(static_cast<size_t>(last + 1 - pendingFirst));
            pendingFirst = last + 1;
        }
        return std::nullopt;
    };
    // What failed in a Post or Flash of the inserter: a bulk load goes again, anything else is the batch's error.
    auto sendFailed = [&](const std::exception& e) {
        if (dynamic_cast<const EKdExBulkLoadError*>(&e)) {
            if (auto error = resendLoad(inserter->FlashCount())) throw *error;
            return;
        }
        throw batchError(e, posted, rows);
    };
    auto flush = [&] {
        try {
            inserter->Flash();
        } catch (const std::exception& e) {
            sendFailed(e);
        }
        forget(inserter->FlashCount());
    };

    while (!reader.EndOfStream()) {
        try {
            csv.ReadRecord(reader, fields);
        } catch (const ECsvRecordError& e) {
            // The rows read before the broken record are good: they are stored before the run ends.
            flush();
            throw importError(rows + 1, e.what());
        } catch (const std::exception&) {
            // An unreadable file stores the batches sent before it: a bulk load holding them ends first.
            try {
                inserter->EndBulkLoad();
            } catch (const std::exception& e) {
                sendFailed(e);
            }
            throw;
        }
        ++rows;
        try {
            setRow(*inserter, fields);
        } catch (const std::exception& e) {
            flush();
            throw importError(rows, e.what());
        }
        keep(fields);
        posted = rows;
        try {
            inserter->Post();
        } catch (const std::exception& e) {
            sendFailed(e);
        }
        if (inserter->FlashCount() == inserter->PostCount()) forget(inserter->FlashCount());
    }
    flush();
    return rows;
}

} // namespace kdn2
