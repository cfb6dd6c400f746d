// The command object: parses the command line into one run mode and its switches and runs that mode.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/uConvert.h"
#include "base/uSysUtils.h"
#include "script/CsvIo.h"

namespace kdn2 {

class TKdExConnection;
class TDBVendorOp;
class TModeSwitchValues;

// The run modes of the command line, in the order of their switches' table.
enum class TRunMode {
    None,
    RunSql,
    FormatSql,
    FormatSqlLine,
    Import,
    Export,
    Definition,
    DefinitionER,
    ERDDL,
    ERPDF,
    ERImage,
    Help,
    Version
};

class TKdN2cmd {
public:
    TKdN2cmd();
    ~TKdN2cmd();
    TKdN2cmd(const TKdN2cmd&) = delete;
    TKdN2cmd& operator=(const TKdN2cmd&) = delete;

    // Parses the arguments (without the program path) and runs the one mode they choose. Memory running out is
    // told as such, with the step the run was at.
    void DoCommand(const TStringList& args);

    // The encodings for reading input files and writing output files; the locale's charset unless a switch set one.
    const TEncoding& InEncoding() const;
    const TEncoding& OutEncoding() const;

    // Lines of the file in the input encoding; standard input when fileName is empty.
    TStringList LoadFromFile(const std::string& fileName) const;
    // Writes the lines to the file in the output encoding (CR LF, byte-order mark when the encoding has one);
    // to standard output when fileName is empty.
    void SaveToFile(const std::string& fileName, const TStringList& lines) const;
    // Splits text at CR LF, CR or LF and writes the lines as the list form does.
    void SaveToFile(const std::string& fileName, std::string_view text) const;

    // Reads a Boolean switch value: True/T/Yes/Y or False/F/No/N in any case; raises otherwise.
    static bool ToBool(const std::string& name, const std::string& value);
    // Appends the comma-separated items of text to target; double quotes group an item holding commas.
    static void AddCommmaTokens(TStringList& target, std::string_view text);

    void KdN2_ShowHelp();
    void KdN2_Version();

    // Mode methods; each reads the run's switches, checked against the switch table before the run connected.
    void KdN2_RunSql(const TModeSwitchValues& switches, bool bSilent, bool bBackslashEscape);
    void KdN2_FormatSql(const TModeSwitchValues& switches);
    void KdN2_FormatSqlLine(const TModeSwitchValues& switches);
    void ImportCSV(const TModeSwitchValues& switches);
    void ExportCSV(const TModeSwitchValues& switches);
    void OutputSpecificationHtml(const TModeSwitchValues& switches);
    void OutputSpecificationERHtml(const TModeSwitchValues& switches);
    void OutputERDDL(const TModeSwitchValues& switches);
    void OutputERPDF(const TModeSwitchValues& switches);
    void OutputERImage(const TModeSwitchValues& switches);

    // Opens the database named by a connection string or its short form.
    void Connect(const std::string& value);

    // Imports one comma-separated file into one table; returns the rows added. A failing row raises
    // "Import error - <table>(<file>:<row>) : <message>", naming the row that failed also inside a batch, and
    // outside a transaction how many rows of the file were stored before it.
    int64_t ImportCsv_Table(const std::string& sFullTableName, const std::string& sFileName, bool bSkipFirstRow,
                            bool bQuotedEmptyIsNull, bool bUnquotedEmptyIsNull, TFieldSeparater fsFormat,
                            int nMultiRowInsert, const std::string& sNullString);
    // The connection of the run, or nullptr before /Connect.
    TKdExConnection* Connection() const { return m_Connection.get(); }
    // Hands the command object an open connection (tests, and callers that connect by other means).
    void SetConnection(std::unique_ptr<TKdExConnection> connection);

private:
    // DoCommand's work; doing says the step it is at.
    void RunCommand(const TStringList& args, std::string& doing);
    // Sends a changed query time-out to a session whose dialect set one at connect.
    void ApplyTimeoutToSession();

    // The dialect the connection chose; declared first so that the connection using it goes first.
    std::unique_ptr<TDBVendorOp> m_VendorOp;
    std::unique_ptr<TKdExConnection> m_Connection;
    const TEncoding* m_InEncoding = nullptr;
    const TEncoding* m_OutEncoding = nullptr;
};

// Splits a switch entry at its first "=" into name and value (no "=": all name, empty value).
std::pair<std::string, std::string> SplitSwitch(std::string_view entry);

// Raises "Unknown parameter. - " naming the entry by its place and, where it starts as a switch, by its name;
// nothing else of it, which may hold a password.
[[noreturn]] void RaiseUnknownParameter(const std::string& entry, std::string_view place);

} // namespace kdn2
