// Firebird stores a decimal with more digits than its column's scale, and a time finer than a ten-thousandth of a
// second, rounded or cut without a word: such a value is refused where it is bound, naming the column it was meant
// for, so that a row is never stored changed.
#include "dbaccess/firebird/common.h"

#include <fmt/format.h>

#include "base/uSysUtils.h"

namespace kdn2::firebird {

namespace {

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The offset after the quoted text that begins at i (a doubled quote stays inside it).
size_t AfterQuoted(std::string_view t, size_t i)
{
    const char quote = t[i];
    for (++i; i < t.size(); ++i) {
        if (t[i] != quote) continue;
        if (i + 1 < t.size() && t[i + 1] == quote) {
            ++i;
            continue;
        }
        return i + 1;
    }
    return t.size();
}

// The items of the parenthesised list that opens at t[open], each as its offsets without the blanks around it;
// at receives the offset after the closing parenthesis. Empty when the list does not close.
std::vector<std::pair<size_t, size_t>> ListItems(std::string_view t, size_t open, size_t& at)
{
    std::vector<std::pair<size_t, size_t>> items;
    int depth = 0;
    size_t start = open + 1;
    auto add = [&](size_t end) {
        size_t b = start, e = end;
        while (b < e && Blank(t[b])) ++b;
        while (e > b && Blank(t[e - 1])) --e;
        items.emplace_back(b, e);
    };
    for (size_t i = open + 1; i < t.size();) {
        const char c = t[i];
        if (c == '\'' || c == '"') {
            i = AfterQuoted(t, i);
            continue;
        }
        if (c == '(') ++depth;
        if (c == ')' && depth-- == 0) {
            add(i);
            at = i + 1;
            return items;
        }
        if (c == ',' && depth == 0) {
            add(i);
            start = i + 1;
        }
        ++i;
    }
    return {};
}

// The name a column list writes, its quotes taken off.
std::string NameText(std::string_view item)
{
    if (item.size() < 2 || item.front() != '"' || item.back() != '"') return std::string(item);
    std::string name;
    for (size_t i = 1; i + 1 < item.size(); ++i) {
        name += item[i];
        if (item[i] == '"') ++i;
    }
    return name;
}

} // namespace

std::string InsertColumnOf(const SentSql& sent, size_t marker)
{
    if (marker >= sent.Edits.size()) return {};
    const std::string_view t = sent.Text;
    size_t i = 0;
    while (i < t.size() && Blank(t[i])) ++i;
    if (t.size() - i < 6 || !SameText(t.substr(i, 6), "insert")) return {};
    // The column list is the first parenthesis: the table's name before it holds none.
    size_t open = i;
    while (open < t.size() && t[open] != '(') open = t[open] == '"' ? AfterQuoted(t, open) : open + 1;
    if (open >= t.size()) return {};
    size_t at = 0;
    const auto columns = ListItems(t, open, at);
    while (at < t.size() && Blank(t[at])) ++at;
    if (t.size() - at < 6 || !SameText(t.substr(at, 6), "values")) return {};
    at += 6;
    while (at < t.size() && Blank(t[at])) ++at;
    if (at >= t.size() || t[at] != '(') return {};
    size_t end = 0;
    const auto values = ListItems(t, at, end);
    if (values.size() != columns.size()) return {};
    const TDbSentSql::Edit& e = sent.Edits[marker];
    for (size_t k = 0; k < values.size(); ++k)
        if (values[k].first == e.SentPos && values[k].second == e.SentPos + e.SentLen)
            return NameText(t.substr(columns[k].first, columns[k].second - columns[k].first));
    return {};
}

std::string ScaleRefusal(std::string_view text, int scale)
{
    const size_t dot = text.find('.');
    const size_t last = text.find_last_not_of('0');
    if (dot == std::string_view::npos || last == std::string_view::npos || last <= dot ||
        last - dot <= static_cast<size_t>(scale))
        return {};
    return fmt::format("{} has more decimals than the column's scale of {}", text, scale);
}

std::string FractionRefusal(const TDateTimeValue& dt, bool withDate)
{
    if (dt.Nanosecond % 100000 == 0) return {};
    std::string fraction = fmt::format("{:09}", dt.Nanosecond);
    fraction.erase(fraction.find_last_not_of('0') + 1);
    const std::string date = withDate ? fmt::format("{:04}/{:02}/{:02} ", dt.Year, dt.Month, dt.Day) : std::string();
    return fmt::format("{}{:02}:{:02}:{:02}.{} has a fraction of a second finer than the ten-thousandths the column "
                       "keeps",
                       date, dt.Hour, dt.Minute, dt.Second, fraction);
}

void RefuseChangedValue(const SentSql& sent, size_t marker, const std::string& param, const std::string& why)
{
    const std::string column = InsertColumnOf(sent, marker);
    EDbError error(kBackendName, fmt::format("The value for {} {}.",
                                             column.empty() ? fmt::format("parameter '{}'", param)
                                                            : fmt::format("column '{}'", column),
                                             why));
    // Refused while the values are bound, before the statement goes to the server.
    error.SetNotSent(true);
    throw error;
}

} // namespace kdn2::firebird
