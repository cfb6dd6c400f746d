// The SQL formatting modes of the command object: /FORMATSQL and /FORMATSQLLINE.
#include "app/uKdN2cmd.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "app/uModeSwitches.h"
#include "base/uTextFile.h"
#include "sqltext/uSqlFormat.h"
#include "sqltext/uSqlScriptParts.h"
#include "base/uSafeFileWriter.h"
#include "base/uTextEncoder.h"

namespace kdn2 {

namespace {

// Sets target to the switch's value when the run gives one; the mode's own default stays otherwise.
template <typename T, typename V>
void SetGiven(T& target, const std::optional<V>& value)
{
    if (value) target = static_cast<T>(*value);
}

// The input as one text with its line breaks as they stand: one inside a literal is part of its value.
std::string ReadInput(const std::string& fileName, const TEncoding& encoding)
{
    return fileName.empty() ? ReadStdinText() : ReadTextFileText(fileName, encoding);
}

// The formatter's own line break for the output: LF on standard output, CR LF in a file.
std::string_view LineEndFor(const std::string& outFileName) { return outFileName.empty() ? "\n" : "\r\n"; }

// The script's parts as read: the backslash reading given, or else MySQL's where a DELIMITER line shows the script
// is its client's, or else guessed from the SQL alone, as data lines copied as they stand say nothing about how the
// statements quote.
std::vector<TScriptPart> ReadParts(std::string_view text, std::optional<bool> given, bool& backSlashEscape)
{
    backSlashEscape = given.value_or(GuessBackSlashEscape(text));
    std::vector<TScriptPart> parts = SplitScriptParts(text, backSlashEscape);
    if (!given && std::any_of(parts.begin(), parts.end(), [](const TScriptPart& p) { return p.verbatim; })) {
        const bool client =
            std::any_of(parts.begin(), parts.end(), [](const TScriptPart& p) { return p.delimiterLine; });
        const bool sqlReads = client || GuessBackSlashEscape(SqlPartsText(parts));
        if (sqlReads != backSlashEscape) {
            backSlashEscape = sqlReads;
            parts = SplitScriptParts(text, backSlashEscape);
        }
    }
    return parts;
}

// Calls write with the pieces of text in order, each ending after a line feed (or at the text's end) and about a
// megabyte long: converted piece by piece, a large text is never held twice in another encoding.
template <typename Write>
void InPieces(std::string_view text, Write write)
{
    constexpr size_t kPiece = 1 << 20;
    while (!text.empty()) {
        size_t n = text.size();
        if (n > kPiece) {
            const size_t lf = text.find('\n', kPiece);
            n = lf == std::string_view::npos ? text.size() : lf + 1;
        }
        write(text.substr(0, n));
        text.remove_prefix(n);
    }
}

// Writes the formatted text as it stands, its last line ended unless it ends in a part copied as read: its own
// line breaks are already those of the output, and those inside literals and comments are the input's, so no line
// is split or re-joined here.
void WriteOutput(const std::string& fileName, std::string text, std::string_view lineEnd, const TEncoding& encoding,
                 bool endsAsRead = false)
{
    if (text.empty()) return;
    if (!endsAsRead &&
        (text.size() < lineEnd.size() || text.compare(text.size() - lineEnd.size(), lineEnd.size(), lineEnd) != 0))
        text += lineEnd;
    if (fileName.empty()) {
        TTextEncoder encoder(*GetDefaultEncoding(), "standard output");
        InPieces(text, [&](std::string_view piece) { WriteStdoutBytes(encoder.Encode(piece)); });
        return;
    }
    // Written beside the target and renamed over it: a failed write (a full disk), or a character the encoding
    // cannot hold, leaves the file as it was, so formatting a script onto itself never destroys the only copy.
    TTextEncoder encoder(encoding, fileName);
    TSafeFileWriter writer(fileName, false);
    writer.Write(encoding.GetPreamble());
    InPieces(text, [&](std::string_view piece) { writer.Write(encoder.Encode(piece)); });
    writer.Commit();
}

} // namespace

void TKdN2cmd::KdN2_FormatSql(const TModeSwitchValues& switches)
{
    TSqlFormatOptions o;
    SetGiven(o.LineFeedPos, switches.Integer("/LineFeedPos"));
    SetGiven(o.ParenthesesLineFeedPos, switches.Integer("/ParenthesesLineFeedPos"));
    SetGiven(o.KeywordCaseOption, switches.Code("/KeywordCaseOption"));
    SetGiven(o.IdentifierCaseOption, switches.Code("/IdentifierCaseOption"));
    SetGiven(o.CommaPosition, switches.Code("/CommaPosition"));
    SetGiven(o.AndOrPosition, switches.Code("/AndOrPosition"));
    SetGiven(o.ChangeCommaComment, switches.Bool("/ChangeCommaComment"));
    SetGiven(o.IndentType, switches.Code("/IndentType"));
    SetGiven(o.IndentWidth, switches.Integer("/IndentWidth"));
    SetGiven(o.LineCommentPos, switches.Integer("/LineCommentPos"));
    SetGiven(o.DoubleIndent, switches.Bool("/DoubleIndent"));
    SetGiven(o.AlignColumn, switches.Bool("/AlignColumn"));
    SetGiven(o.QuoteOption, switches.Code("/QuoteOption"));
    SetGiven(o.CommentAfterNoSpace, switches.Bool("/CommentAfterNoSpace"));
    SetGiven(o.BlockCommentIndependentLine, switches.Bool("/BlockCommentIndependentLine"));
    SetGiven(o.IndependentSemicolon, switches.Bool("/IndependentSemicolon"));
    SetGiven(o.JoinOnLineEnd, switches.Bool("/JoinOnLineEnd"));
    const std::optional<bool> backSlashEscape = switches.Bool("/BackslashEscape");
    const std::string inFileName = switches.TextOr("/InFileName");
    const std::string outFileName = switches.TextOr("/OutFileName");
    std::string text = ReadInput(inFileName, InEncoding());
    const std::vector<TScriptPart> parts = ReadParts(text, backSlashEscape, o.BackSlashEscape);
    const bool endsAsRead = !parts.empty() && parts.back().verbatim;
    o.BackSlashUnsure = !backSlashEscape.has_value();
    o.LineEnd = LineEndFor(outFileName);
    auto finish = [&o](std::string laidOut) {
        laidOut.pop_back(); // the closing CR stands for the last line's end
        laidOut += o.LineEnd;
        return laidOut;
    };
    std::string formatted;
    const bool whole =
        parts.size() == 1 && !parts[0].verbatim && parts[0].delimiter.empty() && parts[0].text.size() == text.size();
    if (whole && !outFileName.empty()) {
        // The script is let go of once read, and the lines laid out go to the file as they are finished, so that
        // neither the script nor its whole layout is held beside its one-line form.
        TTextEncoder encoder(OutEncoding(), outFileName);
        TSafeFileWriter writer(outFileName, false);
        writer.Write(OutEncoding().GetPreamble());
        const std::function<void(std::string_view)> write = [&](std::string_view lines) {
            InPieces(lines, [&](std::string_view piece) { writer.Write(encoder.Encode(piece)); });
        };
        write(finish(FormatSqlOwned(std::move(text), 0, o, write)));
        writer.Commit();
        return;
    }
    if (whole)
        formatted = finish(FormatSqlOwned(std::move(text), 0, o)); // the script is let go of once read
    else
        formatted =
            FormatScriptParts(parts, o.LineEnd, [&](std::string_view sql) { return finish(FormatSql(sql, 0, o)); });
    WriteOutput(outFileName, std::move(formatted), o.LineEnd, OutEncoding(), endsAsRead);
}

void TKdN2cmd::KdN2_FormatSqlLine(const TModeSwitchValues& switches)
{
    TSqlFormatCase keywordCase = sfcNoproc, identifierCase = sfcNoproc;
    int quoteOption = sfqNone;
    bool commentAfterNoSpace = false;
    SetGiven(keywordCase, switches.Code("/KeywordCaseOption"));
    SetGiven(identifierCase, switches.Code("/IdentifierCaseOption"));
    SetGiven(quoteOption, switches.Code("/QuoteOption"));
    SetGiven(commentAfterNoSpace, switches.Code("/CommentAfterNoSpace"));
    const std::optional<bool> backSlashEscape = switches.Bool("/BackslashEscape");
    const std::string inFileName = switches.TextOr("/InFileName");
    const std::string outFileName = switches.TextOr("/OutFileName");
    std::string text = ReadInput(inFileName, InEncoding());
    const std::string_view lineEnd = LineEndFor(outFileName);
    bool escapes = false;
    const std::vector<TScriptPart> parts = ReadParts(text, backSlashEscape, escapes);
    const bool endsAsRead = !parts.empty() && parts.back().verbatim;
    std::string formatted = FormatScriptParts(parts, lineEnd, [&](std::string_view sql) {
        std::string line =
            FormatSqlOneLine(sql, 1, TextLength(sql), keywordCase, identifierCase, quoteOption, commentAfterNoSpace,
                             escapes, ssmNone, ssmNone, !backSlashEscape.has_value(), lineEnd);
        if (!line.empty() && (line.size() < lineEnd.size() || !line.ends_with(lineEnd))) line += lineEnd;
        return line;
    });
    std::string().swap(text); // the script is no longer needed while the result is written
    WriteOutput(outFileName, std::move(formatted), lineEnd, OutEncoding(), endsAsRead);
}

} // namespace kdn2
