// The HTML definition document sets: of a live database's tables or of an ER document's entities; index page with
// menu, one page per table or entity, the domain list, style sheet.
#pragma once

#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/uSysUtils.h"
#include "connection/uKdExConnection.h"
#include "connection/uKdExMetadata.h"
#include "er/uERDomainDecoder.h"

namespace kdn2 {

class TERDocument;
class TEREntity;

// One table of a document set: its full name as the connection writes it, and its table information when the
// caller already has it (else it is looked up in the connection's table list).
struct TTableNameEntry {
    std::string Name;
    std::shared_ptr<TTableInfo> Info;
};
using TTableNameList = std::vector<TTableNameEntry>;

// -- Text routines --

// Text for an element's content: LF becomes "<br>", CR disappears, blanks and the markup characters become
// entities, unless the text holds none of "<", ">", "&", CR, LF and blank (then it comes back as it is).
// Control characters other than tab, CR and LF, which HTML forbids, become U+FFFD either way.
std::string HtmlEscape(std::string_view text);
// The text without any double quote, "[", "]" or backquote.
std::string StripIdentifierQuotes(std::string_view text);
// Whether schema "." table (the table alone for an empty schema) equals an entry of the list with its identifier
// quotes removed (case-sensitive).
bool ContainsTableName(const std::string& sSchemaName, const std::string& sTableName, const TStringList& ssTableNames);
// The file name of the page of a base name: ".html" appended, identifier quotes removed when asked, and the
// characters a file name cannot hold ("\ / : * ? " < > |" and control characters) made "_".
std::string PageFileName(std::string_view baseName, bool bStripQuotes);
// A relative link target as an attribute value: percent-encoded as a URL path, then escaped for the attribute.
std::string HrefValue(std::string_view target);

// The clock of the creation date on every page (tests set a fixed one); nullptr restores the system clock.
void SetDefinitionClock(std::function<std::time_t()> clock);

// -- The foreign keys of a run, found by table --

// Positions of a foreign-key list's entries by referencing and by referenced table, built once per run so that no
// page scans the whole list. Schema and table are compared by their keys: nameKey gives a name's (the database's
// own comparison, where "Parent" and parent may be two tables); without it ASCII letter case is ignored, as
// entity names are.
class TFkListIndex {
public:
    using TNameKey = std::function<std::string(std::string_view)>;
    explicit TFkListIndex(const TFKList& list, TNameKey nameKey = nullptr);
    const TFKList& List() const { return m_List; }
    // The entries whose referencing (bPkSide false) or referenced (true) table is schema.table, in list order.
    const std::vector<int>& Find(const std::string& sSchemaName, const std::string& sTableName, bool bPkSide) const;

private:
    std::string TableKey(std::string_view schema, std::string_view table) const;

    const TFKList& m_List;
    TNameKey m_NameKey;
    std::unordered_map<std::string, std::vector<int>> m_ByFkTable, m_ByPkTable;
};

// -- Link targets of the set's pages --

// The pages of a set by the names their tables are linked with: an entry's name without identifier quotes maps
// to its page file name (the first entry of a name wins, as in ContainsTableName).
class TPageLinks {
public:
    // bStripQuotes false keeps the names as they are (entity names, where a quote is part of the name).
    explicit TPageLinks(bool bStripQuotes = true) : m_bStripQuotes(bStripQuotes) {}
    // Tables added by AddTable are found by their names' keys (the database's own comparison of names).
    explicit TPageLinks(TFkListIndex::TNameKey nameKey) : m_bStripQuotes(true), m_NameKey(std::move(nameKey)) {}
    void Add(const std::string& sEntryName, const std::string& sPageFileName);
    // The page of a table by its catalogue schema and name, compared by their keys (a quote in the name is part of
    // it); found before any entry name.
    void AddTable(const std::string& sSchemaName, const std::string& sTableName, const std::string& sPageFileName);
    // The page file name for schema "." table (the table alone for an empty schema); nullptr when not in the set.
    const std::string* Find(const std::string& sSchemaName, const std::string& sTableName) const;

private:
    std::string TableKey(const std::string& sSchemaName, const std::string& sTableName) const;

    bool m_bStripQuotes;
    TFkListIndex::TNameKey m_NameKey;
    std::unordered_map<std::string, std::string> m_Pages, m_Tables;
};

// -- The writer --

// The texts of a page's title and information blocks.
struct TTableCaption {
    std::string sSchemaName, sTableName, sTableLName, sSystemName, sSubSystemName, sAuthor, sComment, sOptionalName,
        sOptionalValue;
    // The schema the database keeps the table in, where its name was given without one: its keys are listed there.
    std::string sKeySchemaName;
    // The facts the database withheld from the user, one line each: the page says it could not read them.
    TStringList ssWithheldFacts;
    bool bEntityMode = false;
};

// The switches of a table-form document set.
struct TTableSpecificationOptions {
    std::string sSystemName, sSubSystemName, sAuthor;
    bool bWithSchema = true;
    bool bOutputIndexInfo = true;
    bool bOutputConstraint = true;
    bool bOutputFk = true;
    bool bOutputTrigger = true;
    bool bOutputProperties = true;
    TDBCommentMode cmCommentMode = cmLNameAndComment;
};

// The switches of an entity-form document set.
struct TEntitySpecificationOptions {
    std::string sSystemName, sSubSystemName, sAuthor;
    // Accepted from the caller; every page shows the entity's own comment instead.
    std::string sComment;
    bool bDomainDecode = true;
    TRDBMSType rtRDBMSType = rtOracle;
    bool bOutputCommonColumn = true;
    bool bOutputIndexInfo = true;
    bool bOutputFk = true;
    // The caption of the row showing the entity's tag; empty leaves the row out.
    std::string sTagCaption = "Tag";
};

// The document writer; stateless, every operation a class function.
class TTableSpecificationHtml {
public:
    // Writes index.html, kdn2.css and tables/ with one page per entry (and its own kdn2.css) into sFolder
    // (empty: the current folder, which must exist). Errors propagate; pages written before stay.
    static std::string OutputHtml(const std::string& sFolder, const TTableNameList& ssTableNames,
                                  TKdExConnection& connection, const TTableSpecificationOptions& options);

    // Writes index.html, kdn2.css and entities/ with one page per named entity (and its own kdn2.css), and the
    // domain list page first when domains are not decoded. Every name is checked before anything is written:
    // one that names no entity raises "Unknown entity name specified in /EntityName [<name>]".
    static std::string OutputHtml(const std::string& sFolder, const TStringList& ssEntityNames, TERDocument& ERDocument,
                                  const TEntitySpecificationOptions& options);

    // The body of an entity's page; fkList is the run's relationship list (null: no relationship sections).
    static std::string BodyTag(TEREntity& entity, const TERDocument& ERDocument,
                               const TEntitySpecificationOptions& options, const std::string& sComment,
                               const std::string& sSource, const TPageLinks& links, const TFkListIndex* fkList);

    // The body of a database table's page; the lists that are null leave their sections out. sKeySchemaName, when
    // not empty, is the schema whose keys the page lists (the table's name came without one).
    static std::string BodyTag(const std::string& sFullTableName, const std::string& sTableLName,
                               TKdExConnection& connection, const TTableSpecificationOptions& options,
                               const std::string& sTableComment, const std::string& sSource, const TPageLinks& links,
                               const TIndexList* indexList, const TConstraintList* constraintList,
                               const TFkListIndex* fkList, const TTriggerList* triggerList,
                               const TStringList* ssProperties, const std::string& sKeySchemaName = {});
    // The same, with the schema and table the title shows and the schema whose keys it lists given in names (the
    // table as the database names it, whatever spelling the user typed).
    static std::string BodyTag(const TTableCaption& names, const std::string& sFullTableName,
                               const std::string& sTableLName, TKdExConnection& connection,
                               const TTableSpecificationOptions& options, const std::string& sTableComment,
                               const std::string& sSource, const TPageLinks& links, const TIndexList* indexList,
                               const TConstraintList* constraintList, const TFkListIndex* fkList,
                               const TTriggerList* triggerList, const TStringList* ssProperties);
    // The body shared by both forms: title, information, columns, then the sections whose lists are present.
    static std::string BodyTag(const TTableCaption& caption, const TColumnList& columnList,
                               const TCommentDictionary& dicColumnLNames, const TCommentDictionary& dicComments,
                               const std::string& sSource, const TPageLinks& links, const TIndexList* indexList,
                               const TConstraintList* constraintList, const TFkListIndex* fkList,
                               const TTriggerList* triggerList, const TStringList* ssProperties, bool bWithSchema);

    // The section blocks, each lines ended by CR LF.
    static std::string TableTitleTag(const TTableCaption& caption);
    static std::string TableInfoTag(const TTableCaption& caption);
    // The facts of the page the database withheld from the user; empty when there are none.
    static std::string WithheldFactsTag(const TStringList& ssWithheldFacts);
    static std::string ColumnInfoTag(const TColumnList& columnList, const TCommentDictionary& dicColumnLNames,
                                     const TCommentDictionary& dicComments);
    static std::string SourceTag(const std::string& sSource);
    static std::string IndexInfoTag(const TIndexList& indexList);
    static std::string ConstraintInfoTag(const TConstraintList& constraintList);
    // The keys of this table (FkInfoTag) and the keys that reference it (FkPkInfoTag).
    static std::string FkInfoTag(const std::string& sSchemaName, const std::string& sTableName,
                                 const TFkListIndex& fkList, const TPageLinks& links, bool bRelationshipMode,
                                 bool bWithSchema);
    static std::string FkPkInfoTag(const std::string& sSchemaName, const std::string& sTableName,
                                   const TFkListIndex& fkList, const TPageLinks& links, bool bRelationshipMode,
                                   bool bWithSchema);
    static std::string TriggerInfoTag(const TTriggerList& triggerList, const std::string& sDefaultSchema);
    static std::string PropertiesTag(const TStringList& ssProperties);

    // The style sheet: OutputCSS writes the current one (OutputCSS_v2); OutputCSS_v1 is the earlier sheet.
    static std::string OutputCSS(const std::string& sFileName);
    static std::string OutputCSS_v2(const std::string& sFileName);
    static std::string OutputCSS_v1(const std::string& sFileName);
};

} // namespace kdn2
