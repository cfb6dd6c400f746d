// The CSV import mode of the command object: /IMPORT reads files into tables through the connection's batch
// inserter, optionally emptying the tables first and inside one transaction.
#include "app/uKdN2cmd.h"

#include <filesystem>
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
    if (connection.Dialect().TruncateEndsTransaction()) return true;
    switch (connection.InternalDBProviderType()) {
    case iptMySQL:
    case iptOracle:
    case iptPostgreSQL: return true;
    default: return false;
    }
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
    TStreamReader reader(sFileName, &encoding, false, nBufferSize);
    TCsvRecord fields;
    if (bSkipFirstRow && !reader.EndOfStream()) csv.ReadRecord(reader, fields);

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
    std::unique_ptr<TKdExBatchExecute> inserter = connection.CreateBatchInsert(table, nMultiRowInsert, "");
    inserter->Start();
    const int columnCount = columns->Count();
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
            } else {
                target.SetParamFromText(i, field.Text, false);
            }
        }
    };

    // Rows are numbered from 1 as read (the skipped title not counted). A batch fails as one unit, so the rows
    // stored are those of the batches sent before it; the records of the pending batch are kept to find which
    // of them failed.
    std::vector<TCsvRecord> pending;
    int64_t rows = 0;
    int64_t stored = 0;
    auto importError = [&](int64_t row, const std::string& message) {
        std::string text = fmt::format("Import error - {}({}:{}) : {}", sFullTableName, sFileName, row, message);
        // Outside a transaction the rows before stay in the table: say how many, so the user knows where to
        // resume.
        if (!bCallersTransaction) text += fmt::format(" ({} rows of the file stored before it)", stored);
        return Exception(text);
    };
    // The error of a failed batch, naming the row that failed in it.
    auto batchError = [&](const std::exception& e) {
        const int64_t first = stored + 1;
        std::string message = e.what();
        static const std::regex arrayRow(R"( \(array row (\d+)\)$)");
        std::smatch m;
        if (std::regex_search(message, m, arrayRow)) {
            const int64_t row = first + std::stoll(m[1].str()) - 1;
            message.erase(static_cast<size_t>(m.position(0)));
            return importError(row, message);
        }
        if (pending.size() <= 1) return importError(rows, message);
        // A multi-row statement does not say which row broke it: send the batch again one row at a time, so the
        // rows before the failing one are stored as a batch size of 1 would have stored them.
        std::unique_ptr<TKdExBatchExecute> single = connection.CreateBatchInsert(table, 1, "");
        single->Start();
        for (size_t k = 0; k < pending.size(); ++k) {
            try {
                // With a batch size of 1 every inserter sends the row as it is posted.
                setRow(*single, pending[k]);
                single->Post();
            } catch (const std::exception& again) {
                return importError(first + static_cast<int64_t>(k), again.what());
            }
            ++stored;
        }
        return importError(rows, message);
    };
    auto flush = [&] {
        try {
            inserter->Flash();
        } catch (const std::exception& e) {
            throw batchError(e);
        }
        stored = inserter->FlashCount();
        pending.clear();
    };

    while (!reader.EndOfStream()) {
        try {
            csv.ReadRecord(reader, fields);
        } catch (const ECsvRecordError& e) {
            // The rows read before the broken record are good: they are stored before the run ends.
            flush();
            throw importError(rows + 1, e.what());
        }
        ++rows;
        try {
            setRow(*inserter, fields);
        } catch (const std::exception& e) {
            flush();
            throw importError(rows, e.what());
        }
        pending.push_back(fields);
        try {
            inserter->Post();
        } catch (const std::exception& e) {
            throw batchError(e);
        }
        if (inserter->FlashCount() == inserter->PostCount()) {
            stored = inserter->FlashCount();
            pending.clear();
        }
    }
    flush();
    return rows;
}

} // namespace kdn2
