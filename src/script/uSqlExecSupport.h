// Script splitting into statements with their kinds and directive lines, and the pseudo-commands those lines hold.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/uOption.h"
#include "connection/uDBVendorOp.h"
#include "util/uRegex.h"
#include "sqltext/uSqlData.h"
#include "sqltext/uSqlReading.h"

namespace kdn2 {

class TDataSet;
class TfrmParam;

// Appends the statements of text[first..last] (1-based, inclusive) to list in script order. A statement is taken as
// runOption says relative to caret; separator chooses ";", "/" lines or "GO" lines. Raises only for a MongoDB
// statement that is not a find/insert/update/delete command (the items before it stay in the list).
void SplitSqlStatements(std::string_view text, std::vector<TSqlData>& list, const TScriptDialect& dialect,
                        TTextPos first, TTextPos last, TTextPos caret, TQueryRunMode runMode, TSqlRunOption runOption,
                        TMultiSqlSeparator separator);

// Where a statement stands in its script: line and column from 1, columns counted as UTF-16 units; CR LF, CR and
// LF each end a line.
struct TScriptPlace {
    TTextPos Line = 1;
    TTextPos Column = 1;
    // The last byte walked was a CR: an LF right after it ends no further line.
    bool AfterCR = false;
    // Moves the place over text.
    void Advance(std::string_view text);
};

// Cuts a script into statements while it is read (run option roAll): only the text not yet cut into whole
// statements is kept, so memory follows the longest statement, not the script. Gives the same statements, in the
// same order, as SplitSqlStatements over the whole text.
class TScriptStatementReader {
public:
    // Appends the next piece of the script to its argument; false at the end of the script.
    using TReadPiece = std::function<bool(std::string& piece)>;

    // Pieces are gathered to at least piece bytes before a cut is tried, so short statements are cut many at a time.
    TScriptStatementReader(TReadPiece read, const TScriptDialect& dialect, TMultiSqlSeparator separator,
                           std::size_t piece = 64 * 1024);
    // The next statement (StartPos counted from the script's start) and where its text starts; false after the last.
    bool Next(TSqlData& item, TScriptPlace& place);
    // What the script ends inside of ("comment", "quoted text", "dollar-quoted text"), left open to its end, and
    // where that opens; empty when the script closes everything it opens. Known once the statement that holds it
    // (and reaches the script's end) has been given out, not later.
    const std::string& EndsInside() const { return m_sEndsInside; }
    const TScriptPlace& EndsInsidePlace() const { return m_EndsInsidePlace; }
    // The rules changed after the statement last given out ran (a statement set how the session reads a
    // backslash): the statements after it are cut again by them.
    void ChangeDialect(const TScriptDialect& dialect);
    // True for a statement given out that holds the opening EndsInside names.
    bool HoldsEndsInside(const TSqlData& item) const
    {
        return !m_sEndsInside.empty() && item.StartPos() + item.Length() > m_nEndsInsideAt;
    }

private:
    void Cut();

    TReadPiece m_Read;
    TScriptDialect m_Dialect;
    TMultiSqlSeparator m_Separator;
    std::string m_sText;      // the script from m_nBase on
    TTextPos m_nBase = 0;     // script offset of m_sText's first byte
    TScriptPlace m_BasePlace; // where m_sText starts
    // The text before this offset of m_sText was cut into the statements ready, and where it ends; it is dropped
    // when they are given out.
    std::size_t m_nCutEnd = 0;
    TScriptPlace m_CutEndPlace;
    // The end (offset of m_sText) of the statement last given out of the ready ones, and where its text starts.
    std::size_t m_nGivenEnd = 0;
    TTextPos m_nGivenStart = 0;
    TScriptPlace m_GivenPlace;
    std::size_t m_nPiece;
    std::size_t m_nCutAt; // text size at which the next cut is tried
    bool m_bEnd = false;
    // The statements cut and not yet given out, each with where it starts: the splitter's list itself, so that no
    // statement is moved again on its way out.
    std::vector<TSqlData> m_Ready;
    std::vector<TScriptPlace> m_ReadyPlaces;
    std::size_t m_nNextReady = 0;
    std::string m_sEndsInside;
    TTextPos m_nEndsInsideAt = 0; // script offset of its opening
    TScriptPlace m_EndsInsidePlace;
};

// True for a MongoDB "find" command, false for "insert", "update" and "delete"; raises for anything else.
bool IsMongoDBQueryCommand(std::string_view sql);

// The text without a last line that holds only "/" (trailing blanks allowed); unchanged when there is none.
std::string RemoveTrailingSlashLine(std::string_view text);

// The SQL with a blank after every colon followed by a digit outside quotes and comments, so that the colon is no
// parameter marker. positions, when given, receives 1 and then the source position of every byte written. With
// dollarQuotes, PostgreSQL $$ bodies are quoted texts and keep their colons.
std::string EscapeColonDigits(std::string_view sql, TSourcePositionMap* positions, bool backSlashEscape,
                              bool dollarQuotes = false);
// The same, the quoted texts and comments read by the rules of a database.
std::string EscapeColonDigits(std::string_view sql, TSourcePositionMap* positions, const TSqlReading& reading);

// What the pseudo-commands of one statement work with. The temporary-table pseudo-commands are carried out by the
// script runner's hooks; without a hook they raise ENotAvailable.
struct TDirectiveContext {
    TScriptDialect Dialect;
    // The parameter table SETPARAMETER and REPLACE use; null means the process-wide one.
    TfrmParam* Params = nullptr;
    // BACKUPTOTEMPTABLE: copies the table the statement drops (directive line, statement).
    std::function<void(std::string_view line, TSqlData& item)> BackupToTempTable;
    // RESTOREFROMTEMPTABLE: records in the statement where its rows come back from (directive line, statement).
    std::function<void(std::string_view line, TSqlData& item)> RestoreFromTempTable;
    // Told of a first word that is no pseudo-command's name but a letter or two from one (word, the name): a
    // misspelt pseudo-command stays a comment to the database, and the writer is to hear of it.
    std::function<void(std::string_view word, std::string_view name)> NearName;
};

// The names of the pseudo-commands, upper-case.
const std::vector<std::string>& PseudoCommandNames();

// Runs the pseudo-commands of directives in order for item; an unknown first word ends the processing.
void ApplySqlDirectives(const TDirectiveContext& context, std::string_view directives, TSqlData& item);

// Sets the display labels of the data set's fields from item's Captions and CaptionList.
void ApplyCaptions(TDataSet& dataSet, const TSqlData& item);

// The pseudo-command parsers; each takes the trimmed directive line, keyword included.
void ParseDataTitle(std::string_view line, TSqlData& item);
void ParseCaptions(std::string_view line, TSqlData& item);
void ParseCaptionList(std::string_view line, TSqlData& item);
void ParseCaptionFromComment(const TDirectiveContext& context, std::string_view line, TSqlData& item);
void ParseSetParameter(TfrmParam& params, std::string_view line);
void ParseReplace(TfrmParam& params, std::string_view line, TSqlData& item);

// The message SETPARAMETER raises for a line it cannot read: fifteen lines joined by single carriage returns.
const std::string& SetParameterSyntaxMessage();

// The text with a backslash before every one of $ ( ) * + . ? [ \ ] ^ { | }: a pattern matching it literally.
std::string RegexEscape(std::string_view text);

// replacement with "\x" escapes and "$n" / "${n}" group references (1 <= n <= group count) expanded.
std::string ExpandRegexReplacement(std::string_view replacement, std::string_view subject, const TRegexMatch& match,
                                   std::size_t groupCount);

// Comma text of the platform's string lists: entries holding a comma or a double quote are double-quoted with
// inner quotes doubled; reading gives back the same entries.
std::string ToCommaText(const TStringList& items);
TStringList FromCommaText(std::string_view text);

} // namespace kdn2
