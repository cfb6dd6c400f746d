// Cutting a script into the parts the formatters lay out and those they copy, and formatting it part by part.
#include "sqltext/uSqlScriptParts.h"

#include <algorithm>

#include "sqltext/uSqlFormatSupport.h"

namespace kdn2 {

namespace {

using namespace sqlformat;

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool IsWord(string_view word, string_view name)
{
    return word.size() == name.size() &&
           std::equal(word.begin(), word.end(), name.begin(), [](char a, char b) { return UpperAscii(a) == b; });
}

// Index just after the line that holds i, its line break (LF, CR LF or CR) included.
size_t NextLineStart(string_view s, size_t i)
{
    size_t e = LineEndAt(s, i);
    if (At(s, e) == '\r') ++e;
    if (At(s, e) == '\n') ++e;
    return e;
}

// Index just after the line "\." that ends the data lines beginning at i, or the text's end when none does.
size_t CopyDataEnd(string_view s, size_t i)
{
    while (i < s.size()) {
        const size_t next = NextLineStart(s, i);
        if (LineEndAt(s, i) == i + 2 && s[i] == '\\' && s[i + 1] == '.') return next;
        i = next;
    }
    return s.size();
}

// Reads the statements of a script, noting where COPY data and DELIMITER lines begin and end.
class TPartReader {
public:
    TPartReader(string_view s, bool backSlashEscape) : s_(s), escapes_(backSlashEscape) {}

    std::vector<TScriptPart> Read()
    {
        while (i_ < s_.size()) Step();
        Push(s_.size(), false);
        return std::move(parts_);
    }

private:
    string_view s_;
    bool escapes_;
    size_t i_ = 0, partStart_ = 0;
    std::vector<TScriptPart> parts_;
    // The statement end a DELIMITER line named; empty while it is ";", where the text reads as it does without one.
    string_view delimiter_;
    bool atStatementStart_ = true;
    bool inCopy_ = false;
    enum { cfNone, cfFrom, cfFromStdin } copyFrom_ = cfNone;

    void Push(size_t end, bool verbatim, string_view delimiter = {}, bool ownLine = false)
    {
        if (end > partStart_ || !delimiter.empty())
            parts_.push_back({s_.substr(partStart_, end - partStart_), verbatim, delimiter, ownLine});
        partStart_ = end;
    }

    void EndStatement()
    {
        atStatementStart_ = true;
        inCopy_ = false;
        copyFrom_ = cfNone;
    }

    bool DelimiterAt(size_t i) const
    {
        return !delimiter_.empty() && s_.compare(i, delimiter_.size(), delimiter_) == 0;
    }

    // Index just after the comment, quoted text or dollar-quoted text at i, i when none begins there.
    size_t OpaqueEnd(size_t i, bool& comment) const
    {
        const char c = s_[i];
        comment = true;
        if ((c == '-' && At(s_, i + 1) == '-') || IsHashComment(s_, i, escapes_) || IsMetaCommand(s_, i))
            return LineCommentEnd(s_, i);
        if (c == '/' && At(s_, i + 1) == '*') return BlockCommentEnd(s_, i);
        comment = false;
        if (c == '\'' || c == '"' || c == '`' || c == '[') return QuotedEnd(s_, i, escapes_);
        // The client that reads DELIMITER lines knows no dollar quotes: there "$$" may end a statement.
        if (delimiter_.empty())
            if (const size_t e = DollarQuoteEnd(s_, i)) return e;
        return i;
    }

    void Step()
    {
        const char c = s_[i_];
        if (DelimiterAt(i_)) {
            Push(i_, false, delimiter_, IsLineStart(s_, i_));
            i_ += delimiter_.size();
            partStart_ = i_;
            EndStatement();
            return;
        }
        if (IsBlank(c)) {
            ++i_;
            return;
        }
        bool comment = false;
        if (const size_t e = OpaqueEnd(i_, comment); e > i_) {
            if (!comment) Token({});
            i_ = e;
            return;
        }
        if (c == ';' && delimiter_.empty()) {
            ++i_;
            if (copyFrom_ == cfFromStdin) {
                // psql reads the data from the line after the one that ends the statement.
                Push(NextLineStart(s_, i_), false);
                Push(CopyDataEnd(s_, partStart_), true);
                i_ = partStart_;
            }
            EndStatement();
            return;
        }
        if (!IsWordByte(c)) {
            Token({});
            ++i_;
            return;
        }
        size_t e = i_;
        if (delimiter_.empty())
            e = WordEnd(s_, i_);
        else
            while (e < s_.size() && IsWordByte(s_[e]) && !DelimiterAt(e)) ++e;
        const string_view word = s_.substr(i_, e - i_);
        if (atStatementStart_ && IsWord(word, "DELIMITER") && (i_ == 0 || IsLineStart(s_, i_))) {
            ReadDelimiterLine(e);
            return;
        }
        if (atStatementStart_ && IsWord(word, "SET") && ReadSetTerm(e)) return;
        Token(word);
        i_ = e;
    }

    // isql's SET TERM new old, whose word SET ends at e: copied whole, up to and with the statement end in force
    // (old); new ends the statements from here on. False, with nothing read, when it is another SET.
    bool ReadSetTerm(size_t e)
    {
        size_t t = e;
        while (t < s_.size() && IsBlank(s_[t])) ++t;
        if (t == e || t + 4 > s_.size() || !IsWord(s_.substr(t, 4), "TERM") ||
            (t + 4 < s_.size() && IsWordByte(s_[t + 4])))
            return false;
        const string_view end = delimiter_.empty() ? string_view(";") : delimiter_;
        size_t a = t + 4;
        while (a < s_.size() && IsBlank(s_[a])) ++a;
        size_t b = a;
        while (b < s_.size() && !IsBlank(s_[b]) && (b == a || s_.compare(b, end.size(), end) != 0)) ++b;
        if (b == a) return false;
        size_t c = b;
        while (c < s_.size() && IsBlank(s_[c])) ++c;
        if (s_.compare(c, end.size(), end) != 0) return false; // not ended as isql ends it: left to the server
        c += end.size();
        // The rest of its line, when blank, goes with it.
        size_t rest = c;
        while (rest < s_.size() && IsSpaceTab(s_[rest])) ++rest;
        if (rest >= s_.size() || IsLineBreak(s_[rest])) c = rest < s_.size() ? NextLineStart(s_, rest) : rest;
        Push(i_, false);
        i_ = c;
        Push(i_, true);
        const string_view named = s_.substr(a, b - a);
        delimiter_ = named == ";" ? string_view{} : named;
        EndStatement();
        return true;
    }

    // A token of the statement: word is empty for anything but a word.
    void Token(string_view word)
    {
        if (atStatementStart_ && delimiter_.empty() && IsWord(word, "COPY")) inCopy_ = true;
        atStatementStart_ = false;
        if (!inCopy_ || copyFrom_ == cfFromStdin) return;
        if (IsWord(word, "FROM"))
            copyFrom_ = cfFrom;
        else
            copyFrom_ = copyFrom_ == cfFrom && IsWord(word, "STDIN") ? cfFromStdin : cfNone;
    }

    // The DELIMITER line whose word ends at e: copied whole; its first argument ends the statements from here on.
    void ReadDelimiterLine(size_t e)
    {
        const size_t lineEnd = LineEndAt(s_, e);
        size_t a = e;
        while (a < lineEnd && IsSpaceTab(s_[a])) ++a;
        size_t b = a;
        while (b < lineEnd && !IsBlank(s_[b])) ++b;
        Push(i_, false);
        i_ = NextLineStart(s_, i_);
        Push(i_, true);
        parts_.back().delimiterLine = true;
        if (b > a) {
            const string_view named = s_.substr(a, b - a);
            delimiter_ = named == ";" ? string_view{} : named;
        }
        EndStatement();
    }
};

// COPY, DELIMITER or TERM stands somewhere in s, in any case: a script with none needs no reading for them. One pass
// that looks back only from a Y, an R or an M, as formatting a large script must not cost much more than before.
bool MentionsCopyOrDelimiter(string_view s)
{
    auto endsWith = [s](size_t end, string_view upperWord) {
        if (end < upperWord.size()) return false;
        const size_t start = end - upperWord.size();
        for (size_t k = 0; k < upperWord.size(); ++k)
            if (UpperAscii(s[start + k]) != upperWord[k]) return false;
        return true;
    };
    for (size_t i = 3; i < s.size(); ++i) {
        const char c = static_cast<char>(s[i] | 0x20);
        if (c == 'y' && endsWith(i + 1, "COPY")) return true;
        if (c == 'r' && endsWith(i + 1, "DELIMITER")) return true;
        if (c == 'm' && endsWith(i + 1, "TERM")) return true;
    }
    return false;
}

} // namespace

std::vector<TScriptPart> SplitScriptParts(std::string_view sql, bool backSlashEscape)
{
    if (!MentionsCopyOrDelimiter(sql)) {
        if (sql.empty()) return {};
        return {TScriptPart{sql, false, {}, false, false}};
    }
    return TPartReader(sql, backSlashEscape).Read();
}

std::string SqlPartsText(const std::vector<TScriptPart>& parts)
{
    std::string text;
    for (const auto& p : parts)
        if (!p.verbatim) {
            text += p.text;
            text += p.delimiter;
        }
    return text;
}

std::string FormatScriptParts(const std::vector<TScriptPart>& parts, std::string_view lineEnd,
                              const std::function<std::string(std::string_view)>& format)
{
    // One text made whole is returned as made, never copied.
    if (parts.empty()) return format({});
    if (parts.size() == 1 && !parts[0].verbatim && parts[0].delimiter.empty()) return format(parts[0].text);
    std::string out;
    FormatScriptParts(parts, lineEnd, format, [&out](std::string_view text) { out += text; });
    return out;
}

void FormatScriptParts(const std::vector<TScriptPart>& parts, std::string_view lineEnd,
                       const std::function<std::string(std::string_view)>& format,
                       const std::function<void(std::string_view)>& write)
{
    if (parts.empty()) return write(format({}));
    if (parts.size() == 1 && !parts[0].verbatim && parts[0].delimiter.empty()) return write(format(parts[0].text));
    bool any = false; // some text is written, ending in last
    char last = '\0';
    auto put = [&](std::string_view text) {
        if (any && !IsLineBreak(last)) {
            write(lineEnd);
            if (!lineEnd.empty()) last = lineEnd.back();
        }
        write(text);
        if (!text.empty()) {
            any = true;
            last = text.back();
        }
    };
    for (const auto& p : parts) {
        if (p.verbatim) {
            put(p.text); // as it stands, never copied: COPY data may be most of a dump
            continue;
        }
        const bool blank = IsAllBlank(p.text);
        // Blank lines between copied parts are layout: the formatter would write each as an empty line.
        if (blank && p.delimiter.empty()) continue;
        std::string text;
        if (!blank) text = format(p.text);
        if (!p.delimiter.empty()) {
            while (!text.empty() && IsBlank(text.back())) text.pop_back();
            // Behind a line comment the end would become comment text.
            if (p.delimiterOwnLine && !text.empty()) text += lineEnd;
            text += p.delimiter;
            text += lineEnd;
        }
        put(text);
    }
}

} // namespace kdn2
