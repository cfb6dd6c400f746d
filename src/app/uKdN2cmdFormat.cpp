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

// Lets go of the input before where the reading of sql, a stretch of it, has come: the reading of a large script
// goes through it once, and what it writes takes the place of what it has read.
TPassedTo PassedIn(TReleasableText& input, std::string_view sql)
{
    const size_t start = sql.empty() ? 0 : static_cast<size_t>(sql.data() - input.Text().data());
    return [&input, start](size_t offset) { input.Release(start + offset); };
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

// Where the formatted text goes as it is made, as it stands, its last line ended unless it ends in a part copied
// as read: its own line breaks are already those of the output, and those inside literals and comments are the
// input's, so no line is split or re-joined here. Standard output gets it whole at the end, a file as it comes (a
// large script's layout is never held whole); a text that is empty writes nothing, not even an empty file.
class TFormattedOut {
public:
    TFormattedOut(const std::string& fileName, const TEncoding& encoding, std::string_view lineEnd)
        : m_FileName(fileName), m_Encoding(encoding), m_LineEnd(lineEnd)
    {
    }

    void Write(std::string_view text)
    {
        if (text.empty()) return;
        if (m_FileName.empty()) {
            m_Held += text;
        } else {
            if (!m_Writer) {
                // Written beside the target and renamed over it: a failed write (a full disk), or a character the
                // encoding cannot hold, leaves the file as it was, so formatting a script onto itself never
                // destroys the only copy.
                m_Encoder.emplace(m_Encoding, m_FileName);
                m_Writer.emplace(m_FileName, false);
                m_Writer->Write(m_Encoding.GetPreamble());
            }
            InPieces(text, [&](std::string_view piece) { m_Writer->Write(m_Encoder->Encode(piece)); });
        }
        Remember(text);
    }
    // A text made whole: held as it is when it is all there is for standard output, never copied.
    void Write(std::string&& text)
    {
        if (!m_FileName.empty() || !m_Held.empty()) return Write(std::string_view(text));
        m_Held = std::move(text);
        Remember(m_Held);
    }

    // The script of parts formatted part by part (FormatScriptParts), each part written as it is made.
    void WriteParts(const std::vector<TScriptPart>& parts, std::string_view lineEnd,
                    const std::function<std::string(std::string_view)>& format)
    {
        if (m_FileName.empty())
            Write(FormatScriptParts(parts, lineEnd, format));
        else
            FormatScriptParts(parts, lineEnd, format, [this](std::string_view part) { Write(part); });
    }

    void Finish(bool endsAsRead)
    {
        if (m_Tail.empty()) return;
        if (!endsAsRead && !m_Tail.ends_with(m_LineEnd)) Write(m_LineEnd);
        if (m_Writer) {
            m_Writer->Commit();
            return;
        }
        TTextEncoder encoder(*GetDefaultEncoding(), "standard output");
        InPieces(m_Held, [&](std::string_view piece) { WriteStdoutBytes(encoder.Encode(piece)); });
    }

private:
    void Remember(std::string_view text)
    {
        m_Tail += text.substr(text.size() - std::min(text.size(), m_LineEnd.size()));
        m_Tail.erase(0, m_Tail.size() - std::min(m_Tail.size(), m_LineEnd.size()));
    }

    const std::string m_FileName;
    const TEncoding& m_Encoding;
    const std::string_view m_LineEnd;
    std::string m_Held;
    std::string m_Tail; // the last bytes written, as many as the line end has
    std::optional<TTextEncoder> m_Encoder;
    std::optional<TSafeFileWriter> m_Writer;
};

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
    // The input as one text with its line breaks as they stand: one inside a literal is part of its value.
    TReleasableText input(inFileName, InEncoding());
    const std::string_view text = input.Text();
    const std::vector<TScriptPart> parts = ReadParts(text, backSlashEscape, o.BackSlashEscape);
    const bool endsAsRead = !parts.empty() && parts.back().verbatim;
    o.BackSlashUnsure = !backSlashEscape.has_value();
    o.LineEnd = LineEndFor(outFileName);
    auto finish = [&o](std::string laidOut) {
        laidOut.pop_back(); // the closing CR stands for the last line's end
        laidOut += o.LineEnd;
        return laidOut;
    };
    const bool whole =
        parts.size() == 1 && !parts[0].verbatim && parts[0].delimiter.empty() && parts[0].text.size() == text.size();
    TFormattedOut out(outFileName, OutEncoding(), o.LineEnd);
    if (whole) {
        // The script is let go of as it is read into its one-line form, and wholly once read; the lines laid out go
        // to a file as they are finished, so that neither the script nor its whole layout is held beside its
        // one-line form.
        const TPassedTo passed = [&input, size = text.size()](size_t offset) {
            offset < size ? input.Release(offset) : input.Drop();
        };
        const std::function<void(std::string_view)> write = [&out](std::string_view lines) { out.Write(lines); };
        out.Write(finish(FormatSqlPassing(text, 0, o, passed, outFileName.empty() ? nullptr : write)));
    } else {
        out.WriteParts(parts, o.LineEnd,
                       [&](std::string_view sql) { return finish(FormatSqlPassing(sql, 0, o, PassedIn(input, sql))); });
        input.Drop(); // the script is no longer needed while the result is written
    }
    out.Finish(endsAsRead);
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
    TReleasableText input(inFileName, InEncoding());
    const std::string_view text = input.Text();
    const std::string_view lineEnd = LineEndFor(outFileName);
    bool escapes = false;
    const std::vector<TScriptPart> parts = ReadParts(text, backSlashEscape, escapes);
    const bool endsAsRead = !parts.empty() && parts.back().verbatim;
    TFormattedOut out(outFileName, OutEncoding(), lineEnd);
    const auto format = [&](std::string_view sql) {
        const TPassedTo passed = PassedIn(input, sql);
        std::string line =
            FormatSqlOneLine(sql, 1, TextLength(sql), keywordCase, identifierCase, quoteOption, commentAfterNoSpace,
                             escapes, ssmNone, ssmNone, !backSlashEscape.has_value(), lineEnd, &passed);
        passed(sql.size());
        if (!line.empty() && (line.size() < lineEnd.size() || !line.ends_with(lineEnd))) line += lineEnd;
        return line;
    };
    out.WriteParts(parts, lineEnd, format);
    input.Drop(); // the script is no longer needed while the result is written
    out.Finish(endsAsRead);
}

} // namespace kdn2
