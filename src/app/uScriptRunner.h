// The statement road of /RUNSQL: a script cut into statements, each prepared (environment, pseudo-commands,
// parameters) and run on the connection, queries written to CSV files, "@HOST" lines run through the shell.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/uConvert.h"
#include "base/uOption.h"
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

// A statement title made safe as part of a file name: "/", "\", control characters and ".." become "_".
std::string SafeFileTitle(std::string_view title);

// The result file name: folder + pattern with "${num}", "${date}", "${time}" and "${title}" replaced (exact,
// lower case), the title made safe first.
std::string ResultFileName(const TScriptRunSettings& settings, int nQuery, std::string_view title);

// Runs an "@HOST" command line through /bin/sh -c and hands its output to output. A command that cannot be started
// raises; a non-zero exit status is logged as a warning with the command.
void RunHostCommand(const std::string& command, TLogger& log, const std::function<void(std::string_view)>& output);

} // namespace kdn2
