// The parts of a script that are no SQL for the formatters: the data lines a COPY ... FROM stdin reads and the
// client's DELIMITER lines and isql's SET TERM statements, with the statement ends those lines name.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kdn2 {

// One stretch of a script. A verbatim part is written exactly as read. An SQL part is laid out; where it stands
// under a DELIMITER line, the statement end that line names follows it (empty when the part is the text before the
// next DELIMITER line and no end follows).
struct TScriptPart {
    std::string_view text;
    bool verbatim = false;
    std::string_view delimiter;
    bool delimiterOwnLine = false; // the end stood first on its line, as after a line comment
    bool delimiterLine = false;    // a verbatim DELIMITER line: the script is the MySQL client's
};

// The parts of sql in order; they cover it whole. A script with neither COPY data nor DELIMITER lines is one SQL
// part. backSlashEscape says how quoted texts are read while looking for statement ends.
std::vector<TScriptPart> SplitScriptParts(std::string_view sql, bool backSlashEscape);

// The SQL parts of parts joined, with nothing in place of the others: the text whose quoting tells how it reads.
std::string SqlPartsText(const std::vector<TScriptPart>& parts);

// The script of parts formatted part by part: format lays out an SQL part as the mode writes a whole script (its
// lines ended by lineEnd), verbatim parts are copied, statement ends named by DELIMITER lines glued to their
// statements. One SQL part alone, or an empty script, is written exactly as format writes it.
std::string FormatScriptParts(const std::vector<TScriptPart>& parts, std::string_view lineEnd,
                              const std::function<std::string(std::string_view)>& format);

// FormatScriptParts handing its text to write part by part as it is made, rather than whole: a large script's
// layout is never held whole.
void FormatScriptParts(const std::vector<TScriptPart>& parts, std::string_view lineEnd,
                       const std::function<std::string(std::string_view)>& format,
                       const std::function<void(std::string_view)>& write);

} // namespace kdn2
