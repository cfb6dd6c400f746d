// The entity list exports of an ER document: entities, attributes, indexes, relationships and domains as CSV files
// in the shape of catalog listings.
#include <fmt/format.h>

#include "base/uTextFile.h"
#include "er/uER.h"
#include "er/uERView.h"
#include "base/uSafeFileWriter.h"
#include "base/uTextEncoder.h"

namespace kdn2 {

namespace {

// Every line ends in CR LF, the header and the last row included, so the file always ends with a
// line break.
constexpr std::string_view kCrLf = "\r\n";

// The lines of one file; written whole once every row is built.
class TCsvLines {
public:
    // The header goes in first, so a file whose list matched no entity still holds its column
    // names.
    explicit TCsvLines(std::string_view header) { Line(header); }
    void Line(std::string_view text) { m_Text.append(text).append(kCrLf); }
    // Fields are joined exactly as given; callers quote each one through QuoteCsvField beforehand,
    // and an empty field shows as two commas in a row.
    void Row(std::initializer_list<std::string_view> fields)
    {
        bool first = true;
        for (const auto field : fields) {
            if (!first) m_Text += ',';
            m_Text.append(field);
            first = false;
        }
        m_Text.append(kCrLf);
    }
    void Save(const std::string& sFileName, const TEncoding* encoding) const;

private:
    std::string m_Text;
};

// A null encoding writes the default encoding's bytes with no preamble; a named encoding also
// writes its preamble ahead of the text.
void TCsvLines::Save(const std::string& sFileName, const TEncoding* encoding) const
{
    const TEncoding& target = encoding ? *encoding : *GetDefaultEncoding();
    // A file that silently lost text would look complete: the encoder refuses what it cannot write as itself.
    const std::string bytes = TTextEncoder(target, sFileName).Encode(m_Text);
    WriteFileBytes(sFileName, (encoding ? target.GetPreamble() : std::string()) + bytes);
}

// Only rtFixedN uses the cardinality text: "3" gives "FIXED(3)". rtNoDraw, and any value outside
// the switch, gives an empty field.
std::string CardinalityText(TERRelationType type, const std::string& cardinality)
{
    switch (type) {
    case rtNoDraw: return {};
    case rtZeroOne: return "0-1";
    case rtOne: return "1";
    case rtZeroUpper: return "0-*";
    case rtOneUpper: return "1-*";
    case rtFixedN: return "FIXED(" + cardinality + ")";
    }
    return {};
}

// An index kind of 2 gives "Constraint" and 1 gives "YES"; 0, negatives and any other number give
// "NO".
std::string_view UniqueText(int32_t type)
{
    if (type == 2) return "Constraint";
    if (type == 1) return "YES";
    return "NO";
}

// Names match by the ASCII case rule, so "Orders" meets "ORDERS", but non-ASCII letters must match
// exactly.
bool ListHolds(const TStringList& list, std::string_view name)
{
    for (const auto& item : list)
        if (SameText(item, name)) return true;
    return false;
}

// Walks the entities a list names, in list order, skipping names without entity and entities not for DDL.
template <class Visit>
void ForEachListedEntity(const TERDocument& document, const TStringList& ssEntityList, Visit visit)
{
    // Rows follow the order of the list, and a name listed twice is visited twice; names are found
    // through SearchEntity.
    for (const auto& name : ssEntityList) {
        TEREntity* entity = document.SearchEntity(name);
        if (!entity || entity->NoDDL) continue;
        std::string schema, table;
        // The schema and table parts are quoted once here, so each visitor receives ready fields.
        SplitSchemaName(entity->PName(), schema, table);
        visit(*entity, QuoteCsvField(schema), QuoteCsvField(table));
    }
}

} // namespace

// Text without a quote, comma, CR or LF comes back unchanged, blanks included; otherwise it is
// wrapped in quotes with inner quotes doubled, so a"b gives "a""b".
std::string QuoteCsvField(std::string_view text)
{
    if (text.find_first_of("\",\r\n") == std::string_view::npos) return std::string(text);
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

// Splits at the first dot only: "dbo.T" gives "dbo" and "T", "a.b.c" gives "a" and "b.c", and a
// name without a dot has an empty schema.
void SplitSchemaName(std::string_view sName, std::string& sSchema, std::string& sTable)
{
    const size_t dot = sName.find('.');
    sSchema = dot == std::string_view::npos ? std::string() : std::string(sName.substr(0, dot));
    sTable = std::string(dot == std::string_view::npos ? sName : sName.substr(dot + 1));
}

void TERDocument::OutputEntityListCSV(const TStringList& ssEntityList, const std::string& sFileName,
                                      const TEncoding* encoding) const
{
    // One row per listed DDL entity; the catalog column repeats the project name, and views are
    // marked VIEW rather than BASE TABLE.
    TCsvLines csv("TABLE_CATALOG,TABLE_SCHEMA,TABLE_NAME,LOGICAL_NAME,TABLE_TYPE,DESCRIPTION,TAG");
    const std::string catalog = QuoteCsvField(ProjectName);
    ForEachListedEntity(*this, ssEntityList,
                        [&](const TEREntity& e, const std::string& schema, const std::string& table) {
                            csv.Row({catalog, schema, table, QuoteCsvField(e.LName()),
                                     e.Is<TERView>() ? "VIEW" : "BASE TABLE", QuoteCsvField(e.Comment),
                                     QuoteCsvField(e.Tag)});
                        });
    csv.Save(sFileName, encoding);
}

void TERDocument::OutputEntityAttributeCSV(const TStringList& ssEntityList, const std::string& sFileName,
                                           const TEncoding* encoding, bool bOutputCommonColumn) const
{
    TCsvLines csv("TABLE_CATALOG,TABLE_SCHEMA,TABLE_NAME,COLUMN_NAME,LOGICAL_NAME,ORDINAL_POSITION,COLUMN_DEFAULT,"
                  "IS_NULLABLE,DATA_TYPE,KEY_POSITION,DESCRIPTION");
    const std::string catalog = QuoteCsvField(ProjectName);
    // ORDINAL_POSITION counts from 1 along whichever list is chosen. With common columns that list
    // is the DDL list: enabled own attributes, then common ones. Without them it is every own
    // attribute, disabled ones included.
    ForEachListedEntity(*this, ssEntityList, [&](TEREntity& e, const std::string& schema, const std::string& table) {
        auto row = [&](const TERAttribute& a, int position) {
            // KEY_POSITION is KeyIdx plus one, so key 0 shows as 1; a negative KeyIdx leaves the
            // field empty, and IS_NULLABLE is the opposite of NotNull.
            csv.Row({catalog, schema, table, QuoteCsvField(a.PName), QuoteCsvField(a.LName), std::to_string(position),
                     QuoteCsvField(a.DefaultValue), a.NotNull ? "NO" : "YES", QuoteCsvField(a.DataType),
                     a.KeyIdx < 0 ? std::string() : std::to_string(a.KeyIdx + 1), QuoteCsvField(a.Comment)});
        };
        int position = 0;
        if (bOutputCommonColumn)
            for (const TERAttribute* a : e.DDLAttributeList()) row(*a, ++position);
        else
            for (const auto& a : e.Attributes()) row(*a, ++position);
    });
    csv.Save(sFileName, encoding);
}

void TERDocument::OutputEntityIndexCSV(const TStringList& ssEntityList, const std::string& sFileName,
                                       const TEncoding* encoding) const
{
    TCsvLines csv("TABLE_CATALOG,TABLE_SCHEMA,TABLE_NAME,INDEX_NAME,COLUMNS,IS_PRIMARY_KEY,UNIQUE,CREATE_OPTION");
    const std::string catalog = QuoteCsvField(ProjectName);
    ForEachListedEntity(*this, ssEntityList,
                        [&](const TEREntity& e, const std::string& schema, const std::string& table) {
                            // One row per index. COLUMNS carries the index's whole comma text as a
                            // single quoted field, and IS_PRIMARY_KEY is always written empty.
                            for (int i = 0; i < e.IndexCount(); ++i) {
                                const TERIndex& index = *e.GetIndex(i);
                                csv.Row({catalog, schema, table, QuoteCsvField(index.Name),
                                         QuoteCsvField(index.Attributes), "", UniqueText(index._Type),
                                         QuoteCsvField(index.Option)});
                            }
                        });
    csv.Save(sFileName, encoding);
}

void TERDocument::OutputEntityRelationCSV(const TStringList& ssEntityList, const std::string& sFileName,
                                          const TEncoding* encoding) const
{
    TCsvLines csv("CONSTRAINT_CATALOG,CONSTRAINT_SCHEMA,CONSTRAINT_NAME,TABLE_SCHEMA,TABLE_NAME,COLUMNS,CARDINARITY,"
                  "REFERENCED_TABLE_SCHEMA,REFERENCED_TABLE_NAME,REFERENCED_COLUMNS,REFERENCED_CARDINARITY,CAPTION,"
                  "UPDATE_RULE,DELETE_RULE");
    const std::string catalog = QuoteCsvField(ProjectName);
    // Relationships come from every document object. One is written when either end is in the
    // list, so a link to an unlisted entity still appears.
    for (const auto& obj : Objects()) {
        const auto* r = obj ? obj->As<TERRelation>() : nullptr;
        if (!r || (!ListHolds(ssEntityList, r->EntityPName1()) && !ListHolds(ssEntityList, r->EntityPName2())))
            continue;
        std::string nameSchema, name, childSchema, child, parentSchema, parent;
        SplitSchemaName(r->PName, nameSchema, name);
        // Entity2 fills the TABLE columns as the referring side; Entity1 fills the REFERENCED
        // columns.
        SplitSchemaName(r->EntityPName2(), childSchema, child);
        SplitSchemaName(r->EntityPName1(), parentSchema, parent);
        csv.Row({catalog, QuoteCsvField(nameSchema), QuoteCsvField(name), QuoteCsvField(childSchema),
                 QuoteCsvField(child), QuoteCsvField(r->Attributes2),
                 QuoteCsvField(CardinalityText(r->RelationType2, r->Cardinarity2)), QuoteCsvField(parentSchema),
                 QuoteCsvField(parent), QuoteCsvField(r->Attributes1),
                 QuoteCsvField(CardinalityText(r->RelationType1, r->Cardinarity1)), QuoteCsvField(r->RelationCaption),
                 QuoteCsvField(r->FkOnUpdateOption), QuoteCsvField(r->FkOnDeleteOption)});
    }
    csv.Save(sFileName, encoding);
}

// The entity list is not used: every domain in DomainList gets a row, with an empty schema.
void TERDocument::OutputEntityDomainCSV(const TStringList&, const std::string& sFileName,
                                        const TEncoding* encoding) const
{
    TCsvLines csv("DOMAIN_CATALOG,DOMAIN_SCHEMA,DOMAIN_NAME,COLUMN_NAME,DATA_TYPE,DESCRIPTION");
    const std::string catalog = QuoteCsvField(ProjectName);
    for (const auto& entry : DomainList()) {
        const TERDomain& d = *entry.Domain;
        csv.Row({catalog, "", QuoteCsvField(d.Name), QuoteCsvField(d.ColumnName), QuoteCsvField(d.DataType),
                 QuoteCsvField(d.Comment)});
    }
    csv.Save(sFileName, encoding);
}

} // namespace kdn2
