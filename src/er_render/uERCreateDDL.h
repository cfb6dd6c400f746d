// The DDL writer: turns an ER document into the SQL script that drops and creates its tables, indexes, views,
// foreign keys and comments in the statement forms of the document's target database.
#pragma once

#include <string>
#include <string_view>

#include "base/uSysUtils.h"

namespace kdn2 {

class TERDocument;

// Writes the DDL script of a document.
class TERCreateDDL {
public:
    TERCreateDDL() = default;

    // The document to write; not owned.
    TERDocument* Document() const { return m_Document; }
    void SetDocument(TERDocument* document) { m_Document = document; }
    // When true every pass writes only the selected objects.
    bool DDL_SelectedOnly() const { return m_bDDL_SelectedOnly; }
    void SetDDL_SelectedOnly(bool value) { m_bDDL_SelectedOnly = value; }
    // Handed to the domain decoder: DECIMAL rather than DOUBLE for MySQL.
    bool MySQLDecimal() const { return m_bMySQLDecimal; }
    void SetMySQLDecimal(bool value) { m_bMySQLDecimal = value; }

    // The whole script, each line ending in CR LF; raises on the first fault of the document (the document's
    // selection then holds the object at fault) and returns nothing then.
    std::string CreateDDL();

    // A name as the script writes it: enclosed in the quotes when it is no plain identifier (or when the document
    // forces quoting), the end quote doubled inside; a name already enclosed in these quotes is kept as given.
    // With bSeparate the text before the first "." outside quotes is handled as a schema of its own.
    std::string SafedIdentifier(std::string_view sIdentifier, std::string_view sQuoteStart, std::string_view sQuoteEnd,
                                bool bSeparate) const;
    // A comma list of column names, each quoted as one name, joined with "," and keeping a trailing " desc" mark.
    std::string SafedIdentifiersCommaText(std::string_view sIdentifiers, std::string_view sQuoteStart,
                                          std::string_view sQuoteEnd) const;

private:
    TERDocument* m_Document = nullptr;
    bool m_bDDL_SelectedOnly = false;
    bool m_bMySQLDecimal = true;
};

// The comment text of an object or column from the document's comment-statement options.
std::string DDLCommentText(const TERDocument& document, std::string_view sLName, std::string_view sComment);

// True when the column list is a leading part of the key list (blanks and commas separate, case ignored).
bool StartsWithColumns(std::string_view sKeyList, std::string_view sColumnList);

// True when a foreign-key option text already begins with ON DELETE or ON UPDATE (blanks and comments skipped).
bool StartsWithOnClause(std::string_view sOption);

} // namespace kdn2
