// The command object: argument collection, mode and common switches, dispatch, help and version.
#include "app/uKdN2cmd.h"

#include <algorithm>
#include <filesystem>
#include <new>
#include <system_error>

#include <fmt/format.h>

#include "app/uArgumentSecrets.h"
#include "app/uCsvTableFiles.h"
#include "app/uModeSwitches.h"
#include "base/uLog.h"
#include "base/uOption.h"
#include "base/uTextFile.h"
#include "connection/uKdExConnection.h"
#include "platform/uPlatform.h"
#include "platform/uResourceLimits.h"
#include "base/uSafeFileWriter.h"
#include "base/uTextEncoder.h"
#include "script/uSqlExecSupport.h"

namespace kdn2 {

namespace {

constexpr std::string_view kProductName = "Kd:SQL Nq-2 Command Line Utilities";
constexpr std::string_view kVersionLine = "  Version 2.21.0";

struct ModeSwitch {
    std::string_view name;
    TRunMode mode;
};

constexpr ModeSwitch kModeSwitches[] = {
    {"/RUNSQL", TRunMode::RunSql},
    {"/RUN", TRunMode::RunSql},
    {"/SQL", TRunMode::RunSql},
    {"/R", TRunMode::RunSql},
    {"/FORMATSQL", TRunMode::FormatSql},
    {"/FMT", TRunMode::FormatSql},
    {"/F", TRunMode::FormatSql},
    {"/FORMATSQLLINE", TRunMode::FormatSqlLine},
    {"/FMTL", TRunMode::FormatSqlLine},
    {"/FL", TRunMode::FormatSqlLine},
    {"/IMPORT", TRunMode::Import},
    {"/IMP", TRunMode::Import},
    {"/I", TRunMode::Import},
    {"/EXPORT", TRunMode::Export},
    {"/EXP", TRunMode::Export},
    {"/E", TRunMode::Export},
    {"/DEFINITION", TRunMode::Definition},
    {"/DEF", TRunMode::Definition},
    {"/DEFINITIONER", TRunMode::DefinitionER},
    {"/DEFER", TRunMode::DefinitionER},
    {"/ERDDL", TRunMode::ERDDL},
    {"/ERPDF", TRunMode::ERPDF},
    {"/ERIMAGE", TRunMode::ERImage},
    {"/HELP", TRunMode::Help},
    {"/H", TRunMode::Help},
    {"/VERSION", TRunMode::Version},
    {"/V", TRunMode::Version},
};

constexpr std::string_view kParameterFilePrefix = "/PARAMETERFILE=";

TRunMode FindModeSwitch(std::string_view entry)
{
    const std::string upper = UpperCase(entry);
    for (const auto& m : kModeSwitches)
        if (m.name == upper) return m.mode;
    return TRunMode::None;
}

// The encoding an /Encoding, /InEncoding or /OutEncoding switch names; nullptr (the locale's charset) for an empty
// value, and for a name the catalogue does not know, which is said, as callers may rely on that fallback.
const TEncoding* ReadEncodingSwitch(const TSwitchEntry& entry)
{
    const TEncoding* encoding = GetEncodingByName(entry.Value);
    if (!encoding && !entry.Value.empty())
        Logger().WriteWarn(fmt::format("{}={}: not an encoding this program knows; {} (the locale's charset) is used "
                                       "instead.",
                                       entry.Name, entry.Value, GetDefaultEncoding()->MessageName()));
    return encoding;
}

} // namespace

std::pair<std::string, std::string> SplitSwitch(std::string_view entry)
{
    const size_t eq = entry.find('=');
    if (eq == std::string_view::npos) return {std::string(entry), std::string()};
    return {std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1))};
}

void RaiseUnknownParameter(const std::string& entry, std::string_view place)
{
    throw Exception(fmt::format("Unknown parameter. - {}", UnreadEntryName(entry, place)));
}

TKdN2cmd::TKdN2cmd() = default;

// The connection lives to the end of the process; closing it is the connection's own destructor's work.
TKdN2cmd::~TKdN2cmd() = default;

const TEncoding& TKdN2cmd::InEncoding() const { return m_InEncoding ? *m_InEncoding : *GetDefaultEncoding(); }

const TEncoding& TKdN2cmd::OutEncoding() const { return m_OutEncoding ? *m_OutEncoding : *GetDefaultEncoding(); }

void TKdN2cmd::DoCommand(const TStringList& args)
{
    std::string doing = "reading the command line";
    // What the run reads is known to every writer of it, so that no output replaces an input.
    TRunInputScope inputs;
    try {
        RunCommand(args, doing);
    } catch (const std::bad_alloc&) {
        // The library's bare "std::bad_alloc" says neither what ran out nor when.
        throw Exception(fmt::format("Out of memory while {}{}.", doing, platform::MemoryLimitNote()));
    }
}

void TKdN2cmd::RunCommand(const TStringList& args, std::string& doing)
{
    // Before anything can be said: every line the run writes masks the secrets its arguments hold.
    KeepArgumentSecrets(args);
    Option().LoadOption();

    const auto nlsLang = platform::GetEnv("NLS_LANG");
    if (!nlsLang || nlsLang->empty()) platform::SetEnv("NLS_LANG", "JAPANESE_JAPAN.JA16SJIS");

    // Parameter files are expanded once: their own lines are never expanded again. Where each entry stands is kept
    // for a message that must name one without repeating it.
    TStringList entries;
    std::vector<std::string> places;
    for (size_t n = 0; n < args.size(); ++n) {
        const std::string& arg = args[n];
        if (StartsText(kParameterFilePrefix, arg)) {
            const std::string fileName = arg.substr(kParameterFilePrefix.size());
            TStringList lines = ReadTextFileDetectBom(fileName);
            KeepArgumentSecrets(lines);
            // An argument ends at a NUL wherever it is handed on as a C string (a file name, a connection option):
            // the rest of the line would be dropped without a word.
            for (size_t i = 0; i < lines.size(); ++i)
                if (lines[i].find('\0') != std::string::npos)
                    throw Exception(fmt::format("'{}' line {} holds a NUL character, which no argument can carry.",
                                                fileName, i + 1));
            AddRunInput(fileName, "the parameter file of the run");
            entries.insert(entries.end(), lines.begin(), lines.end());
            for (size_t i = 0; i < lines.size(); ++i)
                places.push_back(fmt::format("line {} of the parameter file {}", i + 1, fileName));
        } else {
            entries.push_back(arg);
            places.push_back(fmt::format("argument {}", n + 1));
        }
    }

    TRunMode mode = TRunMode::None;
    std::string modeSwitch;
    for (auto& entry : entries) {
        const TRunMode m = FindModeSwitch(entry);
        if (m != TRunMode::None) {
            // The later of two modes is the run's, as a later switch's value is: said, since the other is not run.
            if (mode != TRunMode::None && m != mode)
                Logger().WriteWarn(fmt::format("{} and {}: a run performs one mode; {}, the later, is run.", modeSwitch,
                                               UpperCase(entry), UpperCase(entry)));
            mode = m;
            modeSwitch = UpperCase(entry);
            entry.clear();
        }
    }
    if (mode == TRunMode::None) throw Exception("No run mode option specified.");

    // A mode that works on a database says first that it has none, before what is wrong with its switches.
    const bool connects = std::any_of(entries.begin(), entries.end(), [](const std::string& entry) {
        const std::string name = SplitSwitch(entry).first;
        return SameText(name, "/Connect") || SameText(name, "/Conn");
    });
    if (!connects && (mode == TRunMode::RunSql || mode == TRunMode::Import || mode == TRunMode::Export ||
                      mode == TRunMode::Definition))
        RequireConnection(m_Connection.get());
    // Every switch is checked before the first connection or output: a bad value ends the run at once, not after a
    // login that may wait for a server that never answers.
    const TModeSwitchValues switches(mode, entries, places);
    // The time limit holds from the first wait on: a login, or a SQLite file another process has locked, is waited
    // for under the /Timeout of the command line wherever it stands among the switches; one after /Connect also
    // reaches the session opened before it.
    Option().SqlTimeout = switches.Integer("/Timeout").value_or(0);
    for (const TSwitchEntry& entry : switches.Entries()) {
        if (entry.Is("/Connect")) {
            doing = "connecting to the database";
            Connect(entry.Value);
        } else if (entry.Is("/Encoding")) {
            m_InEncoding = ReadEncodingSwitch(entry);
            m_OutEncoding = m_InEncoding;
        } else if (entry.Is("/InEncoding")) {
            m_InEncoding = ReadEncodingSwitch(entry);
        } else if (entry.Is("/OutEncoding")) {
            m_OutEncoding = ReadEncodingSwitch(entry);
        } else if (entry.Is("/Timeout")) {
            Option().SqlTimeout = SwitchInteger(*entry.Def, entry.Value);
            ApplyTimeoutToSession();
        }
    }

    doing = "running " + modeSwitch;
    switch (mode) {
    case TRunMode::RunSql:
        KdN2_RunSql(switches, false, m_Connection && m_Connection->Dialect().BackSlashEscape());
        break;
    case TRunMode::FormatSql: KdN2_FormatSql(switches); break;
    case TRunMode::FormatSqlLine: KdN2_FormatSqlLine(switches); break;
    case TRunMode::Import: ImportCSV(switches); break;
    case TRunMode::Export: ExportCSV(switches); break;
    case TRunMode::Definition: OutputSpecificationHtml(switches); break;
    case TRunMode::DefinitionER: OutputSpecificationERHtml(switches); break;
    case TRunMode::ERDDL: OutputERDDL(switches); break;
    case TRunMode::ERPDF: OutputERPDF(switches); break;
    case TRunMode::ERImage: OutputERImage(switches); break;
    case TRunMode::Help: KdN2_ShowHelp(); break;
    case TRunMode::Version: KdN2_Version(); break;
    case TRunMode::None: break;
    }
}

TStringList TKdN2cmd::LoadFromFile(const std::string& fileName) const
{
    if (fileName.empty()) return ReadStdinLines();
    return ReadTextFile(fileName, InEncoding());
}

void TKdN2cmd::SaveToFile(const std::string& fileName, const TStringList& lines) const
{
    if (fileName.empty()) {
        std::string text;
        for (const auto& line : lines) {
            text += line;
            text += '\n';
        }
        WriteStdoutBytes(TTextEncoder(*GetDefaultEncoding(), "standard output").Encode(text));
        return;
    }
    // Written beside the target and renamed over it: a failed write (a full disk) leaves the file as it was, so
    // formatting a script onto itself never destroys the only copy.
    WriteTextFile(fileName, lines, OutEncoding());
}

void TKdN2cmd::SaveToFile(const std::string& fileName, std::string_view text) const
{
    SaveToFile(fileName, SplitLines(text));
}

bool TKdN2cmd::ToBool(const std::string& name, const std::string& value)
{
    for (std::string_view t : {"True", "T", "Yes", "Y"})
        if (SameText(value, t)) return true;
    for (std::string_view f : {"False", "F", "No", "N"})
        if (SameText(value, f)) return false;
    throw Exception(fmt::format("Invalid parameter value. {}={}", name, value));
}

void TKdN2cmd::AddCommmaTokens(TStringList& target, std::string_view text)
{
    TStringList items = FromCommaText(text);
    target.insert(target.end(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
}

void TKdN2cmd::KdN2_Version()
{
    WriteStdoutLine(kProductName);
    WriteStdoutLine(kVersionLine);
}

void TKdN2cmd::KdN2_ShowHelp()
{
    WriteStdoutLine(kProductName);
    WriteStdoutLine(kVersionLine);
    WriteStdoutLine("");
    // A language without a text of its own gets the English one; a text that is there but cannot be read is an
    // error like any file's.
    std::string helpFile = platform::GetProgramPath() + "." + platform::GetUILanguage() + ".txt";
    std::error_code ignored;
    if (!std::filesystem::exists(helpFile, ignored)) helpFile = platform::GetProgramPath() + ".en.txt";
    WriteStdoutLines(ReadTextFileDetectBom(helpFile));
}

void TKdN2cmd::SetConnection(std::unique_ptr<TKdExConnection> connection) { m_Connection = std::move(connection); }

} // namespace kdn2
