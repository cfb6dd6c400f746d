// The SQL formatting modes of the command object: /FORMATSQL and /FORMATSQLLINE.
#include "app/uKdN2cmd.h"

#include <optional>

#include <fmt/format.h>

#include "sqltext/uSqlFormat.h"

namespace kdn2 {

namespace {

[[noreturn]] void RaiseIncorrect(const std::string& name) { throw Exception(fmt::format("{} is incorrect.", name)); }

TSqlFormatCase ReadCase(const std::string& name, const std::string& value)
{
    if (SameText(value, "NoProc")) return sfcNoproc;
    if (SameText(value, "UpperCase")) return sfcUpperCase;
    if (SameText(value, "LowerCase")) return sfcLowerCase;
    RaiseIncorrect(name);
}

TSqlFormatCommaPositon ReadPosition(const std::string& name, const std::string& value)
{
    if (SameText(value, "Before")) return scpBefore;
    if (SameText(value, "After")) return scpAfter;
    RaiseIncorrect(name);
}

int ReadQuote(const std::string& name, const std::string& value)
{
    if (SameText(value, "None")) return sfqNone;
    if (SameText(value, "DoubleQuote")) return sfqDoubleQuote;
    if (SameText(value, "Bracket")) return sfqBracket;
    if (SameText(value, "BackQuote")) return sfqBackQuote;
    RaiseIncorrect(name);
}

// An integer switch whose bad value is reported by the switch's own message rather than the conversion's. Values
// above most are refused as well: every unit of an indent or a comment column is written out, so a huge one would
// turn a small script into gigabytes.
int ReadInteger(const std::string& name, const std::string& value, int most)
{
    int n = 0;
    try {
        n = StrToInt(value);
    } catch (const EConvertError&) {
        RaiseIncorrect(name);
    }
    if (n > most) RaiseIncorrect(name);
    return n;
}

// Widest indent step and farthest comment column the layout switches take.
constexpr int kMaxIndentWidth = 64;
constexpr int kMaxLineCommentPos = 10000;

// The input as one text, every line followed by CR LF, as the formatters take it.
std::string JoinInput(const TStringList& lines)
{
    size_t size = 0;
    for (const auto& l : lines) size += l.size() + 2;
    std::string text;
    text.reserve(size);
    for (const auto& l : lines) {
        text += l;
        text += "\r\n";
    }
    return text;
}

} // namespace

void TKdN2cmd::KdN2_FormatSql(const TStringList& switches)
{
    TSqlFormatOptions o;
    std::optional<bool> backSlashEscape;
    std::string inFileName, outFileName;
    for (const auto& entry : switches) {
        const auto [name, value] = SplitSwitch(entry);
        if (SameText(name, "/LineFeedPos"))
            o.LineFeedPos = StrToInt(value);
        else if (SameText(name, "/ParenthesesLineFeedPos"))
            o.ParenthesesLineFeedPos = StrToInt(value);
        else if (SameText(name, "/KeywordCaseOption"))
            o.KeywordCaseOption = ReadCase("/KeywordCaseOption", value);
        else if (SameText(name, "/IdentifierCaseOption"))
            o.IdentifierCaseOption = ReadCase("/IdentifierCaseOption", value);
        else if (SameText(name, "/CommaPosition"))
            o.CommaPosition = ReadPosition("/CommaPosition", value);
        else if (SameText(name, "/AndOrPosition"))
            o.AndOrPosition = ReadPosition("/AndOrPosition", value);
        else if (SameText(name, "/ChangeCommaComment"))
            o.ChangeCommaComment = ToBool(name, value);
        else if (SameText(name, "/IndentType")) {
            if (SameText(value, "Tab"))
                o.IndentType = true;
            else if (SameText(value, "Space"))
                o.IndentType = false;
            else
                RaiseIncorrect("/IndentType");
        } else if (SameText(name, "/IndentWidth"))
            o.IndentWidth = ReadInteger("/IndentWidth", value, kMaxIndentWidth);
        else if (SameText(name, "/LineCommentPos"))
            o.LineCommentPos = ReadInteger("/LineCommentPos", value, kMaxLineCommentPos);
        else if (SameText(name, "/DoubleIndent"))
            o.DoubleIndent = ToBool(name, value);
        else if (SameText(name, "/AlignColumn"))
            o.AlignColumn = ToBool(name, value);
        else if (SameText(name, "/QuoteOption"))
            o.QuoteOption = ReadQuote("/QuoteOption", value);
        else if (SameText(name, "/CommentAfterNoSpace"))
            o.CommentAfterNoSpace = ToBool(name, value);
        else if (SameText(name, "/BlockCommentIndependentLine"))
            o.BlockCommentIndependentLine = ToBool(name, value);
        else if (SameText(name, "/IndependentSemicolon"))
            o.IndependentSemicolon = ToBool(name, value);
        else if (SameText(name, "/JoinOnLineEnd"))
            o.JoinOnLineEnd = ToBool(name, value);
        else if (SameText(name, "/BackslashEscape"))
            backSlashEscape = ToBool(name, value);
        else if (SameText(name, "/InFileName"))
            inFileName = value;
        else if (SameText(name, "/OutFileName"))
            outFileName = value;
        else
            RaiseUnknownParameter(entry);
    }
    const std::string text = JoinInput(LoadFromFile(inFileName));
    o.BackSlashEscape = backSlashEscape.value_or(GuessBackSlashEscape(text));
    SaveToFile(outFileName, FormatSql(text, 0, o));
}

void TKdN2cmd::KdN2_FormatSqlLine(const TStringList& switches)
{
    TSqlFormatCase keywordCase = sfcNoproc, identifierCase = sfcNoproc;
    int quoteOption = sfqNone;
    bool commentAfterNoSpace = false;
    std::optional<bool> backSlashEscape;
    std::string inFileName, outFileName;
    for (const auto& entry : switches) {
        const auto [name, value] = SplitSwitch(entry);
        if (SameText(name, "/KeywordCaseOption"))
            keywordCase = ReadCase("/KeywordCaseOption", value);
        else if (SameText(name, "/IdentifierCaseOption"))
            identifierCase = ReadCase("/IdentifierCaseOption", value);
        else if (SameText(name, "/QuoteOption"))
            quoteOption = ReadQuote("/QuoteOption", value);
        else if (SameText(name, "/CommentAfterNoSpace")) {
            // Only these two words here, unlike the Boolean switches of the other modes.
            if (SameText(value, "Yes"))
                commentAfterNoSpace = true;
            else if (SameText(value, "No"))
                commentAfterNoSpace = false;
            else
                RaiseIncorrect("/CommentAfterNoSpace");
        } else if (SameText(name, "/BackslashEscape"))
            backSlashEscape = ToBool(name, value);
        else if (SameText(name, "/InFileName"))
            inFileName = value;
        else if (SameText(name, "/OutFileName"))
            outFileName = value;
        else
            RaiseUnknownParameter(entry);
    }
    const std::string text = JoinInput(LoadFromFile(inFileName));
    SaveToFile(outFileName, FormatSqlOneLine(text, 1, TextLength(text), keywordCase, identifierCase, quoteOption,
                                             commentAfterNoSpace, backSlashEscape.value_or(GuessBackSlashEscape(text)),
                                             ssmNone, ssmNone));
}

} // namespace kdn2
