// The pseudo-commands of a statement's directive lines (titles, captions, SETPARAMETER, REPLACE), the regular
// expression helpers REPLACE uses and the comma text of string lists; the splitting that finds those lines is in
// uSqlExecSupport.cpp.
#include "script/uSqlExecSupport.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "base/uTextUtils.h"
#include "dbaccess/uDataSet.h"
#include "script/uScriptTextSlice.h"
#include "script/ufmParam.h"
#include "sqltext/uSqlKeywords.h"

namespace kdn2 {

namespace {

using script_text::IsDigit;
using script_text::Slice;

// "'...'" with doubled quotes undone; a text without its closing quote loses only the opening one.
std::string UnquoteToken(std::string_view token)
{
    // Empty gives empty, and a token not starting with ' or " comes back unchanged.
    if (token.empty()) return {};
    const char q = token.front();
    if (q != '\'' && q != '"') return std::string(token);
    std::string_view inner = token.substr(1);
    // The closing quote is dropped only when the last character is the opening quote. For example,
    // 'abc gives abc.
    if (!inner.empty() && inner.back() == q) inner.remove_suffix(1);
    if (q == '\'') return UnquoteSqlLiteral(inner, false);
    std::string out;
    // Each "" pair becomes one ". For example, "a""b" gives a"b.
    for (std::size_t i = 0; i < inner.size(); ++i) {
        out += inner[i];
        if (inner[i] == '"' && i + 1 < inner.size() && inner[i + 1] == '"') ++i;
    }
    return out;
}

// Position after the keyword that begins line, past spaces and tabs.
TTextPos AfterKeyword(std::string_view line)
{
    // The position is one past the first token, then blanks are skipped. For example, in DATATITLE
    // 'x' the keyword has 9 letters, so the count starts at 10, and the two blanks lead to 12.
    return SkipBlanks(line, 1 + TextLength(GetSqlToken(line, 1, false, false)), false);
}

// Puts text in front of an existing comma text.
std::string Prepend(std::string_view text, const std::string& list)
{
    // An empty list gives the text alone, with no trailing comma.
    if (list.empty()) return std::string(text);
    return fmt::format("{},{}", text, list);
}

[[noreturn]] void RaiseSetParameterSyntax() { throw Exception(SetParameterSyntaxMessage()); }

std::optional<TFieldType> SetParameterTypeByName(std::string_view name)
{
    static const struct {
        std::string_view Name;
        TFieldType Type;
    } kTypes[] = {
        {"STRING", ftString},   {"S", ftString},       {"INTEGER", ftInteger},   {"INT", ftInteger},
        {"INT32", ftInteger},   {"LONG", ftInteger},   {"LONGINT", ftInteger},   {"I", ftInteger},
        {"SHORT", ftSmallint},  {"INT16", ftSmallint}, {"SHORTINT", ftSmallint}, {"I16", ftSmallint},
        {"BOOLEAN", ftBoolean}, {"BOOL", ftBoolean},   {"B", ftBoolean},         {"FLOAT", ftFloat},
        {"REAL", ftFloat},      {"F", ftFloat},        {"CURRENCY", ftCurrency}, {"MONEY", ftCurrency},
        {"C", ftCurrency},      {"BCD", ftBCD},        {"DATE", ftDate},         {"D", ftDate},
        {"TIME", ftTime},       {"T", ftTime},         {"DATETIME", ftDateTime}, {"DT", ftDateTime},
    };
    // Matching is case-insensitive through the upper-cased name. BCD can only be named in full.
    const std::string upper = UpperCase(name);
    for (const auto& t : kTypes)
        if (t.Name == upper) return t.Type;
    return std::nullopt;
}

bool IsIntegerText(const std::string& text)
{
    try {
        // Any text StrToInt rejects, including a whole number it cannot hold, is not an integer
        // here.
        StrToInt(text);
        return true;
    } catch (const EConvertError&) {
        // Not an integer: the value is tried as a number next.
        return false;
    }
}

// Accepts forms such as 1., .5, +.5 and 1e5. Rejects a lone ".", "1e" and anything with blanks or
// separators.
bool IsFloatText(std::string_view text)
{
    // Digits with one optional "." and an optional exponent, as the fixed regional format writes numbers.
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    bool digits = false;
    while (i < text.size() && IsDigit(text[i])) ++i, digits = true;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && IsDigit(text[i])) ++i, digits = true;
    }
    if (!digits) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
        if (i >= text.size() || !IsDigit(text[i])) return false;
        while (i < text.size() && IsDigit(text[i])) ++i;
    }
    return i == text.size();
}

// A decimal number's value as one spelling: its sign, its significant digits and the power of ten of the first,
// so that "1.50", "15e-1" and "1.5" compare equal. Only for texts IsFloatText takes or a double's shortest text.
std::string DecimalValueKey(std::string_view text)
{
    // Examples: 1.50 has digits 150, one digit before the point, and leading zeros to skip 0,
    // giving 15e1. 15e-1 gives 2 - 0 - 1, which is also 15e1. 0.015 has digits 0015 with the first
    // significant digit at 2, giving 15e-1.
    std::size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) ++i;
    std::string digits;
    long long point = 0; // digits before the decimal point
    bool seenPoint = false;
    for (; i < text.size() && (IsDigit(text[i]) || text[i] == '.'); ++i) {
        if (text[i] == '.') {
            seenPoint = true;
            continue;
        }
        digits += text[i];
        if (!seenPoint) ++point;
    }
    long long exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        const std::string_view e = text.substr(i + 1);
        const bool minus = !e.empty() && e[0] == '-';
        for (const char c : e.substr(!e.empty() && (e[0] == '-' || e[0] == '+') ? 1 : 0))
            exponent = std::min<long long>(exponent * 10 + (c - '0'), 1000000000LL);
        if (minus) exponent = -exponent;
    }
    const std::size_t first = digits.find_first_not_of('0');
    // Any all-zero value, -0 included, becomes "0" without a sign.
    if (first == std::string::npos) return "0";
    const std::size_t last = digits.find_last_not_of('0');
    return fmt::format("{}{}e{}", negative ? "-" : "", digits.substr(first, last - first + 1),
                       point - static_cast<long long>(first) + exponent);
}

// The type a SETPARAMETER value without a type name is bound as: its look decides integer, number or truth value,
// but a number goes as a double only where the double gives back every digit written; a whole number beyond 32 bits
// or a number a double would round goes as its exact decimal text, which the database reads into the column's type.
TFieldType GuessedParameterType(const std::string& value)
{
    // An integer is tried first, so a number StrToInt takes is never a double.
    if (IsIntegerText(value)) return ftInteger;
    if (IsFloatText(value)) {
        const bool whole = value.find_first_of(".eE") == std::string::npos;
        // Whole numbers that StrToInt rejects, such as 3000000000, go straight to BCD.
        if (whole) return ftBCD;
        // The leading '+' is stripped because from_chars does not accept one.
        const std::string_view digits = value[0] == '+' ? std::string_view(value).substr(1) : std::string_view(value);
        double number = 0;
        const auto [end, ec] =
            std::from_chars(digits.data(), digits.data() + digits.size(), number, std::chars_format::general);
        // Text from_chars cannot read whole, or a value out of the double's range such as 1e400,
        // stays decimal text.
        if (ec != std::errc() || end != digits.data() + digits.size() || !std::isfinite(number)) return ftBCD;
        // fmt writes a double's shortest round-trip text, so the keys match only when no digit was
        // lost. 1.50 reads back as 1.5, both 15e1, so it is a float. 1.00000000000000001 reads
        // back as 1, whose key 1e1 differs, so it goes as BCD.
        return DecimalValueKey(fmt::format("{}", number)) == DecimalValueKey(value) ? ftFloat : ftBCD;
    }
    // True and False in any case are truth values. Anything else left unknown makes
    // ParseSetParameter raise unless a type name follows.
    if (SameText(value, "True") || SameText(value, "False")) return ftBoolean;
    return ftUnknown;
}

// A value wrapped as a literal in quote q: the quote inside doubled, so the value cannot end the literal early.
std::string QuoteAs(std::string_view value, char q)
{
    // For example, it's wrapped in ' becomes 'it''s'.
    std::string out(1, q);
    for (const char c : value) {
        out += c;
        if (c == q) out += q;
    }
    out += q;
    return out;
}

} // namespace

// ---- comma text

std::string ToCommaText(const TStringList& items)
{
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ',';
        const std::string& item = items[i];
        // An empty item is quoted too, so it still shows as an item. An item with a comma or a
        // quote is quoted with its quotes doubled. For example, a, (empty) and b,c give
        // a,"","b,c".
        if (item.empty() || item.find_first_of(",\"") != std::string::npos)
            out += QuoteAs(item, '"');
        else
            out += item;
    }
    return out;
}

TStringList FromCommaText(std::string_view text)
{
    TStringList items;
    // Empty text gives no items rather than one empty item.
    if (text.empty()) return items;
    std::size_t i = 0;
    while (true) {
        std::string item;
        if (i < text.size() && text[i] == '"') {
            i = ReadQuotedRun(text, i, item);
        }
        // After a quoted run, anything up to the next comma is added to the same item. A trailing
        // comma adds a last empty item.
        const std::size_t comma = text.find(',', i);
        item.append(text.substr(i, comma == std::string_view::npos ? std::string_view::npos : comma - i));
        items.push_back(std::move(item));
        if (comma == std::string_view::npos) break;
        i = comma + 1;
    }
    return items;
}

// ---- pseudo-commands

const std::string& SetParameterSyntaxMessage()
{
    static const std::string message = [] {
        const char* const lines[] = {
            "疑似命令 SetParameter の構文が間違っています。",
            "",
            "(SetParameter <name> <value> [<type>])",
            "",
            " type に指定可能な一覧:",
            "    String または S",
            "    Integer または I",
            "    Short または I16",
            "    Float または F",
            "    BCD",
            "    Currency または Money または C",
            "    Boolean または B",
            "    Date または D",
            "    Time または T",
            "    DateTime または DT",
        };
        // The lines are joined with a lone CR between them.
        std::string text = lines[0];
        for (std::size_t i = 1; i < std::size(lines); ++i) text.append("\r").append(lines[i]);
        return text;
    }();
    return message;
}

const std::vector<std::string>& PseudoCommandNames()
{
    // These are the names ApplySqlDirectives dispatches on, and NearPseudoCommand suggests from
    // them.
    static const std::vector<std::string> names = {"CAPTIONS",          "CAPTIONLIST",         "CAPTIONFROMCOMMENT",
                                                   "DATATITLE",         "SETPARAMETER",        "REPLACE",
                                                   "BACKUPTOTEMPTABLE", "RESTOREFROMTEMPTABLE"};
    return names;
}

namespace {

// The edits (a letter left out, added, changed or two swapped) that make a into b.
std::size_t EditDistance(std::string_view a, std::string_view b)
{
    // d[i][j] holds the edits turning the first i letters of a into the first j of b. Memory grows
    // with the product of the lengths.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            // Two adjacent letters swapped count as one edit. For example, CAPTOINS is one edit
            // from CAPTIONS.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// The name word is a slip of: one edit from a name, two from a long one; a short prose word is no slip.
std::string NearPseudoCommand(std::string_view word)
{
    // Words of fewer than five letters are never taken for a slip.
    if (word.size() < 5) return {};
    for (const std::string& name : PseudoCommandNames())
        if (EditDistance(word, name) <= (name.size() >= 9 ? 2u : 1u)) return name;
    return {};
}

} // namespace

void ApplySqlDirectives(const TDirectiveContext& context, std::string_view directives, TSqlData& item)
{
    // Without parameters in the context, the shared parameter form is used.
    TfrmParam& params = context.Params != nullptr ? *context.Params : TfrmParam::GetInstance();
    for (const std::string& rawLine : SplitLines(directives)) {
        const std::string_view line = Trim(rawLine);
        if (line.empty()) continue;
        // Keywords are matched case-insensitively through upper-casing.
        const std::string word = UpperCase(GetSqlToken(line, 1, false, false));
        if (word == "CAPTIONS")
            ParseCaptions(line, item);
        else if (word == "CAPTIONLIST")
            ParseCaptionList(line, item);
        else if (word == "CAPTIONFROMCOMMENT")
            ParseCaptionFromComment(context, line, item);
        else if (word == "DATATITLE")
            ParseDataTitle(line, item);
        else if (word == "SETPARAMETER")
            ParseSetParameter(params, line);
        else if (word == "REPLACE")
            ParseReplace(params, line, item);
        else if (word == "BACKUPTOTEMPTABLE" || word == "RESTOREFROMTEMPTABLE") {
            const auto& hook = word == "BACKUPTOTEMPTABLE" ? context.BackupToTempTable : context.RestoreFromTempTable;
            // A temp-table pseudo-command without a hook raises instead of being skipped.
            if (!hook) throw ENotAvailable(fmt::format("The {} pseudo-command is not available yet.", word));
            hook(line, item);
        } else {
            // Ordinary prose in a directive comment ends this statement's pseudo-commands.
            if (context.NearName) {
                const std::string name = NearPseudoCommand(word);
                if (!name.empty()) context.NearName(word, name);
            }
            return;
        }
    }
}

void ParseDataTitle(std::string_view line, TSqlData& item)
{
    const TTextPos p = AfterKeyword(line);
    // A quoted title is unquoted, and anything after the literal is ignored. Otherwise the rest of
    // the line, trimmed, is the title.
    if (CharAt(line, p) == '\'')
        item.SetTitle(UnquoteToken(GetSqlToken(line, p, false, false)));
    else
        item.SetTitle(std::string(Trim(Slice(line, p, TextLength(line) + 1))));
}

void ParseCaptions(std::string_view line, TSqlData& item)
{
    // The added comma means every unquoted entry ends at a comma, so find always succeeds.
    const std::string s = std::string(line) + ',';
    const TTextPos len = TextLength(s);
    TStringList entries;
    TTextPos p = AfterKeyword(s);
    while (p <= len) {
        const char c = CharAt(s, p);
        // A comma is only stepped over, so nothing between two commas adds no entry and does not
        // hold a column's place. Writing '' holds one with an empty caption, which ApplyCaptions
        // skips.
        if (c == ',') {
            ++p;
        } else if (c == '\'') {
            const std::string_view token = GetSqlToken(s, p, false, false);
            entries.emplace_back(Trim(UnquoteToken(token)));
            p += TextLength(token);
        } else {
            const std::size_t comma = s.find(',', static_cast<std::size_t>(p - 1));
            // comma is 0-based, so comma + 1 is the comma's 1-based position, and the slice stops
            // before it.
            entries.emplace_back(Trim(Slice(s, p, static_cast<TTextPos>(comma) + 1)));
            p = static_cast<TTextPos>(comma) + 1;
        }
        p = SkipBlanks(s, p, true);
    }
    item.SetCaptions(ToCommaText(entries));
}

void ParseCaptionList(std::string_view line, TSqlData& item)
{
    const TTextPos p = AfterKeyword(line);
    if (CharAt(line, p) != '\'') return;
    const std::string_view token = GetSqlToken(line, p, false, false);
    // This assumes the literal is closed. A token shorter than two characters gives empty text.
    const std::string_view inner = token.size() >= 2 ? token.substr(1, token.size() - 2) : std::string_view();
    // The newest list goes in front. ApplyCaptions takes the first matching entry, so a later
    // CAPTIONLIST line wins over an earlier one.
    item.SetCaptionList(Prepend(UnquoteSqlLiteral(inner, false), item.CaptionList()));
}

void ParseCaptionFromComment(const TDirectiveContext& context, std::string_view /*line*/, TSqlData& item)
{
    TStringList pairs;
    // Captions are read from the comments of the whole statement text, with the dialect's
    // backslash rule. The directive line itself is not used.
    ReadColumnCaptions(item.Sql(), 1, TextLength(item.Sql()), &pairs, context.Dialect.BackSlashEscape);
    if (pairs.empty()) return;
    item.SetCaptionList(Prepend(ToCommaText(pairs), item.CaptionList()));
}

void ParseSetParameter(TfrmParam& params, std::string_view line)
{
    const TTextPos len = TextLength(line);
    TTextPos p = AfterKeyword(line);
    // The form is name, an optional comma, value, an optional comma, and an optional type name. A
    // line with nothing after the keyword raises.
    if (p > len) RaiseSetParameterSyntax();
    const std::string_view nameToken = GetSqlToken(line, p, false, false);
    const std::string name = UnquoteToken(nameToken);
    p = SkipBlanks(line, p + TextLength(nameToken), false);
    if (CharAt(line, p) == ',') p = SkipBlanks(line, p + 1, false);
    if (p > len) RaiseSetParameterSyntax();

    std::string value;
    bool isNull = false;
    TFieldType type = ftUnknown;
    const char c = CharAt(line, p);
    if (c == '\'') {
        const std::string_view token = GetSqlToken(line, p, false, false);
        value = UnquoteToken(token);
        type = ftString;
        p += TextLength(token);
    } else if (c == '#') {
        // #...# gives the text between the hashes as a date-time. Without a closing hash, it runs
        // to the end of the line.
        const std::size_t close = line.find('#', static_cast<std::size_t>(p));
        const TTextPos end = close == std::string_view::npos ? len + 1 : static_cast<TTextPos>(close) + 1;
        value = Slice(line, p + 1, end);
        type = ftDateTime;
        p = end + 1;
    } else {
        std::string_view token = GetSqlToken(line, p, false, false);
        p += TextLength(token);
        // A bare NULL, in any case, is a null string unless a type name follows.
        if (SameText(token, "NULL")) {
            isNull = true;
            type = ftString;
        } else {
            value = token;
            // For example, - 5 is read as -5.
            if (token == "-") { // a sign apart from its number
                const TTextPos q = SkipBlanks(line, p, false);
                token = GetSqlToken(line, q, false, false);
                value += token;
                p = q + TextLength(token);
            }
            // When the token stops at '.', the token after it is joined: 1, '.' and 5 become 1.5.
            if (CharAt(line, p) == '.') {
                token = GetSqlToken(line, p + 1, false, false);
                value += '.';
                value += token;
                p += 1 + TextLength(token);
            }
            type = GuessedParameterType(value);
        }
    }
    p = SkipBlanks(line, p, false);
    if (CharAt(line, p) == ',') p = SkipBlanks(line, p + 1, false);
    // Anything left must be a type name, quoted or not. An unknown one raises.
    if (p <= len) {
        const auto named = SetParameterTypeByName(UnquoteToken(GetSqlToken(line, p, false, false)));
        if (!named) RaiseSetParameterSyntax();
        type = *named;
    }
    if (type == ftUnknown) RaiseSetParameterSyntax();
    params.SetParameter(name, value, isNull, type);
    // The parameters are saved after every SETPARAMETER line.
    params.SaveParam();
}

void ParseReplace(TfrmParam& params, std::string_view line, TSqlData& item)
{
    const TTextPos len = TextLength(line);
    TTextPos p = AfterKeyword(line);
    // The form is REPLACE from to, then options. An operand starting with : or @ (blanks allowed
    // after it) is the current text of that parameter.
    auto readOperand = [&]() {
        std::string operand;
        const char c = CharAt(line, p);
        if (p > len) {
            // nothing: an empty operand
        } else if (c == ':' || c == '@') {
            const TTextPos q = SkipBlanks(line, p + 1, false);
            const std::string_view name = GetSqlToken(line, q, false, false);
            operand = params.GetParamText(name);
            p = q + TextLength(name);
        } else {
            const std::string_view token = GetSqlToken(line, p, false, false);
            operand = c == '\'' ? UnquoteToken(token) : std::string(token);
            p += TextLength(token);
        }
        p = SkipBlanks(line, p, false);
        return operand;
    };
    const std::string from = readOperand();
    std::string to = readOperand();
    bool ignoreCase = false, regex = false;
    // An unknown word ends the options, and the rest of the line is ignored. Options apply in
    // order, so Q followed by Q2 wraps the already quoted text again.
    while (p <= len) {
        const std::string_view token = GetSqlToken(line, p, false, false);
        const std::string option = UpperCase(token);
        if (option == "IC" || option == "IGNORE_CASE")
            ignoreCase = true;
        else if (option == "R" || option == "REGEX")
            regex = true;
        else if (option == "Q" || option == "Q1")
            to = QuoteAs(to, '\'');
        else if (option == "Q2")
            to = QuoteAs(to, '"');
        else
            break;
        p = SkipBlanks(line, p + TextLength(token), false);
    }

    // Without R, every metacharacter of the search text is escaped so that it matches literally.
    const TRegex pattern(regex ? from : RegexEscape(from), ignoreCase);
    const std::string& sql = item.Sql();
    const std::vector<TRegexMatch> matches = pattern.FindAll(sql);
    // Without a match, the statement and its position maps stay as they were, but the statement is
    // still marked as rewritten.
    if (!matches.empty()) {
        const std::size_t groups = pattern.CaptureCount();
        std::string out;
        // map[k] is the 1-based position in the old text of the new text's position k, with entry
        // 0 a placeholder. For example, replacing X in "a X b" with YY gives "a YY b" and the map
        // -1,1,2,3,3,4,5: inserted characters all point at the match start.
        TSourcePositionMap map;
        map.reserve(sql.size() + 1);
        map.push_back(-1);
        std::size_t last = 0;
        auto emit = [&](std::string_view text, std::size_t from0, bool consecutive) {
            out.append(text);
            for (std::size_t k = 0; k < text.size(); ++k)
                map.push_back(static_cast<TTextPos>(from0 + (consecutive ? k : 0)) + 1);
        };
        for (const TRegexMatch& m : matches) {
            const std::size_t start = m.Groups[0].Start, end = m.Groups[0].End;
            emit(std::string_view(sql).substr(last, start - last), last, true);
            emit(regex ? ExpandRegexReplacement(to, sql, m, groups) : to, start, false);
            last = end;
        }
        emit(std::string_view(sql).substr(last), last, true);
        item.SetSql(std::move(out));
        // Each REPLACE adds one map layer.
        item.SourcePositionList().push_back(std::move(map));
    }
    item.SetSqlRewrite(true);
}

std::string RegexEscape(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 8);
    for (const char c : text) {
        // For example, a.b becomes a\.b. Characters outside this set, such as '-', are left as
        // they are.
        if (std::string_view("$()*+.?[\\]^{|}").find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

std::string ExpandRegexReplacement(std::string_view replacement, std::string_view subject, const TRegexMatch& match,
                                   std::size_t groupCount)
{
    // Without $ or \, the replacement is used as written.
    if (replacement.find_first_of("$\\") == std::string_view::npos) return std::string(replacement);
    std::string out;
    const std::size_t n = replacement.size();
    // The group number of digits [from, to); 0 (no group) when it is out of range.
    auto groupOf = [&](std::size_t from, std::size_t to) -> std::size_t {
        std::size_t number = 0;
        for (std::size_t k = from; k < to; ++k) {
            number = number * 10 + static_cast<std::size_t>(replacement[k] - '0');
            // Digits are taken greedily. As soon as the number passes the group count, it is no
            // group at all. With two groups, $12 is copied literally rather than read as group 1
            // followed by 2.
            if (number > groupCount) return 0;
        }
        return number;
    };
    std::size_t i = 0;
    while (i < n) {
        const char c = replacement[i];
        // A backslash copies the next character as it is, so \$ gives $. A trailing backslash
        // stays.
        if (c == '\\') {
            if (i + 1 < n) {
                out += replacement[i + 1];
                i += 2;
            } else {
                out += '\\';
                ++i;
            }
            continue;
        }
        if (c == '$' && i + 1 < n) {
            std::size_t from = i + 1;
            const bool braced = replacement[from] == '{';
            if (braced) ++from;
            std::size_t to = from;
            while (to < n && IsDigit(replacement[to])) ++to;
            const bool closed = !braced || (to < n && replacement[to] == '}');
            const std::size_t group = to > from && closed ? groupOf(from, to) : 0;
            // $0, a bare $, or ${ without its } is copied as written.
            if (group >= 1) {
                out.append(match.Group(subject, group));
                i = braced ? to + 1 : to;
                continue;
            }
        }
        out += c;
        ++i;
    }
    return out;
}

void ApplyCaptions(TDataSet& dataSet, const TSqlData& item)
{
    // Positional captions come first. An empty one leaves that field's label as it was.
    const TStringList captions = FromCommaText(item.Captions());
    for (int i = 0; i < dataSet.FieldCount() && static_cast<std::size_t>(i) < captions.size(); ++i)
        if (!captions[static_cast<std::size_t>(i)].empty())
            dataSet.Fields(i).Def().DisplayLabel = captions[static_cast<std::size_t>(i)];
    TStringList entries = FromCommaText(item.CaptionList());
    for (std::string& entry : entries) entry = Trim(entry);
    for (int i = 0; i < dataSet.FieldCount(); ++i) {
        TField& field = dataSet.Fields(i);
        for (const std::string& entry : entries) {
            // Entries without '=' are skipped. The field name before '=' is compared
            // case-insensitively.
            const std::size_t eq = entry.find('=');
            if (eq == std::string::npos || !SameText(std::string_view(entry).substr(0, eq), field.FieldName()))
                continue;
            // An entry with nothing after '=' keeps the field's label but still ends the search,
            // so later entries for that field are not used.
            if (eq + 1 < entry.size()) field.Def().DisplayLabel = entry.substr(eq + 1);
            break;
        }
    }
}

} // namespace kdn2
