// The statement road of /RUNSQL: a script cut into statements, each prepared (environment, pseudo-commands,
// parameters) and run on the connection, queries written to CSV files, "@HOST" lines run through the shell.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/uScriptLiteralCodes.h"
#include "base/uConvert.h"
#include "base/uOption.h"
#include "connection/uDBVendorOp.h"
#include "script/uSqlExecSupport.h"

namespace kdn2 {

class TKdExConnection;
class TLogger;
class TfrmParam;

// How a script run is set up: the switches of /RUNSQL and what the command object knows of the connection.
struct TScriptRunSettings {
    TMultiSqlSeparator Separator = mssSemicolon;
    // Empty (the current folder) or ending in "/" or "\".
    std::string OutputFolder;
    std::string FilePattern = "Query-${num}.csv";
    // Expand "${NAME}" references from the environment.
    bool UseEnvVar = false;
    // Text written for NULL values.
    std::string NullString;
    // Count statements without running or writing anything.
    bool Explain = false;
    // The dialect treats a backslash as an escape inside string literals (MySQL).
    bool BackslashEscape = false;
    // Encoding of the result files; nullptr: the locale's charset.
    const TEncoding* OutEncoding = nullptr;
    // Encoding the script is read in; nullptr: UTF-8 (a script given as text).
    const TEncoding* InEncoding = nullptr;
    // The script was read by TwinKeepingEncoding(*InEncoding).
    bool TwinCodesKept = false;
    // "${date}" (yyyymmdd) and "${time}" (hhmmss) of the run's start.
    std::string DateText;
    std::string TimeText;
};

// Runs one script on a connection; the first error ends the run and propagates.
class TScriptRunner {
public:
    TScriptRunner(TKdExConnection& connection, TScriptRunSettings settings);

    // Receives "Executed query." and "Executed SQL" (standard output unless replaced).
    void SetOnProgress(std::function<void(std::string_view line)> handler) { m_OnProgress = std::move(handler); }
    // Receives what an "@HOST" command wrote (standard output unless replaced).
    void SetOnHostOutput(std::function<void(std::string_view bytes)> handler) { m_OnHostOutput = std::move(handler); }
    // The parameter table ":name" references read (the process-wide one unless replaced).
    void SetParams(TfrmParam* params) { m_Params = params; }

    // Splits the script and runs its statements in order.
    void Run(std::string_view script);
    // The same for a script read piece by piece: only the statement being run is held.
    void Run(const TScriptStatementReader::TReadPiece& read);
    // Queries run so far ("${num}" of the last result file).
    int QueryCount() const { return m_nQueryCount; }

private:
    TKdExConnection& m_Connection;
    TScriptRunSettings m_Settings;
    std::function<void(std::string_view)> m_OnProgress;
    std::function<void(std::string_view)> m_OnHostOutput;
    TfrmParam* m_Params = nullptr;
    int m_nQueryCount = 0;
    // The server's reading of each code asked so far ("" for none), by set, of the sets the script set that the
    // program reads by the server's own table: asked once in the run.
    std::map<std::string, std::map<std::string, std::string>> m_ServerCodes;
    // The ASCII characters the server writes at other bytes in each of those sets (TScriptServerSet), asked once.
    std::map<std::string, std::string> m_AsciiWrittenOtherwise;
};

// The text with every "${NAME}" replaced by that environment variable (empty when unset), in literals and comments
// too. A reference without its closing brace stays as written.
std::string ExpandEnvironmentVariables(std::string_view text);

// "(statement at line <n> of the script[, position <p>])": where a failing statement stands, and the position
// inside it the back end named (from 1; 0 or less when it named none).
std::string StatementPlaceText(const TScriptPlace& place, int position);

// Raises, naming the line and column in the script, when sql (a statement starting at place) holds a NUL byte.
void RefuseNul(std::string_view sql, const TScriptPlace& place);

// A script read in another encoding than UTF-8 whose statement stands where the script set its client's character
// set to UTF-8 (mariadb-dump in latin1 or cp932 does so around each table and view it creates) holds that text in
// UTF-8, as its own client sends it: the statement's bytes in the script are read again as UTF-8. Raises, naming
// the statement's line, when they are no UTF-8.
void ReadDeclaredUtf8(std::string& sql, const TScriptPlace& place, const TEncoding& reading);

// For a script read by TwinKeepingEncoding(reading, true) whose statement stands where no set the server reads by its
// own table was set: raises, naming the statement's line and the code's place, for a code kept there that reading
// reads as no character.
void RefuseUnreadCodes(std::string_view sql, const TScriptPlace& place, const TEncoding& reading);

// What the server reads each of codes (the bytes of one character of a set) as, in UTF-8; "" for none.
using TServerCodeReader = std::function<std::vector<std::string>(const std::vector<std::string>& codes)>;

// A statement that stands where the script set its client's text in a set the program reads by the server's own
// table of it (TDBVendorOp::ScriptServerSet): each of its characters beyond ASCII goes back to its bytes in the
// script by reading, the encoding the script was read in, and is read again as the server reads those bytes in the
// set (a character TwinKeepingEncoding kept bytes in stands for those). The codes known does not hold yet are asked of
// ask, and kept there for the rest of the run. Where the server
// reads each code whole (TScriptServerSet::ReadsCodesWhole), a backslash it reads a code as is written twice inside
// a quoted text that takes backslash escapes by rules, as it keeps it, and a code it reads as ASCII outside a quoted
// text or comment is refused. Where the server takes the set's own bytes (TScriptServerSet::BytesIntroducer), a
// string literal holding a code it reads as an ASCII character, or an ASCII character it writes at other bytes,
// goes as the bytes the script holds, unescaped: a column of the set stores them as the server's own client's text
// in the set. The ASCII bytes the server reads as other characters (TScriptServerSet::AsciiReadOtherwise) are read
// so too outside code; in sql that is pseudoCommands, only on SETPARAMETER lines, whose values are texts (a REPLACE
// pattern is the program's own). Raises, naming the statement's line and the set, for a code the server reads as no
// character.
void ReadByServerTable(std::string& sql, const TScriptPlace& place, const TEncoding& reading, const TSqlReading& rules,
                       const TScriptServerSet& set, std::map<std::string, std::string>& known,
                       const TServerCodeReader& ask, bool pseudoCommands = false);

// A statement title made safe as part of a file name: "/", "\", control characters and ".." become "_".
std::string SafeFileTitle(std::string_view title);

// The result file name: folder + pattern with "${num}", "${date}", "${time}" and "${title}" replaced (exact,
// lower case), the title made safe first.
std::string ResultFileName(const TScriptRunSettings& settings, int nQuery, std::string_view title);

// Runs an "@HOST" command line through /bin/sh -c and hands its output to output. A command that cannot be started
// raises; a non-zero exit status is logged as a warning with the command.
void RunHostCommand(const std::string& command, TLogger& log, const std::function<void(std::string_view)>& output);

} // namespace kdn2
