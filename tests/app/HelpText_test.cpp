// Keeps the help texts true to the program: every mode and switch documented, in both languages, in a shape the
// help mode prints correctly.
#include <gtest/gtest.h>

#include "support/TestPaths.h"
#include "support/ProgramRunner.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/uModeSwitches.h"
#include "dbaccess/uDbAccess.h"

namespace {

const std::vector<std::string> kLanguages = {"en", "ja"};

std::filesystem::path HelpFolder()
{
    // Lexical, so the data folder need not exist for ".." to resolve.
    return std::filesystem::path(kdn2::test::TestDataDir()).parent_path().parent_path() / "help";
}

std::string ReadBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// The file's bytes as stored, byte-order mark included.
std::string HelpFileBytes(const std::string& lang) { return ReadBytes(HelpFolder() / ("kdn2cmd." + lang + ".txt")); }

// The file's text, without its byte-order mark.
std::string HelpText(const std::string& lang)
{
    std::string bytes = HelpFileBytes(lang);
    if (bytes.rfind(kUtf8Bom, 0) == 0) bytes.erase(0, kUtf8Bom.size());
    return bytes;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool IsWordChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// A name counts only as a whole word: "/F" must not be found inside "/FMT", nor "LITE" inside "SQLITE".
bool HasSwitch(std::string_view text, std::string_view name)
{
    for (size_t pos = text.find(name); pos != std::string_view::npos; pos = text.find(name, pos + 1)) {
        const size_t end = pos + name.size();
        const bool startsWord = pos == 0 || !IsWordChar(text[pos - 1]);
        const bool endsWord = end == text.size() || !IsWordChar(text[end]);
        if (startsWord && endsWord) return true;
    }
    return false;
}

// Every "/Word" of the text, so that a translation cannot drop or rename one.
std::set<std::string> SwitchTokens(std::string_view text)
{
    std::set<std::string> tokens;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '/') continue;
        size_t end = i + 1;
        while (end < text.size() && IsWordChar(text[end])) ++end;
        if (end > i + 1) tokens.insert(std::string(text.substr(i, end - i)));
    }
    return tokens;
}

// The lines from the one that begins with the mode switch up to the next empty line.
std::string ModeSection(const std::string& text, const std::string& mode)
{
    std::string section;
    bool inside = false;
    for (const auto& line : Lines(text)) {
        if (!inside) {
            inside = line.rfind(mode, 0) == 0 && line.size() > mode.size() &&
                     (line[mode.size()] == ' ' || line[mode.size()] == ':');
        } else if (line.empty()) {
            break;
        }
        if (inside) section += line + "\n";
    }
    return section;
}

// Terminal columns of UTF-8 text: East-Asian wide and full-width characters take two.
int DisplayWidth(std::string_view line)
{
    int width = 0;
    for (size_t i = 0; i < line.size();) {
        const auto b = static_cast<unsigned char>(line[i]);
        const size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        for (size_t k = 1; k < len && i + k < line.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(line[i + k]) & 0x3F);
        const bool wide = (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) ||
                          (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
                          (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
                          (cp >= 0xFFE0 && cp <= 0xFFE6);
        width += wide ? 2 : 1;
        i += len;
    }
    return width;
}

bool IsValidUtf8(std::string_view text)
{
    for (size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        const size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
        if (len == 0 || i + len > text.size()) return false;
        for (size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += len;
    }
    return true;
}

const std::vector<std::string> kModeSwitches = {
    "/RUNSQL",       "/RUN",    "/SQL",   "/R",     "/FORMATSQL", "/FMT",  "/F", "/FORMATSQLLINE", "/FMTL",
    "/FL",           "/IMPORT", "/IMP",   "/I",     "/EXPORT",    "/EXP",  "/E", "/DEFINITION",    "/DEF",
    "/DEFINITIONER", "/DEFER",  "/ERDDL", "/ERPDF", "/ERIMAGE",   "/HELP", "/H", "/VERSION",       "/V",
};

const std::vector<std::string> kCommonSwitches = {
    "/Connect", "/Conn",        "/Encoding", "/Enc",     "/InEncoding",
    "/InEnc",   "/OutEncoding", "/OutEnc",   "/Timeout", "/PARAMETERFILE",
};

const std::vector<std::string> kEncodingNames = {
    "UTF-8", "UTF-8N", "UTF-16LE", "UTF-16BE", "ISO-2022-JP", "JIS", "EUC-JP", "Shift_JIS",
};

const std::vector<std::string> kConnectKeywords = {
    "ORACLE", "ORA",     "SQLSERVER", "MSSQL",     "DB2", "POSTGRESQL", "PGSQL", "PG",     "MYSQL",
    "MY",     "MARIADB", "MARIA",     "INTERBASE", "IB",  "SQLITE",     "LITE",  "ACCESS", "ACC",
};

// The help section of each mode, whose switches the switch table gives.
const std::vector<std::pair<std::string, kdn2::TRunMode>> kModes = {
    {"/RUNSQL", kdn2::TRunMode::RunSql},
    {"/FORMATSQL", kdn2::TRunMode::FormatSql},
    {"/FORMATSQLLINE", kdn2::TRunMode::FormatSqlLine},
    {"/IMPORT", kdn2::TRunMode::Import},
    {"/EXPORT", kdn2::TRunMode::Export},
    {"/DEFINITION", kdn2::TRunMode::Definition},
    {"/DEFINITIONER", kdn2::TRunMode::DefinitionER},
    {"/ERDDL", kdn2::TRunMode::ERDDL},
    {"/ERPDF", kdn2::TRunMode::ERPDF},
    {"/ERIMAGE", kdn2::TRunMode::ERImage},
};

class HelpTextTest : public ::testing::TestWithParam<std::string> {};

TEST_P(HelpTextTest, NamesEveryModeCommonSwitchEncodingAndDbmsKeyword)
{
    const std::string text = HelpText(GetParam());
    ASSERT_FALSE(text.empty()) << "missing help file for " << GetParam();
    for (const auto& name : kModeSwitches) EXPECT_TRUE(HasSwitch(text, name)) << name;
    for (const auto& name : kCommonSwitches) EXPECT_TRUE(HasSwitch(text, name)) << name;
    for (const auto& name : kEncodingNames) EXPECT_TRUE(HasSwitch(text, name)) << name;
    for (const auto& name : kConnectKeywords) EXPECT_TRUE(HasSwitch(text, name)) << name;
}

TEST_P(HelpTextTest, ListsEachModesSwitchesInThatModesSection)
{
    const std::string text = HelpText(GetParam());
    for (const auto& [mode, runMode] : kModes) {
        const std::string section = ModeSection(text, mode);
        ASSERT_FALSE(section.empty()) << "no section for " << mode;
        const std::vector<kdn2::TSwitchDef> switches = kdn2::ModeSwitches(runMode);
        EXPECT_FALSE(switches.empty()) << mode;
        for (const kdn2::TSwitchDef& def : switches)
            EXPECT_TRUE(HasSwitch(section, def.Name)) << mode << " lacks " << def.Name;
    }
}

// Every switch of the table, short names too, is somewhere in the help.
TEST_P(HelpTextTest, NamesEverySwitchOfTheTable)
{
    const std::string text = HelpText(GetParam());
    for (const kdn2::TSwitchDef& def : kdn2::AllSwitches()) {
        EXPECT_TRUE(HasSwitch(text, def.Name)) << def.Name;
        if (!def.Alias.empty()) EXPECT_TRUE(HasSwitch(text, def.Alias)) << def.Alias;
    }
}

// A help file without a byte-order mark is read in the locale's charset: the English one stays ASCII so that any
// locale reads it, and the Japanese one carries the UTF-8 mark so that a non-UTF-8 locale reads it right too.
TEST_P(HelpTextTest, IsUtf8WithLfLinesWithinEightyColumns)
{
    const std::string& lang = GetParam();
    const std::string text = HelpText(lang);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(HelpFileBytes(lang).rfind(kUtf8Bom, 0) == 0, lang != "en") << "byte-order mark";
    EXPECT_EQ(text.find('\r'), std::string::npos) << "CR line end";
    EXPECT_EQ(text.back(), '\n');
    EXPECT_TRUE(IsValidUtf8(text));
    if (lang == "en") {
        for (unsigned char c : text) EXPECT_TRUE(c < 0x80) << "non-ASCII byte in the English help";
    }
    const auto lines = Lines(text);
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_LE(DisplayWidth(lines[i]), 80) << lang << " line " << i + 1 << ": " << lines[i];
}

// Mended: the list of what the build cannot do still named back ends that had been built. It names exactly the
// providers of the back-end table that this build has no back end for, so a back end built later fails this test
// until the help stops naming it.
TEST_P(HelpTextTest, CannotDoListMatchesTheBuiltBackEnds)
{
    const std::string& lang = GetParam();
    const std::string text = HelpText(lang);
    const std::string heading = lang == "en" ? "What this build cannot do yet\n" : "このビルドでまだできないこと\n";
    const size_t start = text.find(heading);
    ASSERT_NE(start, std::string::npos) << lang;
    // The section ends at the next heading, the first line not indented.
    size_t end = start + heading.size();
    while (end < text.size() && text[end] == ' ') end = text.find('\n', end) + 1;
    const std::string section = text.substr(start, end - start);
    // Names the help may give a provider besides the table's own.
    const std::vector<std::pair<std::string, std::string>> aliases = {{"Firebird", "InterBase"}, {"MariaDB", "MySQL"}};
    std::vector<std::pair<std::string, std::string>> words = aliases;
    for (const std::string& name : kdn2::DbBackendNames()) words.emplace_back(name, name);
    ASSERT_GT(words.size(), aliases.size());
    for (const auto& [word, provider] : words) {
        const bool named = HasSwitch(section, word);
        if (kdn2::DbBackendAvailable(provider)) {
            EXPECT_FALSE(named) << lang << ": names " << word << ", which this build connects to\n" << section;
        } else if (word == provider) {
            EXPECT_TRUE(named) << lang << ": does not name " << word << ", which this build cannot connect to\n"
                               << section;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Languages, HelpTextTest, ::testing::ValuesIn(kLanguages));

TEST(HelpTextTranslation, KeepsTheSameSwitchNames)
{
    const auto en = SwitchTokens(HelpText("en"));
    const auto ja = SwitchTokens(HelpText("ja"));
    for (const auto& token : en) EXPECT_TRUE(ja.count(token)) << token << " only in the English help";
    for (const auto& token : ja) EXPECT_TRUE(en.count(token)) << token << " only in the Japanese help";
}

// The copies beside the built program are what users see; they must be the current source files.
TEST(HelpTextTranslation, HelpModePrintsTheInstalledFile)
{
    for (const auto& lang : kLanguages) {
        const auto r = kdn2::test::RunProgram({"/HELP"}, "", {{"LANGUAGE", lang}});
        EXPECT_EQ(r.exitCode, 0) << lang;
        EXPECT_EQ(r.out, "Kd:SQL Nq-2 Command Line Utilities\n  Version 2.21.0\n\n" + HelpText(lang)) << lang;
    }
}

} // namespace
