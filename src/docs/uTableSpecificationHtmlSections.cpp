// The page bodies of the definition documents, the section blocks they are made of (title, columns, indexes,
// constraints, foreign keys, triggers, properties) and the style sheet; the document sets that hold them are in
// uTableSpecificationHtml.cpp.
#include "docs/uTableSpecificationHtml.h"

#include <ctime>
#include <initializer_list>

#include <fmt/format.h>

#include "base/uConvert.h"
#include "base/uOption.h"
#include "base/uTextUtils.h"
#include "docs/uER_Helper.h"
#include "docs/uHtmlLines.h"
#include "er/uER.h"
#include "er/uERView.h"

namespace kdn2 {

namespace {

// A function-local static, so the whole process shares one clock slot, built on first use; an
// empty function means the system clock. SetDefinitionClock writes it and TodayText reads it.
std::function<std::time_t()>& ClockSlot()
{
    static std::function<std::time_t()> clock;
    return clock;
}

// "yyyy/mm/dd", the one date format of the program.
std::string TodayText()
{
    const auto& clock = ClockSlot();
    // With no clock set, std::time(nullptr) gives the current time, so only a set clock makes the
    // creation date repeatable.
    const std::time_t now = clock ? clock() : std::time(nullptr);
    std::tm local{};
    // localtime_r converts into the local time zone, so the printed day is the local calendar day,
    // not the UTC one.
    localtime_r(&now, &local);
    // tm_year counts from 1900 and tm_mon from 0, hence the offsets; tm_mon 0 prints as "01". The
    // zero padding keeps the "yyyy/mm/dd" width fixed.
    return fmt::format("{:04}/{:02}/{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

// A cell of three tabs holding an escaped value.
void AddCell(THtmlLines& lines, std::string_view value) { lines.Add(3, "<td>", HtmlEscape(value), "</td>"); }

// The number-format class right-aligns the cell under the current style sheet. The number is
// written without escaping because its digits need none.
void AddNumberCell(THtmlLines& lines, int n)
{
    lines.Add(3, "<td class=\"number-format\">", std::to_string(n), "</td>");
}

// The frame shared by the section tables, up to and including the header row.
void BeginSection(THtmlLines& lines, std::string_view caption, std::initializer_list<int> widths,
                  std::initializer_list<std::string_view> headers)
{
    // Opens a section table, which the caller must close with "</table>" after its rows. The first
    // width is for the "No." column, so widths holds one more entry than headers; {30, 1000} with
    // {"内容"} gives two columns. Caption and headers go in unescaped, so they must be fixed
    // markup-free texts.
    lines.Add(1, "<table>");
    lines.Add(2, "<caption>", caption, "</caption>");
    lines.Add(3, "<colgroup>");
    // One col element per width, in order, each width written as a bare pixel count.
    for (const int w : widths) lines.Add(4, fmt::format("<col width=\"{}\">", w));
    lines.Add(3, "</colgroup>");
    lines.Add(2, "<tr>");
    // "No." always leads the header row, matching the AddNumberCell that starts each row.
    lines.Add(3, "<th>", "No.", "</th>");
    for (const auto header : headers) lines.Add(3, "<th>", header, "</th>");
    lines.Add(2, "</tr>");
}

// The cell of a referenced or referencing table: a link when its page is part of the set.
void AddTableCell(THtmlLines& lines, const std::string& schema, const std::string& table, const TPageLinks& links,
                  bool bWithSchema)
{
    // The schema is shown only when asked for and not empty: schema "hr" and table "emp" give
    // "hr.emp", or "emp" without schemas. The link lookup below always uses the schema, shown or
    // not.
    const std::string label = bWithSchema && !schema.empty() ? schema + "." + table : table;
    // When the table has a page in the set, the href is the page name percent-encoded and then
    // attribute-escaped, and the label is escaped on its own. Otherwise the cell is plain text.
    if (const std::string* page = links.Find(schema, table))
        lines.Add(3, "<td><a href=\"" + HrefValue(*page) + "\">", HtmlEscape(label), "</a></td>");
    else
        AddCell(lines, label);
}

// Writes one foreign-key or relationship section for either side of the keys. bPkSide false lists
// the keys this table holds; true lists the keys that reference it. Rows come from the index in
// list order and are numbered from 1 within the section.
std::string FkBlock(const std::string& sSchemaName, const std::string& sTableName, const TFkListIndex& fkList,
                    const TPageLinks& links, bool bRelationshipMode, bool bWithSchema, bool bPkSide)
{
    THtmlLines lines;
    // Relationship mode (entity pages) and foreign-key mode differ only in captions and the first
    // header; the "(PK側)" captions mark the referenced side.
    std::string_view caption = bPkSide ? (bRelationshipMode ? "リレーションシップ情報(PK側)" : "外部キー情報(PK側)")
                                       : (bRelationshipMode ? "リレーションシップ情報" : "外部キー情報");
    // Seven widths: the "No." column plus the six headers.
    BeginSection(lines, caption, {30, 170, 170, 170, 170, 100, 100},
                 {bRelationshipMode ? "動詞句" : "外部キー名", "カラムリスト", bPkSide ? "参照元" : "参照先",
                  bPkSide ? "参照元カラムリスト" : "参照先カラムリスト", "ON DELETE", "ON UPDATE"});
    int n = 0;
    // With no matching keys, Find yields an empty list, and the section still appears with its
    // header row and no data rows.
    for (const int i : fkList.Find(sSchemaName, sTableName, bPkSide)) {
        const TFKInfo& fk = fkList.List().GetFkInfo(i);
        lines.Add(2, "<tr>");
        AddNumberCell(lines, ++n);
        AddCell(lines, fk.FkName);
        // On the referenced side this table's own columns are the key's PkColumns, and the other
        // table is the referencing one, so every column pair is swapped against the referencing
        // side.
        AddCell(lines, bPkSide ? fk.PkColumns : fk.FkColumns);
        if (bPkSide)
            AddTableCell(lines, fk.FkSchemaName, fk.FkTableName, links, bWithSchema);
        else
            AddTableCell(lines, fk.PkSchemaName, fk.PkTableName, links, bWithSchema);
        AddCell(lines, bPkSide ? fk.FkColumns : fk.PkColumns);
        AddCell(lines, fk.DeleteRule);
        AddCell(lines, fk.UpdateRule);
        lines.Add(2, "</tr>");
    }
    lines.Add(1, "</table>");
    return lines.Text();
}

// Maps a trigger timing to its shown text. ttUnknown, or any value the switch does not name, falls
// through to an empty text, and the cell then shows only the firing note.
std::string_view TimingText(TTriggerTiming timing)
{
    switch (timing) {
    case ttBeforeStatement: return "Before statement";
    case ttBeforeRow: return "Before row";
    case ttAfterRow: return "After row";
    case ttAfterStatement: return "After statement";
    case ttInsteadOf: return "Instead of";
    case ttCompound: return "Compound";
    case ttUnknown: break;
    }
    return {};
}

// One rule of a style sheet: its selector line, its declarations, and whether an empty line follows it.
struct TCssRule {
    // The selector line as written, opening brace and any trailing blank included; WriteCss adds
    // the closing brace itself.
    std::string Selector;
    std::vector<std::string> Declarations;
    bool EmptyLineAfter = false;
};

// Writes the rules in order: the selector at indent 0, each declaration at indent 1, then "}" and
// an optional empty line. The lines are saved to sFileName, and the result is always an empty
// string.
std::string WriteCss(const std::string& sFileName, const std::vector<TCssRule>& rules)
{
    THtmlLines lines;
    for (const auto& rule : rules) {
        lines.Add(0, rule.Selector);
        for (const auto& d : rule.Declarations) lines.Add(1, d);
        lines.Add(0, "}");
        if (rule.EmptyLineAfter) lines.Add(0, "");
    }
    lines.Save(sFileName);
    return {};
}

} // namespace

// Passing nullptr leaves the slot empty, which sends TodayText back to std::time.
void SetDefinitionClock(std::function<std::time_t()> clock) { ClockSlot() = std::move(clock); }

// ---- Page bodies ----

std::string TTableSpecificationHtml::BodyTag(const std::string& sFullTableName, const std::string& sTableLName,
                                             TKdExConnection& connection, const TTableSpecificationOptions& options,
                                             const std::string& sTableComment, const std::string& sSource,
                                             const TPageLinks& links, const TIndexList* indexList,
                                             const TConstraintList* constraintList, const TFkListIndex* fkList,
                                             const TTriggerList* triggerList, const TStringList* ssProperties,
                                             const std::string& sKeySchemaName)
{
    // The connection splits the full name into schema and table by its own rules for qualified
    // names. The key schema is passed through untouched to the overload that builds the page.
    TTableCaption names;
    connection.SepalateFullObjectName(sFullTableName, names.sSchemaName, names.sTableName);
    names.sKeySchemaName = sKeySchemaName;
    return BodyTag(names, sFullTableName, sTableLName, connection, options, sTableComment, sSource, links, indexList,
                   constraintList, fkList, triggerList, ssProperties);
}

// Only schema, table, key schema and withheld facts are taken from names. The other caption texts
// come from options and from the connection, and bEntityMode stays false, so table pages always
// carry foreign-key captions.
std::string TTableSpecificationHtml::BodyTag(const TTableCaption& names, const std::string& sFullTableName,
                                             const std::string& sTableLName, TKdExConnection& connection,
                                             const TTableSpecificationOptions& options,
                                             const std::string& sTableComment, const std::string& sSource,
                                             const TPageLinks& links, const TIndexList* indexList,
                                             const TConstraintList* constraintList, const TFkListIndex* fkList,
                                             const TTriggerList* triggerList, const TStringList* ssProperties)
{
    TTableCaption caption;
    caption.sSchemaName = names.sSchemaName;
    caption.sTableName = names.sTableName;
    caption.sKeySchemaName = names.sKeySchemaName;
    caption.ssWithheldFacts = names.ssWithheldFacts;
    // Each of the three connection lists may come back null; the call further down substitutes
    // empty ones, so the page still gets an empty column section.
    std::unique_ptr<TColumnList> columns = connection.CreateTableColumnDetailList(sFullTableName);
    std::unique_ptr<TCommentDictionary> lnames =
        connection.CreateTableColumnLName(sFullTableName, options.cmCommentMode);
    std::unique_ptr<TCommentDictionary> comments =
        connection.CreateTableColumnComment(sFullTableName, options.cmCommentMode, false);
    const std::string rdbmsName = connection.GetRDBMSName();
    const std::string rdbmsVersion = connection.GetRDBMSVersion();

    caption.sTableLName = sTableLName;
    caption.sSystemName = options.sSystemName;
    caption.sSubSystemName = options.sSubSystemName;
    caption.sAuthor = options.sAuthor;
    caption.sComment = sTableComment;
    // The optional information row is always "RDBMS" on table pages, showing the connection's
    // product name and version joined by one blank.
    caption.sOptionalName = "RDBMS";
    caption.sOptionalValue = rdbmsName + " " + rdbmsVersion;
    const TColumnList noColumns;
    const TCommentDictionary noComments;
    return BodyTag(caption, columns ? *columns : noColumns, lnames ? *lnames : noComments,
                   comments ? *comments : noComments, sSource, links, indexList, constraintList, fkList, triggerList,
                   ssProperties, options.bWithSchema);
}

// Assembles a page in a fixed order: title, information, withheld facts, columns, source, indexes,
// constraints, both key sections, triggers and properties. A "<br>" line precedes each block after
// the information table. The columns section always appears; each other section appears only when
// its text is not empty or its list pointer is not null.
std::string TTableSpecificationHtml::BodyTag(const TTableCaption& caption, const TColumnList& columnList,
                                             const TCommentDictionary& dicColumnLNames,
                                             const TCommentDictionary& dicComments, const std::string& sSource,
                                             const TPageLinks& links, const TIndexList* indexList,
                                             const TConstraintList* constraintList, const TFkListIndex* fkList,
                                             const TTriggerList* triggerList, const TStringList* ssProperties,
                                             bool bWithSchema)
{
    THtmlLines body;
    // Works on a copy so that clearing the schema affects only what the title shows. The key and
    // trigger lookups below still read the schema from caption.
    TTableCaption shown = caption;
    if (!bWithSchema) shown.sSchemaName.clear();
    body.AddBlock(TableTitleTag(shown));
    body.AddBlock(TableInfoTag(shown));
    if (!caption.ssWithheldFacts.empty()) {
        body.Add(0, "<br>");
        body.AddBlock(WithheldFactsTag(caption.ssWithheldFacts));
    }
    body.Add(0, "<br>");
    body.AddBlock(ColumnInfoTag(columnList, dicColumnLNames, dicComments));
    if (!sSource.empty()) {
        body.Add(0, "<br>");
        body.AddBlock(SourceTag(sSource));
    }
    if (indexList) {
        body.Add(0, "<br>");
        body.AddBlock(IndexInfoTag(*indexList));
    }
    if (constraintList) {
        body.Add(0, "<br>");
        body.AddBlock(ConstraintInfoTag(*constraintList));
    }
    // The rows are chosen by the page's own schema even when the pages do not show it.
    const std::string& keySchema = caption.sKeySchemaName.empty() ? caption.sSchemaName : caption.sKeySchemaName;
    if (fkList) {
        body.Add(0, "<br>");
        // The referencing and referenced sections share the same key schema. For a table named
        // without a schema whose keys live in "dbo", both look under "dbo".
        body.AddBlock(FkInfoTag(keySchema, caption.sTableName, *fkList, links, caption.bEntityMode, bWithSchema));
        body.Add(0, "<br>");
        body.AddBlock(FkPkInfoTag(keySchema, caption.sTableName, *fkList, links, caption.bEntityMode, bWithSchema));
    }
    if (triggerList) {
        body.Add(0, "<br>");
        // The key schema serves as the trigger section's default schema: triggers kept there are
        // listed by their bare names.
        body.AddBlock(TriggerInfoTag(*triggerList, keySchema));
    }
    if (ssProperties) {
        body.Add(0, "<br>");
        body.AddBlock(PropertiesTag(*ssProperties));
    }
    return body.Text();
}

// ---- Section blocks ----

std::string TTableSpecificationHtml::WithheldFactsTag(const TStringList& ssWithheldFacts)
{
    // One numbered row per fact, each fact escaped. BodyTag calls this only when the list is not
    // empty.
    THtmlLines lines;
    BeginSection(lines, "読み取れなかった情報", {30, 1000}, {"内容"});
    int n = 0;
    for (const std::string& fact : ssWithheldFacts) {
        lines.Add(2, "<tr>");
        AddNumberCell(lines, ++n);
        AddCell(lines, fact);
        lines.Add(2, "</tr>");
    }
    lines.Add(1, "</table>");
    return lines.Text();
}

// Writes the page header: the logical name, then "schema . table" with a spaced dot, or the table
// alone when the schema is empty. Under the current sheet the caption div is position: fixed, 40px
// high with 10px padding above and below, 60px in all. The 60px stuffing div stops the first
// section from sliding under it.
std::string TTableSpecificationHtml::TableTitleTag(const TTableCaption& caption)
{
    THtmlLines lines;
    lines.Add(1, "<div class=\"tableinfo-caption\" style=\"width: 912px;\">");
    lines.Add(2, "<table>");
    lines.Add(3, "<colgroup>");
    lines.Add(4, "<col width=\"300\">");
    lines.Add(4, "<col width=\"300\">");
    lines.Add(3, "</colgroup>");
    lines.Add(3, "<tr>");
    lines.Add(3, "<th>", HtmlEscape(caption.sTableLName), "</th>");
    lines.Add(3, "<td>",
              HtmlEscape(caption.sSchemaName.empty() ? caption.sTableName
                                                     : caption.sSchemaName + " . " + caption.sTableName),
              "</td>");
    lines.Add(3, "</tr>");
    lines.Add(2, "</table>");
    lines.Add(1, "</div>");
    lines.Add(1, "<div class=\"tableinfo-caption-stuffing\"></div>");
    return lines.Text();
}

// Four columns of 150/305/150/305 pixels. The creation date comes from TodayText, so tests that
// set a clock get a fixed one. The optional row spans the three cells after its header and appears
// only when sOptionalName is set. The remarks row spans all four cells.
std::string TTableSpecificationHtml::TableInfoTag(const TTableCaption& caption)
{
    THtmlLines lines;
    lines.Add(1, "<table>");
    lines.Add(2, "<caption>", caption.bEntityMode ? "エンティティ情報" : "テーブル情報", "</caption>");
    lines.Add(3, "<colgroup>");
    for (const int w : {150, 305, 150, 305}) lines.Add(4, fmt::format("<col width=\"{}\">", w));
    lines.Add(3, "</colgroup>");
    lines.Add(2, "<tr>");
    lines.Add(3, "<th>", "システム名", "</th>");
    lines.Add(3, "<td>", HtmlEscape(caption.sSystemName), "</td>");
    lines.Add(3, "<th>", "作成者", "</th>");
    lines.Add(3, "<td>", HtmlEscape(caption.sAuthor), "</td>");
    lines.Add(2, "</tr>");
    lines.Add(2, "<tr>");
    lines.Add(3, "<th>", "サブシステム名", "</th>");
    lines.Add(3, "<td>", HtmlEscape(caption.sSubSystemName), "</td>");
    lines.Add(3, "<th>", "作成日", "</th>");
    // The date needs no escaping, since it holds only digits and slashes.
    lines.Add(3, "<td>", TodayText(), "</td>");
    lines.Add(2, "</tr>");
    if (!caption.sOptionalName.empty()) {
        lines.Add(2, "<tr>");
        lines.Add(3, "<th>", HtmlEscape(caption.sOptionalName), "</th>");
        lines.Add(3, "<td colspan=\"3\">", HtmlEscape(caption.sOptionalValue), "</td>");
        lines.Add(2, "</tr>");
    }
    lines.Add(2, "<tr>");
    // The remarks label stays bold and fixed. The comment is escaped, so its line breaks become
    // "<br>" inside the cell.
    lines.Add(3, "<td colspan=\"4\"><b>", "備考", "</b><br>" + HtmlEscape(caption.sComment) + "</td>");
    lines.Add(2, "</tr>");
    lines.Add(1, "</table>");
    return lines.Text();
}

// Primary-key columns are found by wrapping the key list in commas. PrimaryKeys "ID,CODE" becomes
// ",ID,CODE,", which holds ",ID," but not ",CODE2,". The match is exact and case-sensitive, so
// "CODE2" is no key. Logical names and comments are looked up by the physical column name.
std::string TTableSpecificationHtml::ColumnInfoTag(const TColumnList& columnList,
                                                   const TCommentDictionary& dicColumnLNames,
                                                   const TCommentDictionary& dicComments)
{
    THtmlLines lines;
    BeginSection(lines, "カラム情報", {30, 170, 170, 200, 80, 120, 140},
                 {"論理名", "物理名", "データ型", "Not Null", "デフォルト", "備考"});
    const std::string keys = "," + columnList.PrimaryKeys + ",";
    for (int i = 0; i < columnList.Count(); ++i) {
        const std::string& name = columnList.Key(i);
        const TColumnInfo& column = columnList.GetColumnInfo(i);
        const bool bPk = keys.find("," + name + ",") != std::string::npos;
        lines.Add(2, "<tr>");
        // Rows are numbered by their position in the column list, from 1.
        AddNumberCell(lines, i + 1);
        AddCell(lines, dicColumnLNames.Get(name));
        AddCell(lines, name);
        // A domain column: the domain and, in brackets, the type it stands for.
        AddCell(lines, column.Domain.empty() ? column.DataType : column.Domain + " (" + column.DataType + ")");
        // Four fixed cells: "Yes (PK)", "Yes", "(PK)" or empty. The PK mark shows even when the
        // column's not-null flag is false.
        lines.Add(3, column.IsNotNull ? (bPk ? "<td>Yes (PK)</td>" : "<td>Yes</td>")
                                      : (bPk ? "<td>(PK)</td>" : "<td></td>"));
        // The default value is shown when there is one; otherwise the cell falls back to the
        // column's value rule.
        AddCell(lines, column.DefalutValue.empty() ? column.ValueRule : column.DefalutValue);
        AddCell(lines, dicComments.Get(name));
        lines.Add(2, "</tr>");
    }
    lines.Add(1, "</table>");
    return lines.Text();
}

// A one-column section, 910 pixels wide, holding the source inside a pre element.
std::string TTableSpecificationHtml::SourceTag(const std::string& sSource)
{
    THtmlLines lines;
    lines.Add(1, "<table>");
    lines.Add(3, "<colgroup>");
    lines.Add(4, "<col width=\"910\">");
    lines.Add(3, "</colgroup>");
    lines.Add(2, "<caption>", "ソース", "</caption>");
    lines.Add(2, "<tr>");
    lines.Add(3, "<th>", "ソース", "</th>");
    lines.Add(2, "</tr>");
    lines.Add(2, "<tr>");
    lines.Add(3, "<td>");
    lines.Add(4, "<pre>");
    // Added at indent 0 so that no tabs are inserted into the pre element, where whitespace shows
    // as written. HtmlEscape has already turned the source's line breaks into "<br>" and its
    // blanks into entities.
    lines.Add(0, HtmlEscape(sSource));
    lines.Add(4, "</pre>");
    lines.Add(3, "</td>");
    lines.Add(2, "</tr>");
    lines.Add(1, "</table>");
    return lines.Text();
}

// The unique cell reads "制約" when the index backs a unique constraint, whatever IsUnique says;
// otherwise it reads "Yes" or stays empty. Index names come from the list's keys.
std::string TTableSpecificationHtml::IndexInfoTag(const TIndexList& indexList)
{
    THtmlLines lines;
    BeginSection(lines, "インデックス情報", {30, 170, 170, 70, 470},
                 {"インデックス名", "カラムリスト", "ユニーク", "オプション"});
    for (int i = 0; i < indexList.Count(); ++i) {
        const TIndexInfo& info = indexList.GetIndexInfo(i);
        lines.Add(2, "<tr>");
        AddNumberCell(lines, i + 1);
        AddCell(lines, indexList.Key(i));
        AddCell(lines, info.ColumnNameAndPropertyList());
        if (info.IsUniqueConstraint)
            lines.Add(3, "<td>", "制約", "</td>");
        else
            lines.Add(3, info.IsUnique ? "<td>Yes</td>" : "<td></td>");
        if (info.Option.empty())
            lines.Add(3, "<td></td>");
        else
            AddCell(lines, info.Option);
        lines.Add(2, "</tr>");
    }
    lines.Add(1, "</table>");
    return lines.Text();
}

// One numbered row per constraint, with its name, type and definition escaped as stored.
std::string TTableSpecificationHtml::ConstraintInfoTag(const TConstraintList& constraintList)
{
    THtmlLines lines;
    BeginSection(lines, "制約情報", {30, 170, 170, 540}, {"制約名", "種類", "制約定義"});
    for (int i = 0; i < constraintList.Count(); ++i) {
        const TConstraintInfo& info = constraintList.GetConstraintInfo(i);
        lines.Add(2, "<tr>");
        AddNumberCell(lines, i + 1);
        AddCell(lines, info.ConstraintName);
        AddCell(lines, info.ConstraintType);
        AddCell(lines, info.ConstraintContents);
        lines.Add(2, "</tr>");
    }
    lines.Add(1, "</table>");
    return lines.Text();
}

// Lists the keys this table holds, those whose referencing table is schema.table.
std::string TTableSpecificationHtml::FkInfoTag(const std::string& sSchemaName, const std::string& sTableName,
                                               const TFkListIndex& fkList, const TPageLinks& links,
                                               bool bRelationshipMode, bool bWithSchema)
{
    return FkBlock(sSchemaName, sTableName, fkList, links, bRelationshipMode, bWithSchema, false);
}

// Lists the keys that reference this table, with the referencing tables linked where the set has
// their pages.
std::string TTableSpecificationHtml::FkPkInfoTag(const std::string& sSchemaName, const std::string& sTableName,
                                                 const TFkListIndex& fkList, const TPageLinks& links,
                                                 bool bRelationshipMode, bool bWithSchema)
{
    return FkBlock(sSchemaName, sTableName, fkList, links, bRelationshipMode, bWithSchema, true);
}

// Builds the event text with a comma before each event, then drops the first comma. Insert plus
// Update on columns "A,B" gives ",Insert,Update(A,B)" and then "Insert,Update(A,B)". A trigger
// with no flagged event gets an empty cell.
std::string TTableSpecificationHtml::TriggerInfoTag(const TTriggerList& triggerList, const std::string& sDefaultSchema)
{
    THtmlLines lines;
    BeginSection(lines, "トリガー情報", {30, 170, 170, 170, 370}, {"トリガー名", "イベント", "タイミング", "条件"});
    for (int i = 0; i < triggerList.Count(); ++i) {
        const TTriggerInfo& t = triggerList.GetTriggerInfo(i);
        std::string events;
        if (t.UseInsert) events += ",Insert";
        if (t.UseUpdate) {
            events += ",Update";
            if (!t.ColumnNames.empty()) events += "(" + t.ColumnNames + ")";
        }
        if (t.UseDelete) events += ",Delete";
        if (t.UseTruncate) events += ",Truncate";
        if (!events.empty()) events.erase(0, 1);
        lines.Add(2, "<tr>");
        AddNumberCell(lines, i + 1);
        // A trigger kept in the default schema shows its bare name; any other trigger shows the
        // list's key for that entry.
        AddCell(lines, t.SchemaName == sDefaultSchema ? t.TriggerName : triggerList.Key(i));
        AddCell(lines, events);
        // A trigger the database keeps but does not fire (disabled, inactive) reads as one.
        // One that fires only in a replica session, or in every session, reads as such too.
        const char* firing = t.EnabledSupport && !t.Enabled ? " (disabled)"
                             : t.ReplicaOnly                ? " (replica only)"
                             : t.AlwaysFires                ? " (always)"
                                                            : "";
        // The first condition that holds picks the note: disabled wins over replica-only, which
        // wins over always. Disabled counts only where the database reports enabling at all. An
        // after-row trigger that is disabled reads "After row (disabled)".
        AddCell(lines, std::string(TimingText(t.Timing)) + firing);
        AddCell(lines, t.WhenExpression);
        lines.Add(2, "</tr>");
    }
    lines.Add(1, "</table>");
    return lines.Text();
}

// Each line is split at its first "=", so "a=b=c" gives the name "a" and the value "b=c". A line
// without "=" still makes a numbered row, with both cells empty.
std::string TTableSpecificationHtml::PropertiesTag(const TStringList& ssProperties)
{
    THtmlLines lines;
    BeginSection(lines, "RDBMS固有の情報", {30, 250, 630}, {"プロパティ名", "プロパティ値"});
    int n = 0;
    for (const auto& line : ssProperties) {
        const size_t eq = line.find('=');
        lines.Add(2, "<tr>");
        AddNumberCell(lines, ++n);
        AddCell(lines, eq == std::string::npos ? std::string() : line.substr(0, eq));
        AddCell(lines, eq == std::string::npos ? std::string() : line.substr(eq + 1));
        lines.Add(2, "</tr>");
    }
    lines.Add(1, "</table>");
    return lines.Text();
}

// ---- Style sheet ----

std::string TTableSpecificationHtml::OutputCSS(const std::string& sFileName) { return OutputCSS_v2(sFileName); }

// Writes the current sheet as one ordered list of rules. Colors are computed from numeric color
// values by ColorToHtml, and rules flagged true are followed by an empty line to group them. The
// tableinfo-caption rules fix the header's height, 40px plus 10px padding above and below, which
// matches the 60px stuffing rule at the end.
std::string TTableSpecificationHtml::OutputCSS_v2(const std::string& sFileName)
{
    // Computed once and reused by the table header background and by both hover rules.
    const std::string green = ColorToHtml(11396999);
    const std::vector<TCssRule> rules = {
        {"body {",
         {"font-family: \"游ゴシック\", \"ＭＳ Ｐゴシック\",\"sans-serif\";", "font-size: 9pt;", "color: #332211;"}},
        {"h1 {", {"font-size: 12pt;", "font-weight: bold;", "margin-left: 10px;"}},
        {"table { ",
         {"background-color: #fdfefc;", "border: thin solid #aaaaaa;", "border-spacing: 0;",
          "border-collapse: separate;", "border-radius: 5px;", "-webkit-border-radius: 5px;",
          "-moz-border-radius: 5px;"}},
        {"table caption {", {"font-size: 9pt;", "font-weight: bold;", "text-align: left;"}},
        {"table tbody tr th {",
         {"border: thin solid #aaaaaa;", "font-weight: bold;", "background-color: " + green + ";", "text-align:left;",
          "font-size: 9pt;", "word-break: break-word;", "padding: 3px;"}},
        {"table tbody tr td { ",
         {"border: thin solid #aaaaaa;", "font-size: 9pt;", "word-break: break-word;", "padding: 3px;"}},
        {"pre {", {"text-wrap: wrap;"}, true},
        {"table tbody tr:first-child th:first-child{", {"border-top-left-radius:4px; "}},
        {"table tbody tr:first-child th:last-child{", {"border-top-right-radius:4px; "}},
        {"table tbody tr:last-child th:first-child{", {"border-bottom-left-radius:4px; "}},
        {"table tbody tr:last-child th:last-child{", {"border-bottom-right-radius:4px; "}},
        {"table tbody tr:first-child td:last-child{", {"border-top-right-radius:4px; "}},
        {"table tbody tr:last-child td:first-child{", {"border-bottom-left-radius:4px; "}},
        {"table tbody tr:last-child td:last-child{", {"border-bottom-right-radius:4px; "}, true},
        {"iframe {", {"border: none solid #fffff;"}, true},
        {".split {", {"position: absolute;", "height: 100%;"}, true},
        {".left-box {", {"top: 0px;", "width: 350px;", "overflow-y: auto;", "background-color: #efefe8;"}},
        {".right-box {",
         {"top: 0px;", "left: 370px;", "width: -webkit-calc(100% - 370px);", "width: calc(100% - 370px);"},
         true},
        {".menu-tableinfo {",
         {"border: thin solid #aaaaaa;", "background-color: #eeeeee;", "margin-left: 10px;", "margin-top: 10px;",
          "padding-left: 5px;", "padding-right: 5px;", "width: 300px;", "border-radius:4px;"}},
        {".menu-tableinfo:hover {", {"background-color: " + green + ";"}},
        {".menu-tableinfo-no {", {"display: inline;"}},
        {".menu-tableinfo-no:before {", {"content: \"[\";"}},
        {".menu-tableinfo-no:after {", {"content: \"]\";"}},
        {".menu-tableinfo-pname {", {"display: inline;", "overflow-wrap: break-word;"}},
        {".menu-tableinfo-type {",
         {"display: inline;", "color: " + ColorToHtml(16777215) + ";", "background-color: " + ColorToHtml(39423) + ";",
          "border: thin solid " + ColorToHtml(62975) + ";", "border-radius:3px; ", "padding-left: 3px;",
          "padding-right: 3px;", "overflow-wrap: break-word;"}},
        {".menu-tableinfo-type:empty {", {"display: none;"}},
        {".menu-tableinfo-lname {",
         {"text-align: right;", "color: " + ColorToHtml(BlendColor(7053621, 0, 10)) + ";",
          "overflow-wrap: break-word;"}},
        {".menu-tableinfo-lname:empty:before {", {"content: \"\\00A0\";"}, true},
        {".menu-domaininfo {",
         {"border: thin solid #aaaaaa;", "background-color: #eeeeee;", "margin-left: 10px;", "margin-top: 10px;",
          "padding-left: 5px;", "padding-right: 5px;", "width: 300px;", "height: 3em;", "border-radius:4px;"}},
        {".menu-domaininfo:hover {", {"background-color: " + green + ";"}},
        {".menu-domaininfo-caption {", {}, true},
        {".undecoration-link { ", {"text-decoration: none;", "color: #332211;"}},
        {".undecoration-link:hover { ", {"text-decoration: none;", "color: #332211;"}, true},
        {".number-format { ", {"text-align: right;"}, true},
        {".tableinfo-caption { ",
         {"position: fixed;", "width: 100%;", "top: 0px;", "height: 40px;", "padding-top: 10px;",
          "padding-bottom: 10px;", "background-color: white;", "border-bottom: solid 1px #cccccc;"}},
        {".tableinfo-caption th { ", {"padding: 10px;"}},
        {".tableinfo-caption td { ", {"padding: 10px;"}},
        {".tableinfo-caption-stuffing { ", {"height: 60px;"}},
    };
    return WriteCss(sFileName, rules);
}

// The earlier sheet, which OutputCSS does not write. Its header colors come from the program's
// options.
std::string TTableSpecificationHtml::OutputCSS_v1(const std::string& sFileName)
{
    const TColor header = Option().ExcelHeaderColor;
    // When the header font color option is clNone, ContrastTextColor picks a text color to stand
    // out against the header background; any other value is used as set.
    const TColor font =
        Option().ExcelHeaderFontColor == clNone ? ContrastTextColor(header) : Option().ExcelHeaderFontColor;
    const std::vector<TCssRule> rules = {
        {"body {", {"font-family: \"ＭＳ Ｐゴシック\",\"sans-serif\";", "font-size: 9pt;"}},
        {"h1 {", {"font-size: 12pt;", "font-weight: bold;"}},
        {"table caption {", {"font-size: 9pt;", "font-weight: bold;", "text-align: left;"}},
        {"table { ", {"border: 1px solid Black;", "border-collapse: collapse;"}},
        {"th {",
         {"font-weight: bold;", "background-color: " + ColorToHtml(header) + ";", "text-align:left;", "font-size: 9pt;",
          "color: " + ColorToHtml(font) + ";", "word-break: break-all;"}},
        {"td { ", {"font-size: 9pt;", "word-break: break-all;"}},
        {"a { ", {"color: #0041FF;"}},
        {"a:hover { ", {"color: #FF9900;"}},
    };
    return WriteCss(sFileName, rules);
}

} // namespace kdn2
