// The script run mode of the command object: /RUNSQL.
#include "app/uKdN2cmd.h"

#include <ctime>
#include <optional>

#include <fmt/format.h>

#include "app/uModeSwitches.h"
#include "app/uScriptRunner.h"
#include "base/uSafeFileWriter.h"
#include "connection/uDBVendorOp.h"
#include "connection/uKdExConnection.h"
#include "connection/uServerCodeRows.h"
#include "script/uStreamReader.h"

namespace kdn2 {

namespace {

// "${date}" and "${time}" texts of the run's start.
void StartTimeTexts(std::string& date, std::string& time)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    date = fmt::format("{:04}{:02}{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    time = fmt::format("{:02}{:02}{:02}", local.tm_hour, local.tm_min, local.tm_sec);
}

} // namespace

void TKdN2cmd::KdN2_RunSql(const TModeSwitchValues& switches, bool bExplain, bool bBackslashEscape)
{
    if (!m_Connection) throw Exception("Not connected to database. specify /Connect to connect to the database.");

    TScriptRunSettings settings;
    StartTimeTexts(settings.DateText, settings.TimeText);
    settings.Explain = bExplain;
    settings.BackslashEscape = bBackslashEscape;
    settings.OutEncoding = &OutEncoding();
    const std::string fileName = switches.TextOr("/FileName");
    // Standard input is in the locale's charset, a named file in the input encoding.
    settings.InEncoding = fileName.empty() ? GetDefaultEncoding() : &InEncoding();
    settings.Separator = static_cast<TMultiSqlSeparator>(*switches.Code("/Separator"));
    settings.OutputFolder = switches.TextOr("/OutputFolder");
    if (!settings.OutputFolder.empty() && settings.OutputFolder.back() != '/' && settings.OutputFolder.back() != '\\')
        settings.OutputFolder += '/';
    settings.FilePattern = *switches.Text("/FilePattern");
    settings.UseEnvVar = switches.On("/UseEnvVar");
    settings.NullString = switches.TextOr("/NullString");

    // The script is read a line at a time and each line keeps the break it has in the file: a text literal or a
    // routine body spanning lines reaches the server as written, never with carriage returns an LF script lacks.
    // A last line without a break gets the one before it (CR LF in a one-line script).
    const TDBVendorOp* op = m_Connection->VendorOp();
    const bool dropEscapes = op && op->ScriptEscapesEucThirdByte() && settings.InEncoding->Name() == "EUC-JP";
    // Bytes the script's encoding reads as it reads others are kept as they stand: a script that sets its client's
    // text in a set the server reads by a table of its own is read by that table, from the bytes it holds. Where a
    // script may set such a set, so are codes of it the encoding reads as none (SHIFT_JIS_2004's "－", 0x81AF).
    const std::unique_ptr<TEncoding> keeping =
        TwinKeepingEncoding(*settings.InEncoding, op != nullptr && op->ScriptMaySetServerSet());
    settings.TwinCodesKept = keeping != nullptr;
    const TEncoding* const encoding = keeping ? keeping.get() : settings.InEncoding;
    std::optional<TStreamReader> stream;
    if (fileName.empty())
        stream.emplace(TStreamReader::TStandardInput{}, encoding, false, 65536, true, TStreamReader::kPipeCheckBytes,
                       dropEscapes);
    else
        stream.emplace(fileName, encoding, false, 65536, true, TStreamReader::kPipeCheckBytes, dropEscapes);
    TStreamReader& reader = *stream;
    // Its status alone is read by that path: a file given as standard input is the script as much as a named one.
    AddRunInput(fileName.empty() ? "/dev/stdin" : fileName, "the script of the run");
    std::string line;
    std::string lineBreak;
    std::string lastBreak = "\r\n";
    // A column of the set NONE under Firebird's Charset=NONE gets the script's own bytes, as its client sends them:
    // a literal's code the encoding reads as it reads another goes as the code it is.
    const std::unique_ptr<TEncoding> fileBytes = keeping ? CodeKeepingWriting(*settings.InEncoding) : nullptr;
    const TFileTextScope fileText(*m_Connection, fileBytes ? *fileBytes : *settings.InEncoding);
    TScriptRunner runner(*m_Connection, std::move(settings));
    runner.Run([&](std::string& piece) {
        if (!reader.ReadLine(line, &lineBreak)) return false;
        if (!lineBreak.empty()) lastBreak = lineBreak;
        piece += line;
        piece += lastBreak;
        return true;
    });
}

} // namespace kdn2
