// The CSV export mode of the command object: /EXPORT writes whole tables to CSV files, one file per table.
#include "app/uKdN2cmd.h"

#include <fmt/format.h>

#include "app/uCsvTableFiles.h"
#include "app/uModeSwitches.h"
#include "app/uScriptRunner.h"
#include "connection/uInternalDBConnect.h"
#include "connection/uDBVendorOp.h"
#include "connection/uKdExConnection.h"
#include "connection/uServerCodeRows.h"
#include "base/uSafeFileWriter.h"

namespace kdn2 {

void TKdN2cmd::ExportCSV(const TModeSwitchValues& switches)
{
    TKdExConnection& connection = RequireConnection(m_Connection.get());

    TCsvTableFiles lists("/OutFileName");
    for (const TSwitchEntry& entry : switches.Entries()) lists.TakeSwitch(connection, entry);
    const bool bSortPrimaryKey = switches.On("/SortPrimaryKey");
    const auto quoteMark = static_cast<TQuotateMark>(*switches.Code("/QuoteMark"));
    const bool bQuoteAll = switches.On("/QuoteAll");
    const bool bUseTitle = *switches.Bool("/UseTitle");
    const std::string sNullString = switches.TextOr("/NullString");
    lists.Check();
    // A CSV file renamed over an input of the run would destroy it (SQLite: "/OutFileName=shop.db"): every name is
    // checked before the first table is written.
    for (const std::string& file : lists.Files) RefuseRunInput(file);
    // Two tables written to one file would leave only the last: refused before the first is written.
    for (size_t i = 0; i < lists.Files.size(); ++i)
        for (size_t j = i + 1; j < lists.Files.size(); ++j)
            if (SameOutputTarget(lists.Files[i], lists.Files[j]))
                throw Exception(fmt::format("Cannot write table {} to \"{}\": table {} of the run is written to the "
                                            "same file (\"{}\"). Name a file of its own for each table.",
                                            lists.Tables[j], lists.Files[j], lists.Tables[i], lists.Files[i]));

    // A column of the set NONE under Firebird's Charset=NONE holds the file's own bytes: it is read by the file's
    // encoding, a code that encoding reads as it reads another kept as the code it is, and written back as held.
    // Only there: a character of Unicode's private planes in any other text is its own, and refused as the file
    // writes it, never taken for a kept code.
    TDBVendorOp* const dialect = connection.VendorOp();
    const std::unique_ptr<TEncoding> twinReading =
        dialect && dialect->NoSetTextIsFileBytes(connection) ? TwinKeepingEncoding(OutEncoding()) : nullptr;
    const TFileTextScope fileText(connection, twinReading ? *twinReading : OutEncoding());
    TCsvIo writer;
    for (size_t i = 0; i < lists.Tables.size(); ++i) {
        const std::string& table = lists.Tables[i];
        std::string orderBy;
        if (bSortPrimaryKey) {
            // Key columns are catalog names: quoted, so that mixed case, quotes and reserved words stay names.
            const std::string quoteStart = connection.GetQuoteCharStart();
            const std::string quoteEnd = connection.GetQuoteCharEnd();
            for (const std::string& key : DelimitedTextToList(connection.GetTablePrimaryKey(table), ',')) {
                orderBy += orderBy.empty() ? " order by " : ",";
                orderBy += quoteStart + (quoteEnd.empty() ? key : ReplaceTextAll(key, quoteEnd, quoteEnd + quoteEnd)) +
                           quoteEnd;
            }
        }
        if (TDBVendorOp* vendorOp = connection.VendorOp()) {
            if (const std::string unwritable = vendorOp->FirstUnwritableValue(connection, table, orderBy);
                !unwritable.empty())
                throw Exception(fmt::format("Cannot write {} to '{}'.", unwritable, lists.Files[i]));
        }
        std::unique_ptr<TDataSet> dataSet;
        // Columns of the server's own Japanese set of the file's shape are written with the codes the server holds.
        std::unique_ptr<TEncoding> codeWriting;
        if (TDBVendorOp* vendorOp = connection.VendorOp()) {
            dataSet = vendorOp->OpenExportCodeRows(connection, table, orderBy, OutEncoding());
            if (dataSet) codeWriting = CodeKeepingWriting(OutEncoding());
        }
        if (TDBVendorOp* vendorOp = connection.VendorOp(); vendorOp && !dataSet)
            dataSet = vendorOp->OpenExportRows(connection, table, orderBy);
        if (!dataSet)
            dataSet = connection.CreateResultSet("select * from " + table + orderBy, nullptr, false, false, false);
        writer.SetDataSource(dataSet.get());
        writer.SetFileName(lists.Files[i]);
        writer.SetQuotateMark(quoteMark);
        writer.SetQuotateAll(bQuoteAll);
        writer.SetQuotateNull(false);
        writer.SetNullString(sNullString);
        writer.SetUseTitle(bUseTitle ? utDisplayLabel : utNone);
        writer.SetUsingZeroDate(false);
        if (TDBVendorOp* vendorOp = connection.VendorOp())
            writer.SetAnyValueInAnyColumn(vendorOp->KeepsAnyValueInAnyColumn());
        if (twinReading && !codeWriting) codeWriting = CodeKeepingWriting(OutEncoding());
        writer.OutputFile(codeWriting ? codeWriting.get() : &OutEncoding(), "\r\n");
        writer.SetDataSource(nullptr);
    }
}

} // namespace kdn2
