// The statement road of /RUNSQL.
#include "app/uScriptRunner.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "base/uLog.h"
#include "base/uTextFile.h"
#include "base/uTextUtils.h"
#include "connection/uKdExConnection.h"
#include "platform/uPlatform.h"
#include "platform/uProcess.h"
#include "script/CsvIo.h"
#include "script/uScriptDialect.h"
#include "script/uSqlExecSupport.h"
#include "script/uTempTableBackup.h"
#include "script/ufmParam.h"
#include "sqltext/uSqlSupport.h"

namespace kdn2 {

namespace {

// Blanks, line breaks and other control characters off both ends.
std::string_view TrimControls(std::string_view s)
{
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
    return s.substr(b, e - b);
}

void WriteStdoutBytes(std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw Exception(fmt::format("Cannot write to standard output. {}", std::strerror(errno)));
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

} // namespace

std::string ExpandEnvironmentVariables(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    const TTextPos len = static_cast<TTextPos>(text.size());
    TTextPos i = 1;
    while (i <= len) {
        if (text[i - 1] == '$' && i < len && text[i] == '{') {
            const TTextPos after = FindClosingBracket(text, i + 1, false, true, false, false);
            if (after > len + 1 || text[after - 2] != '}') {
                // No closing brace: nothing names a variable, so the text stays as the user wrote it.
                out.append(text.substr(i - 1));
                break;
            }
            const std::string name(text.substr(i + 1, after - 2 - (i + 1)));
            if (auto value = platform::GetEnv(name)) out += *value;
            i = after;
            continue;
        }
        out += text[i - 1];
        ++i;
    }
    return out;
}

std::string SafeFileTitle(std::string_view title)
{
    std::string out;
    out.reserve(title.size());
    for (size_t i = 0; i < title.size(); ++i) {
        const char c = title[i];
        if (c == '.' && i + 1 < title.size() && title[i + 1] == '.') {
            out += '_';
            ++i;
        } else if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            out += '_';
        } else {
            out += c;
        }
    }
    return out;
}

std::string ResultFileName(const TScriptRunSettings& settings, int nQuery, std::string_view title)
{
    std::string name = ReplaceTextAll(settings.FilePattern, "${num}", std::to_string(nQuery));
    name = ReplaceTextAll(name, "${date}", settings.DateText);
    name = ReplaceTextAll(name, "${time}", settings.TimeText);
    name = ReplaceTextAll(name, "${title}", SafeFileTitle(title));
    return settings.OutputFolder + name;
}

void RunHostCommand(const std::string& command, TLogger& log, const std::function<void(std::string_view)>& output)
{
    const std::string line(TrimControls(command));
    const platform::TProcessResult result = platform::RunShellCapture(line);
    if (!result.Started) throw Exception(fmt::format("Cannot start the command [{}].", line));
    if (!result.Output.empty() && output) output(result.Output);
    if (result.ExitCode != 0)
        log.WriteWarn(fmt::format("@HOST command ended with status {}: {}", result.ExitCode, line));
}

TScriptRunner::TScriptRunner(TKdExConnection& connection, TScriptRunSettings settings)
    : m_Connection(connection), m_Settings(std::move(settings)),
      m_OnProgress([](std::string_view line) { WriteStdoutLine(line); }), m_OnHostOutput(WriteStdoutBytes)
{
}

void TScriptRunner::Run(std::string_view script)
{
    TDirectiveContext context = MakeDirectiveContext(m_Connection);
    context.Params = m_Params;
    std::vector<TSqlData> statements;
    SplitSqlStatements(script, statements, context.Dialect, 1, static_cast<TTextPos>(script.size()), 1, rmNormalRun,
                       roAll, m_Settings.Separator);

    TfrmParam& paramTable = m_Params ? *m_Params : TfrmParam::GetInstance();
    const bool bDollarQuotes = IsPostgreSqlDialect(m_Connection);
    TKdExParameters params;
    TCsvIo writer;
    for (TSqlData& item : statements) {
        params.Clear();
        if (m_Settings.UseEnvVar) item.SetSql(ExpandEnvironmentVariables(item.Sql()));
        ApplySqlDirectives(context, item.Directives(), item);

        std::string sql = item.Sql();
        // The splitter's backslash rule holds for parameters too: ":x" inside 'it\'s :x' is text on MySQL.
        paramTable.ApplyParam(sql, params, m_Settings.BackslashEscape, nullptr, bDollarQuotes);
        // A PostgreSQL $$ body is text: a blank written into "10:30" there would change the data.
        sql = EscapeColonDigits(sql, nullptr, m_Settings.BackslashEscape, bDollarQuotes);
        sql = std::string(TrimControls(sql));
        if (sql.empty()) continue;
        item.SetSql(sql);

        if (StartsText("@", item.Statement())) {
            if (!SameText(item.Statement(), "@HOST")) throw Exception(fmt::format("Unknown @command [{}]", sql));
            if (!m_Settings.Explain)
                RunHostCommand(sql.size() > 5 ? sql.substr(5) : std::string(), m_Connection.Log(), m_OnHostOutput);
            continue;
        }
        if (item.SqlType() == stQuery) {
            ++m_nQueryCount;
            if (m_Settings.Explain) continue;
            const std::unique_ptr<TDataSet> result = m_Connection.CreateResultSet(sql, &params, false, false, false);
            ApplyCaptions(*result, item);
            writer.SetFileName(ResultFileName(m_Settings, m_nQueryCount, item.Title()));
            writer.SetDataSource(result.get());
            writer.SetBinaryExpressionMode(bemHex);
            writer.SetNumericScale(true);
            writer.SetUseTitle(utDisplayLabel);
            writer.SetNullString(m_Settings.NullString);
            writer.OutputFile(m_Settings.OutEncoding, "\r\n");
            writer.SetDataSource(nullptr);
            m_OnProgress("Executed query.");
        } else {
            if (m_Settings.Explain) continue;
            m_Connection.ExecuteSQL(sql, &params);
            if (item.RestoreFromTempTable()) ExecRestoreFromTempTable(m_Connection, item);
            m_OnProgress("Executed SQL");
        }
    }
}

} // namespace kdn2
