// InterBase/Firebird: recognition, the RDB$ catalogue read with every name bound, and the rule that a catalogue read
// commits a transaction it opened.
#include "dialects/uDBVendorOp_IB_FB.h"
#include "dialects/uDBVendorOp_IB_FBJapanese.h"
#include "platform/uGccRestrict.h"

#include <algorithm>
#include <cstring>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/uConvert.h"
#include "base/uIconv.h"
#include "base/uLog.h"
#include "batch/uKdExBatchExecute.h"
#include "connection/uKdExConnection.h"
#include "connection/uKdExParams.h"
#include "connection/uProviderUniDAC.h"
#include "base/uTextUtils.h"
#include "dbaccess/uDbAccess.h"
#include "dbaccess/firebird/uFirebirdBackend.h"
#include "dialects/uDialectSupport.h"
#include "sqltext/uSqlSupport.h"
#include "util/uFieldText.h"

namespace kdn2 {

namespace {

// Reads a field as text and strips trailing blanks and NUL characters, so that fixed-width
// catalogue names compare and print without their padding.
std::string FbFieldText(TDataSet& ds, const char* name)
{
    // The explicit length of 2 keeps the NUL in the set of characters to strip; a plain literal
    // would stop at the embedded NUL and strip blanks only.
    return std::string(TrimRightChars(ds.FieldByName(name).AsString(), std::string_view(" \0", 2)));
}

// Commits what a catalogue read left open when no transaction was open before it; the user's own transaction is
// never touched.
class TTransactionRule {
public:
    // Records whether a transaction was open before the read. Every use builds the rule on the
    // same line as its Run call, so this check comes before the read can open anything.
    explicit TTransactionRule(TKdExConnection& connection)
        : m_Connection(connection), m_bWasOpen(connection.InTransaction())
    {
    }
    // Commits at the connection level first, then on the underlying database connection of each
    // UniDAC provider, main and meta. A provider of another kind is skipped, and so is one that is
    // null or not connected.
    void End()
    {
        // A transaction that was already open is left to its owner, and so are the provider
        // connections: nothing is committed here.
        if (m_bWasOpen) return;
        if (m_Connection.InTransaction()) m_Connection.CommitTrans();
        for (TKdConnectionProvider* provider :
             {m_Connection.ConnectionProvider(), m_Connection.ConnectionProviderMeta()}) {
            // A dynamic_cast of a null pointer gives null, so an absent meta provider falls into
            // the same skip as a provider of another kind.
            auto* uni = dynamic_cast<TKdUniDACConnectionProvider*>(provider);
            if (!uni || !uni->UniConnection() || !uni->UniConnection()->Connected()) continue;
            TDbConnection& db = uni->UniConnection()->Db();
            // The underlying connection can hold a transaction that the connection-level check
            // does not report, so each one is asked on its own.
            if (db.InTransaction()) db.Commit();
        }
    }
    // Runs read, then the rule, also when the read raises (its error is the one reported).
    template <class F>
    auto Run(F read)
    {
        // End sits inside the try, so a commit that fails after a good read also reaches the
        // handler. The handler tries the rule once more and then raises that commit's error.
        try {
            // The read must return a value because it is stored in an auto variable. Callers that
            // only fill a list return 0 for this reason.
            auto result = read();
            End();
            return result;
        } catch (...) {
            try {
                End();
            } catch (const std::exception& e) {
                // A cleanup path: the read's own error is the one to raise, so a commit failing after it (a lost
                // connection, most likely the same cause) is only logged.
                m_Connection.Log().WriteWarn(std::string("Commit after a failed catalogue read: ") + e.what());
            }
            // This rethrows the exception that is being handled: the read's error, or the commit
            // error from the success path.
            throw;
        }
    }

private:
    // The connection is held by reference, so the rule must not outlive it. Every use here is a
    // temporary in a single statement.
    TKdExConnection& m_Connection;
    // This is true when the user's transaction was already open. End then does nothing at all.
    bool m_bWasOpen;
};

// A catalogue name from a full name as the user or the program wrote it: the object part, quotes removed and
// doubled quotes undone. A name written without quotes means what Firebird stores for it, upper-cased; only when
// no object has that name is it taken as written (a catalogue name handed on without its quotes, "My View").
struct TCatalogName {
    // The object part of the full name, as SepalateFullObjectName returns it. The schema part is
    // dropped.
    std::string Name;
    // This is set when the full name, after its trailing blanks, ends in a double quote. The name
    // is then compared exactly as written.
    bool Quoted = false;
    // The condition on column the name needs; objects (RDB$RELATIONS or RDB$PROCEDURES) and its name column say
    // where an upper-cased name is looked for.
    std::string Condition(const std::string& column, const std::string& param, const char* objects = "RDB$RELATIONS",
                          const char* nameColumn = "RDB$RELATION_NAME") const
    {
        // A quoted name is compared exactly. For example, "Order Lines" matches only a stored
        // Order Lines.
        if (Quoted) return fmt::format("{} = :{}", column, param);
        // The subquery finds the upper-cased name if such an object exists, and COALESCE falls
        // back to the name as written otherwise. For example, orders becomes ORDERS when ORDERS
        // exists, while My View stays My View when no MY VIEW exists. The same parameter appears
        // twice but is bound once.
        return fmt::format("{0} = COALESCE((select O.{2} from {1} O where O.{2} = UPPER(:{3})), :{3})", column, objects,
                           nameColumn, param);
    }
};

// Quotes are judged on the whole full name. A schema-qualified name whose object is quoted
// therefore counts as quoted, and one ending in an unquoted object does not.
TCatalogName CatalogName(TKdExConnection& connection, const std::string& sFullName)
{
    std::string schema, object;
    connection.SepalateFullObjectName(sFullName, schema, object);
    std::string trimmed = sFullName;
    while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\t')) trimmed.pop_back();
    return {object, !trimmed.empty() && trimmed.back() == '"'};
}

// Runs a catalogue query with one bound name.
std::unique_ptr<TDataSet> QueryByName(TKdExConnection& connection, const std::string& sql, const std::string& param,
                                      const std::string& value)
{
    // The name is bound as a wide-string input whose size is the byte length of the value. No name
    // is ever spliced into the SQL text.
    TKdExParameters params;
    params.AddParam(param, ftWideString, static_cast<int32_t>(value.size()), value, pdInput);
    // The query runs through the connection's metadata result-set path. Each caller wraps it in
    // TTransactionRule so that any transaction this opens gets committed.
    return connection.CreateResultSet_Meta(sql, &params);
}

// The value of a default as its source text holds it: "DEFAULT 'x'" gives 'x'.
std::string DefaultText(const std::string& sSource)
{
    // Source text that does not start with DEFAULT is returned trimmed but otherwise unchanged,
    // and an empty source gives an empty string.
    std::string text = sSource;
    // TTextPos is 1-based, so a start past TextLength means the text holds nothing but blanks and
    // comments.
    const TTextPos start = SkipBlanksAndComments(text, 1);
    // Cutting at start - 1 + 7 drops the seven letters of DEFAULT. For example, "  DEFAULT 'x'"
    // has start 3, so the cut at 9 leaves " 'x'", which trims to 'x'.
    if (start <= TextLength(text) && SameText(GetSqlToken(text, start, false, false), "DEFAULT"))
        text = text.substr(static_cast<size_t>(start - 1) + 7);
    return std::string(Trim(text));
}

// The condition of a CHECK constraint's trigger source: "check (qty > 0)" gives qty > 0.
std::string CheckCondition(const std::string& sSource)
{
    // The CHECK keyword is removed first, then one pair of brackets that encloses the whole rest.
    // For example, "check ((a > 0))" gives (a > 0).
    std::string text(Trim(sSource));
    const TTextPos start = SkipBlanksAndComments(text, 1);
    // The number 5 is the length of CHECK, counted from the keyword's 1-based start.
    if (start <= TextLength(text) && SameText(GetSqlToken(text, start, false, false), "CHECK"))
        text = Trim(text.substr(static_cast<size_t>(start - 1) + 5));
    // The outer brackets are removed only when the bracket at the front is matched at the end of
    // the text. For example, "(a > 0) or (b > 0)" is kept whole, because its first bracket closes
    // early.
    if (text.size() >= 2 && text.front() == '(' &&
        FindClosingBracket(text, 1, false, true, false, false) == TextLength(text) + 1)
        text = Trim(text.substr(1, text.size() - 2));
    return text;
}

// The CHECK of each domain a column of the table is declared with, named by the domain, once however many columns
// share it: the server holds it on the domain, not among the table's constraints, yet tests it on every write to
// such a column. A view tests none of them itself.
void AddDomainChecks(TKdExConnection& connection, const TCatalogName& table, TConstraintList& list)
{
    // The query reads only domains that carry a validation, on columns of a relation with no view
    // BLR, which means real tables. Rows come in column order, so the first column using a domain
    // decides where it is listed.
    auto ds = QueryByName(connection,
                          "select F.RDB$FIELD_NAME, F.RDB$VALIDATION_SOURCE, RF.RDB$RELATION_NAME from "
                          "RDB$RELATION_FIELDS RF inner join RDB$FIELDS F on F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE "
                          "inner join RDB$RELATIONS R on R.RDB$RELATION_NAME = RF.RDB$RELATION_NAME where "
                          "F.RDB$VALIDATION_SOURCE is not null and R.RDB$VIEW_BLR is null and " +
                              table.Condition("RF.RDB$RELATION_NAME", "TABLE_NAME") + " order by RF.RDB$FIELD_POSITION",
                          "TABLE_NAME", table.Name);
    // The set is keyed by domain name. Three columns declared with one domain therefore add a
    // single CHECK entry.
    std::set<std::string> seen;
    for (; !ds->Eof(); ds->Next()) {
        const std::string domain = FbFieldText(*ds, "RDB$FIELD_NAME");
        if (!seen.insert(domain).second) continue;
        // The constraint is named after the domain and given the relation name as stored. Its
        // contents are the bare condition, just as for a table's own CHECK.
        list.AddConstraintInfo(domain, "CHECK", "", FbFieldText(*ds, "RDB$RELATION_NAME"),
                               CheckCondition(FbFieldText(*ds, "RDB$VALIDATION_SOURCE")));
    }
}

// True when a catalogue name is the one a name of the user's means.
bool SameCatalogName(const std::string& sStored, const TCatalogName& name)
{
    // A quoted name must match the stored name exactly. An unquoted one also matches the stored
    // upper-case form. For example, stored ORDERS matches orders but not "orders".
    return sStored == name.Name || (!name.Quoted && sStored == UpperCase(name.Name));
}

// Builds a dictionary from each row's key column to its COMMENTS text, with both values trimmed by
// FbFieldText.
std::unique_ptr<TCommentDictionary> Comments(TDataSet& ds, const char* key)
{
    auto comments = std::make_unique<TCommentDictionary>();
    // The dataset is read to its end, so the caller must not expect its cursor to stay where it
    // was.
    for (; !ds.Eof(); ds.Next()) comments->Put(FbFieldText(ds, key), FbFieldText(ds, "COMMENTS"));
    return comments;
}

} // namespace

// Refines a column's holds, first set by the generic reader, with what the catalogue declares. The
// type text and the character set are always written. Kind and limits change only in the branch
// the type falls into.
void ReadFbColumnType(TColumnHolds& h, const TFbColumnType& c)
{
    const TIbFieldType t = IbFieldType(c.FieldType, c.SubType, c.Precision, c.Scale, c.CharLength);
    // Codes 14 and 37 are what IbFieldType turns into CHAR and VARCHAR, the only types that get a
    // declared length and a character set here.
    const bool text = c.FieldType == 14 || c.FieldType == 37;
    // Text declared in OCTETS holds raw bytes, so it is treated as binary with its declared size
    // in bytes.
    const bool octets = text && c.Charset == "OCTETS";
    h.Type = t.TypeText;
    if (text && !c.Charset.empty()) h.Type += " CHARACTER SET " + c.Charset;
    // These are the numbers in the type text's brackets, so a scaled type is handled only when
    // both precision and scale were present.
    const std::vector<int> args = TypeArguments(t.TypeText);
    const bool scaled = t.TypeText.starts_with("NUMERIC(") || t.TypeText.starts_with("DECIMAL(");
    // OCTETS wins over the kind the generic reader chose. It is tested before the branch that
    // keeps Binary and Integer kinds.
    if (octets) {
        h.Kind = THoldKind::Binary;
        h.Bytes = t.Size;
    } else if (h.Kind == THoldKind::Binary || h.Kind == THoldKind::Integer) {
        // A binary blob, and an integer column (NUMERIC(p,0) among them), keep what their parameter type says.
    } else if (scaled && args.size() == 2) {
        // A value beyond the precision Firebird stores as it is, up to what the column's integer holds.
        h.Scale = args[1];
        // The storage width follows the field type: code 7 gives 2 bytes, 8 gives 4, and anything
        // else gives 8. For example, DECIMAL(5,2) stored as code 8 gets scale 2 and the range of a
        // 4-byte integer.
        SetIntegerRange(h, c.FieldType == 7 ? 2 : c.FieldType == 8 ? 4 : 8, false);
        h.Kind = THoldKind::Decimal;
    } else if ((text && args.size() == 1) || (c.FieldType == 261 && c.SubType == 1)) {
        // A text blob, of any length, carries a character set as a CHAR or VARCHAR does.
        h.Kind = THoldKind::Text;
        // A text blob has no declared length, so only CHAR and VARCHAR set one.
        if (text) h.Length = args[0];
        // Only CHAR (code 14) is padded. VARCHAR and text blobs keep the length they were written
        // with.
        h.Padded = c.FieldType == 14;
        // A set iconv does not know is left to the server, which refuses what it cannot transliterate.
        if (const std::string iconv = FirebirdCharsetIconvName(c.Charset);
            !iconv.empty() && platform::IconvKnows(iconv))
            h.Encoding = MakeFirebirdEncoding(c.Charset, iconv);
    } else if (t.TypeText == "TIME" || t.TypeText == "TIMESTAMP") {
        // Without a time zone: Firebird reads a time's wall clock and drops its offset.
        h.Kind = THoldKind::Temporal;
        // Four fractional digits of seconds are kept.
        h.Fraction = 4;
        h.NoOffset = true;
        h.FirstYear = 1;
        h.LastYear = 9999;
        // Firebird's times of day end at 23:59:59.9999.
        h.EndOfDay = false;
    } else if (t.TypeText == "DATE") {
        h.Kind = THoldKind::Date;
        // Firebird's dates run from year 1 to 9999; its own refusal of one beyond names no column.
        h.FirstYear = 1;
        h.LastYear = 9999;
    } else if (t.TypeText == "FLOAT") {
        // FLOAT is given the Float kind here. DOUBLE PRECISION keeps the kind it already had, but
        // gets the finite-only rule below.
        h.Kind = THoldKind::Float;
    }
    // Firebird reads no NaN or infinity from text ('NaN' is a conversion error), and such a value stored breaks
    // every sum and comparison of the column.
    h.FiniteOnly = t.TypeText == "FLOAT" || t.TypeText == "DOUBLE PRECISION";
}

// Maps a catalogue field type code and sub-type to SQL type text, with a size and a scale. Callers
// pass the scale already negated by their query, so it comes in as a positive digit count.
TIbFieldType IbFieldType(int nFieldType, int nSubType, const std::string& sPrecision, const std::string& sScale,
                         const std::string& sCharLength)
{
    // An empty or null precision, scale or length counts as 0 rather than failing.
    auto number = [](const std::string& s) { return s.empty() ? 0 : std::atoi(s.c_str()); };
    // Types 7, 8 and 16 carry NUMERIC (sub-type 1) and DECIMAL (sub-type 2) with their precision and scale.
    auto scaled = [&](const char* plain) -> TIbFieldType {
        // A type-16 NUMERIC with precision 0 is reported as plain BIGINT. For example, code 8,
        // sub-type 2, precision "9" and scale "2" gives DECIMAL(9,2) with size 9 and scale 2.
        if (nSubType == 1 && nFieldType == 16 && number(sPrecision) == 0) return {"BIGINT", 0, 0};
        if (nSubType == 1 || nSubType == 2)
            return {fmt::format("{}({},{})", nSubType == 1 ? "NUMERIC" : "DECIMAL", sPrecision, sScale),
                    number(sPrecision), number(sScale)};
        // Any other sub-type gives the plain integer name with size and scale left at their
        // defaults.
        return {plain};
    };
    switch (nFieldType) {
    case 7: return scaled("SMALLINT");
    case 8: return scaled("INTEGER");
    case 9: return {"BIGINT"};
    case 10: return {"FLOAT"};
    case 11: return {"???"};
    case 12: return {"DATE"};
    case 13: return {"TIME"};
    // The size of CHAR and VARCHAR is their character length, and the same number goes into the
    // type text. For example, length "10" gives CHAR(10) with size 10.
    case 14: return {"CHAR(" + sCharLength + ")", number(sCharLength)};
    case 15: return {"TEXT2"};
    case 16: return scaled("BIGINT");
    case 18: return {"DOMAIN_NAME"};
    case 19: return {"DOMAIN_NAME2"};
    case 20: return {"NOT_NULLABLE"};
    case 21: return {"COLUMN_NAME"};
    case 22: return {"COLUMN_NAME2"};
    case 23: return {"BOOLEAN"};
    case 27: return {"DOUBLE PRECISION"};
    case 35: return {"TIMESTAMP"};
    case 37: return {"VARCHAR(" + sCharLength + ")", number(sCharLength)};
    case 38: return {"VARCHAR2(" + sCharLength + ")", number(sCharLength)};
    case 40: return {"CSTRING"};
    case 41: return {"CSTRING2"};
    case 45: return {"BLOB_ID"};
    // Sub-types 0 and 1 are named BINARY and TEXT. Any other sub-type is shown by its number.
    case 261:
        if (nSubType == 0) return {"BLOB SUB_TYPE BINARY"};
        if (nSubType == 1) return {"BLOB SUB_TYPE TEXT"};
        return {"BLOB SUB_TYPE " + std::to_string(nSubType)};
    // A code not listed above gives "(unknown)" rather than an error, so a new server type still
    // produces a column entry.
    default: return {"(unknown)"};
    }
}

// Starts from the generic holds and refines each one from the catalogue's declared type. It then
// passes each text encoding through the attachment's table when FbJapaneseSet recognizes the
// attachment set.
std::vector<TColumnHolds> TDBVendorOp_IB_FB::ColumnHolds(TKdExConnection& connection, const std::string& sFullTableName,
                                                         const TKdExBatchParams& inserter)
{
    std::vector<TColumnHolds> holds = TDBVendorOp::ColumnHolds(connection, sFullTableName, inserter);
    const TCatalogName table = CatalogName(connection, sFullTableName);
    // Each column's type as the catalogue declares it, with the integer a scaled decimal is stored in and the
    // character set of a text.
    const std::vector<std::pair<std::string, TFbColumnType>> types = TTransactionRule(connection).Run([&] {
        // The scale is negated in SQL, so IbFieldType receives a positive count. The left join on
        // character sets leaves the set empty for columns that have none.
        auto ds =
            QueryByName(connection,
                        "select RF.RDB$FIELD_NAME, F.RDB$FIELD_TYPE, F.RDB$FIELD_SUB_TYPE, F.RDB$FIELD_PRECISION, "
                        "F.RDB$FIELD_SCALE * -1 as RDB$FIELD_SCALE, F.RDB$CHARACTER_LENGTH, "
                        "CS.RDB$CHARACTER_SET_NAME from RDB$RELATION_FIELDS RF inner join RDB$FIELDS F on "
                        "F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE left join RDB$CHARACTER_SETS CS on "
                        "CS.RDB$CHARACTER_SET_ID = F.RDB$CHARACTER_SET_ID where " +
                            table.Condition("RF.RDB$RELATION_NAME", "TABLE_NAME"),
                        "TABLE_NAME", table.Name);
        std::vector<std::pair<std::string, TFbColumnType>> read;
        for (; !ds->Eof(); ds->Next()) {
            // A null sub-type is read as 0, the same as a binary blob's sub-type.
            const TField& subType = ds->FieldByName("RDB$FIELD_SUB_TYPE");
            read.emplace_back(FbFieldText(*ds, "RDB$FIELD_NAME"),
                              TFbColumnType{static_cast<int>(ds->FieldByName("RDB$FIELD_TYPE").AsLargeInt()),
                                            subType.IsNull() ? 0 : static_cast<int>(subType.AsLargeInt()),
                                            FbFieldText(*ds, "RDB$FIELD_PRECISION"),
                                            FbFieldText(*ds, "RDB$FIELD_SCALE"),
                                            FbFieldText(*ds, "RDB$CHARACTER_LENGTH"),
                                            FbFieldText(*ds, "RDB$CHARACTER_SET_NAME")});
        }
        return read;
    });
    // Names are matched case-insensitively. A holds entry with no catalogue row keeps exactly what
    // the generic reader gave it.
    for (TColumnHolds& h : holds)
        for (const auto& [name, type] : types)
            if (SameText(name, h.Name)) ReadFbColumnType(h, type);
    // The attachment set is read in a separate transaction rule, after the column read has already
    // been committed.
    if (const std::optional<TScriptServerSet> set = FbJapaneseSet(FbAttachmentSet(connection))) {
        const std::shared_ptr<const TEncoding> attachment = FbJapaneseTable(set->Name);
        for (TColumnHolds& h : holds)
            if (h.Encoding) h.Encoding = FbThroughAttachment(h.Encoding, attachment);
    }
    return holds;
}

// Accepts an internal connection of the InterBase provider type, or else any connection whose
// RDBMS name, upper-cased, contains INTERBASE, INTRBASE or FIREBIRD. Acceptance is logged.
bool TDBVendorOp_IB_FB::ValidateDriver(TKdExConnection& connection)
{
    bool accepted = connection.IsInternalConnection() && connection.InternalDBProviderType() == iptInterbase;
    if (!accepted) {
        const std::string name = UpperCase(GetRDBMSName(connection));
        accepted = name.find("INTERBASE") != std::string::npos || name.find("INTRBASE") != std::string::npos ||
                   name.find("FIREBIRD") != std::string::npos;
    }
    if (accepted) connection.Log().Write("DB : Interbase / Firebird", llInfo);
    return accepted;
}

// Only dbfSetComment is reported as supported. Every other function id is declined.
bool TDBVendorOp_IB_FB::IsSupport(TKdExConnection&, TDBOpFunctionId functionId) { return functionId == dbfSetComment; }

// No schemas are listed, so callers see a single unnamed namespace.
TStringList TDBVendorOp_IB_FB::CreateSchemaList(TKdExConnection&) { return {}; }

// The generic table listing is reused unchanged. The wrapper only commits whatever the listing's
// catalogue reads leave open.
std::unique_ptr<TTableList> TDBVendorOp_IB_FB::CreateTableList(TKdExConnection& connection, const std::string& sSchema,
                                                               bool bEnumSysTable, bool bEnumView)
{
    return TTransactionRule(connection).Run([&] {
        return TDBVendorOp::CreateTableList(connection, sSchema, bEnumSysTable, bEnumView);
    });
}

// Gives an empty schema and the name as the catalogue stores it, or nullopt when no relation
// matches. For example, orders resolves to ORDERS when only ORDERS exists.
std::optional<std::pair<std::string, std::string>> TDBVendorOp_IB_FB::ResolveTableName(TKdExConnection& connection,
                                                                                       const std::string& sTypedName)
{
    const TCatalogName name = CatalogName(connection, sTypedName);
    return TTransactionRule(connection).Run([&]() -> std::optional<std::pair<std::string, std::string>> {
        auto ds = QueryByName(connection,
                              "select RDB$RELATION_NAME as TABLE_NAME from RDB$RELATIONS where " +
                                  name.Condition("RDB$RELATION_NAME", "TABLE_NAME"),
                              "TABLE_NAME", name.Name);
        if (ds->Eof()) return std::nullopt;
        // The first matching row is taken. Under Condition, a quoted name and an unquoted name
        // each resolve to one stored name.
        return std::make_pair(std::string(), FbFieldText(*ds, "TABLE_NAME"));
    });
}

std::unique_ptr<TProcList> TDBVendorOp_IB_FB::CreateProcedureList(TKdExConnection& connection,
                                                                  const std::string& sSchema)
{
    // The generic procedure listing is reused, run under the transaction rule.
    return TTransactionRule(connection).Run([&] { return TDBVendorOp::CreateProcedureList(connection, sSchema); });
}

// Lists a table's columns with type, array bounds, nullability, default, computed expression,
// domain and identity rule. The primary key is added afterwards by a separate read.
std::unique_ptr<TColumnList> TDBVendorOp_IB_FB::CreateTableColumnDetailList(TKdExConnection& connection,
                                                                            const std::string& sFullTableName)
{
    const TCatalogName table = CatalogName(connection, sFullTableName);
    auto columns = TTransactionRule(connection).Run([&] {
        auto list = std::make_unique<TColumnList>();
        // The lambda builds the same query each time. Only the last two selected columns change
        // from one attempt to the next.
        auto query = [&](const char* dimensions) {
            return QueryByName(
                connection,
                fmt::format("select RF.RDB$FIELD_NAME, F.RDB$FIELD_NAME as INTERNAL_FIELD_NAME, F.RDB$FIELD_TYPE, "
                            "F.RDB$FIELD_SUB_TYPE, F.RDB$CHARACTER_LENGTH, F.RDB$FIELD_SCALE * -1 as RDB$FIELD_SCALE, "
                            "RF.RDB$DEFAULT_VALUE, RF.RDB$NULL_FLAG, F.RDB$FIELD_PRECISION, "
                            "RF.RDB$DEFAULT_SOURCE as COLUMN_DEFAULT, F.RDB$DEFAULT_SOURCE as DOMAIN_DEFAULT, "
                            "F.RDB$NULL_FLAG as DOMAIN_NULL_FLAG, F.RDB$COMPUTED_SOURCE, {} "
                            "from RDB$RELATION_FIELDS RF inner join RDB$FIELDS F "
                            "on F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE where {} order by RF.RDB$FIELD_POSITION",
                            dimensions, table.Condition("RF.RDB$RELATION_NAME", "TABLE_NAME")),
                "TABLE_NAME", table.Name);
        };
        // Servers before identity columns (Firebird 3) and InterBase before array dimensions were recorded answer
        // column unknown: the same columns without them.
        std::unique_ptr<TDataSet> ds;
        // The column sets are tried in this order. A later one replaces a missing catalogue column
        // with NULL, so the code below always finds both names.
        const char* const columnSets[] = {"RF.RDB$IDENTITY_TYPE, F.RDB$DIMENSIONS",
                                          "NULL as RDB$IDENTITY_TYPE, F.RDB$DIMENSIONS",
                                          "NULL as RDB$IDENTITY_TYPE, NULL as RDB$DIMENSIONS"};
        for (const char* columnSet : columnSets) {
            try {
                ds = query(columnSet);
                break;
            } catch (const EDbError& e) {
                // Only a missing-object error moves on to the next set. Any other error, or a
                // failure of the last set, is raised, so ds is set whenever the loop ends without
                // throwing.
                if (e.Kind() != TDbErrorKind::MissingObject || columnSet == columnSets[2]) throw;
            }
        }
        for (; !ds->Eof(); ds->Next()) {
            const TIbFieldType t =
                IbFieldType(static_cast<int>(ds->FieldByName("RDB$FIELD_TYPE").AsLargeInt()),
                            ds->FieldByName("RDB$FIELD_SUB_TYPE").IsNull()
                                ? 0
                                : static_cast<int>(ds->FieldByName("RDB$FIELD_SUB_TYPE").AsLargeInt()),
                            FbFieldText(*ds, "RDB$FIELD_PRECISION"), FbFieldText(*ds, "RDB$FIELD_SCALE"),
                            FbFieldText(*ds, "RDB$CHARACTER_LENGTH"));
            std::string type = t.TypeText;
            if (!ds->FieldByName("RDB$DIMENSIONS").IsNull()) {
                // Bounds are stored against the internal field name, which is the column's domain,
                // not the column name.
                auto bounds = QueryByName(connection,
                                          "select * from RDB$FIELD_DIMENSIONS where RDB$FIELD_NAME = :FIELD_NAME "
                                          "order by RDB$DIMENSION",
                                          "FIELD_NAME", FbFieldText(*ds, "INTERNAL_FIELD_NAME"));
                std::string parts;
                for (; !bounds->Eof(); bounds->Next()) {
                    if (!parts.empty()) parts += ",";
                    const TField& lower = bounds->FieldByName("RDB$LOWER_BOUND");
                    // A lower bound of 1 is left out. For example, dimensions 1..10 and 0..5 give
                    // [10,0:5].
                    if (!lower.IsNull() && lower.AsString() != "1") parts += lower.AsString() + ":";
                    parts += bounds->FieldByName("RDB$UPPER_BOUND").AsString();
                }
                if (!parts.empty()) type += "[" + parts + "]";
            }
            // A column without a default or NOT NULL of its own has its domain's.
            auto text = [&](const char* name) {
                const TField* field = ds->FindField(name);
                return field && !field->IsNull()
                           ? std::string(TrimRightChars(field->AsString(), std::string_view(" \0", 2)))
                           : std::string();
            };
            // The column is NOT NULL when either the column or its domain carries flag 1.
            const bool notNull = text("RDB$NULL_FLAG") == "1" || text("DOMAIN_NULL_FLAG") == "1";
            const std::string columnDefault = text("COLUMN_DEFAULT");
            // The column's own default source is preferred. DefaultText then strips the DEFAULT
            // keyword from whichever source is used.
            const std::string def = DefaultText(columnDefault.empty() ? text("DOMAIN_DEFAULT") : columnDefault);
            // A column COMPUTED BY an expression is marked as other databases' generated columns are.
            const std::string computed = text("RDB$COMPUTED_SOURCE");
            // A computed column is typed "<Virtual column>", and its source expression is passed
            // on beside the flag that marks it computed.
            list->AddColumnInfo(FbFieldText(*ds, "RDB$FIELD_NAME"), computed.empty() ? type : "<Virtual column>",
                                ftUnknown, FbFieldText(*ds, "RDB$CHARACTER_LENGTH"), t.Size, t.Scale, notNull, def,
                                !computed.empty(), computed, "");
            // A column declared with a type of its own gets a domain the server names RDB$<n>; any other name is the
            // user's domain.
            const std::string domain = FbFieldText(*ds, "INTERNAL_FIELD_NAME");
            // The domain is set on the entry just added. The test uses StartsText, which ignores
            // case.
            if (!domain.empty() && !StartsText("RDB$", domain)) list->GetColumnInfo(list->Count() - 1).Domain = domain;
            // An identity column: 0 GENERATED ALWAYS, 1 BY DEFAULT.
            const std::string identity = text("RDB$IDENTITY_TYPE");
            // Any other value, including the NULL selected on older servers, leaves the value rule
            // unset.
            if (identity == "0" || identity == "1")
                list->GetColumnInfo(list->Count() - 1).ValueRule =
                    identity == "0" ? "GENERATED ALWAYS AS IDENTITY" : "GENERATED BY DEFAULT AS IDENTITY";
        }
        return list;
    });
    // This runs outside the column read's rule. GetTablePrimaryKey opens and commits its own rule.
    columns->PrimaryKeys = GetTablePrimaryKey(connection, sFullTableName);
    return columns;
}

// Returns a message naming the first array column of the table in column order, or an empty string
// when the table has none. The order argument is not used.
std::string TDBVendorOp_IB_FB::FirstUnwritableValue(TKdExConnection& connection, const std::string& sFullTableName,
                                                    const std::string& /*sOrderBy*/)
{
    const TCatalogName table = CatalogName(connection, sFullTableName);
    return TTransactionRule(connection).Run([&] {
        std::unique_ptr<TDataSet> ds;
        try {
            // Only the first row is needed, because the message names a single column.
            ds = QueryByName(connection,
                             "select first 1 RF.RDB$FIELD_NAME from RDB$RELATION_FIELDS RF inner join RDB$FIELDS F on "
                             "F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE where F.RDB$DIMENSIONS is not null and " +
                                 table.Condition("RF.RDB$RELATION_NAME", "TABLE_NAME") +
                                 " order by RF.RDB$FIELD_POSITION",
                             "TABLE_NAME", table.Name);
        } catch (const EDbError& e) {
            // InterBase before array dimensions were recorded: no column is known to be an array.
            if (e.Kind() != TDbErrorKind::MissingObject) throw;
            // Returning from inside the read still commits through Run, so the failed attempt
            // leaves no open transaction behind.
            return std::string();
        }
        if (ds->Eof()) return std::string();
        return fmt::format("the array column '{}' of table {}", FbFieldText(*ds, "RDB$FIELD_NAME"), sFullTableName);
    });
}

// Lists the columns defined COMPUTED BY an expression, in declared order, with names trimmed.
TStringList TDBVendorOp_IB_FB::ComputedColumns(TKdExConnection& connection, const std::string& sFullTableName)
{
    const TCatalogName table = CatalogName(connection, sFullTableName);
    return TTransactionRule(connection).Run([&] {
        auto ds =
            QueryByName(connection,
                        "select RF.RDB$FIELD_NAME from RDB$RELATION_FIELDS RF inner join RDB$FIELDS F on "
                        "F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE where F.RDB$COMPUTED_BLR is not null and " +
                            table.Condition("RF.RDB$RELATION_NAME", "TABLE_NAME") + " order by RF.RDB$FIELD_POSITION",
                        "TABLE_NAME", table.Name);
        TStringList names;
        for (; !ds->Eof(); ds->Next()) names.push_back(FbFieldText(*ds, "RDB$FIELD_NAME"));
        return names;
    });
}

// Lists the primary key, unique, foreign key and CHECK constraints of the table, followed by the
// checks of its columns' domains.
std::unique_ptr<TConstraintList> TDBVendorOp_IB_FB::CreateConstraintList(TKdExConnection& connection,
                                                                         const std::string& sFullTableName)
{
    const TCatalogName table = CatalogName(connection, sFullTableName);
    return TTransactionRule(connection).Run([&] {
        auto list = std::make_unique<TConstraintList>();
        // The left join gives one row for each key column, while a CHECK row has a null column.
        // Its source comes from the first trigger recorded for the constraint.
        auto ds = QueryByName(
            connection,
            "select RC.RDB$CONSTRAINT_NAME, RC.RDB$CONSTRAINT_TYPE, RC.RDB$RELATION_NAME, S.RDB$FIELD_NAME, "
            "(select first 1 T.RDB$TRIGGER_SOURCE from RDB$CHECK_CONSTRAINTS CC inner join RDB$TRIGGERS T on "
            "T.RDB$TRIGGER_NAME = CC.RDB$TRIGGER_NAME where CC.RDB$CONSTRAINT_NAME = RC.RDB$CONSTRAINT_NAME and "
            "RC.RDB$CONSTRAINT_TYPE = 'CHECK') as CHECK_SOURCE from RDB$RELATION_CONSTRAINTS RC left join "
            "RDB$INDEX_SEGMENTS S on S.RDB$INDEX_NAME = RC.RDB$INDEX_NAME where RC.RDB$CONSTRAINT_TYPE in "
            "('PRIMARY KEY', 'UNIQUE', 'FOREIGN KEY', 'CHECK') and " +
                table.Condition("RC.RDB$RELATION_NAME", "TABLE_NAME") +
                " order by case RC.RDB$CONSTRAINT_TYPE when 'PRIMARY KEY' then 0 when 'UNIQUE' then 1 when "
                "'FOREIGN KEY' then 2 else 3 end, RC.RDB$CONSTRAINT_NAME, S.RDB$FIELD_POSITION",
            "TABLE_NAME", table.Name);
        TConstraintInfo* last = nullptr;
        for (; !ds->Eof(); ds->Next()) {
            const std::string name = FbFieldText(*ds, "RDB$CONSTRAINT_NAME");
            const std::string type = FbFieldText(*ds, "RDB$CONSTRAINT_TYPE");
            const std::string column = FbFieldText(*ds, "RDB$FIELD_NAME");
            // The ORDER BY keeps each constraint's rows together and in key order. For example,
            // UNIQUE U1 on A and B gives two rows that end up as A,B.
            if (last && last->ConstraintName == name) {
                last->ConstraintContents += "," + column;
                continue;
            }
            // The contents are the key column for the first row and the bare condition for a
            // CHECK.
            last =
                &list->AddConstraintInfo(name, type, "", FbFieldText(*ds, "RDB$RELATION_NAME"),
                                         type == "CHECK" ? CheckCondition(FbFieldText(*ds, "CHECK_SOURCE")) : column);
        }
        // Domain checks are added after the table's own constraints, inside the same transaction
        // rule.
        AddDomainChecks(connection, table, *list);
        return list;
    });
}

// The macros bracket this one function. The ON macro is restored right after it.
KDN2_GCC_RESTRICT_OFF
std::string TDBVendorOp_IB_FB::GetTablePrimaryKey(TKdExConnection& connection, const std::string& sFullTableName)
{
    // Returns the primary key columns comma-joined in key order, or an empty string when the table
    // has no primary key. For example, a key on ID and LINE gives ID,LINE.
    const TCatalogName table = CatalogName(connection, sFullTableName);
    return TTransactionRule(connection).Run([&] {
        auto ds =
            QueryByName(connection,
                        "select S.RDB$FIELD_NAME from RDB$RELATION_CONSTRAINTS RC inner join RDB$INDEX_SEGMENTS "
                        "S on S.RDB$INDEX_NAME = RC.RDB$INDEX_NAME where RC.RDB$CONSTRAINT_TYPE = 'PRIMARY KEY' "
                        "and " +
                            table.Condition("RC.RDB$RELATION_NAME", "TABLE_NAME") + " order by S.RDB$FIELD_POSITION",
                        "TABLE_NAME", table.Name);
        std::string keys;
        // In two steps: gcc 12 at -O2 takes a literal put before a temporary string for a copy of impossible size.
        for (; !ds->Eof(); ds->Next()) {
            if (!keys.empty()) keys += ',';
            keys += FbFieldText(*ds, "RDB$FIELD_NAME");
        }
        return keys;
    });
}
KDN2_GCC_RESTRICT_ON

std::unique_ptr<TIndexList> TDBVendorOp_IB_FB::CreateIndexList(TKdExConnection& connection,
                                                               const std::string& sFullTableName)
{
    // Two reads run under separate transaction rules. The first builds the index list, and the
    // second replaces each expression index's columns with its expression.
    const TCatalogName table = CatalogName(connection, sFullTableName);
    auto list = TTransactionRule(connection).Run([&] {
        auto indexes = std::make_unique<TIndexList>();
        // System indexes are left out. The left join keeps an index that has no segments as one
        // row with a null field name.
        auto ds = QueryByName(connection,
                              "select I.RDB$INDEX_NAME, coalesce(I.RDB$UNIQUE_FLAG, 0) as IS_UNIQUE, "
                              "coalesce(I.RDB$INDEX_TYPE, 0) as IS_DESCENDING, S.RDB$FIELD_NAME from RDB$INDICES I "
                              "left join RDB$INDEX_SEGMENTS S on S.RDB$INDEX_NAME = I.RDB$INDEX_NAME where "
                              "coalesce(I.RDB$SYSTEM_FLAG, 0) = 0 and " +
                                  table.Condition("I.RDB$RELATION_NAME", "TABLE_NAME") +
                                  " order by I.RDB$INDEX_NAME, S.RDB$FIELD_POSITION",
                              "TABLE_NAME", table.Name);
        TIndexInfo* last = nullptr;
        for (; !ds->Eof(); ds->Next()) {
            const std::string name = FbFieldText(*ds, "RDB$INDEX_NAME");
            // Rows are ordered by index name, so a new entry starts whenever the name changes.
            if (!last || last->IndexName != name)
                last = &indexes->AddIndexInfo(name, TIndexColumnList{}, false, FbFieldText(*ds, "IS_UNIQUE") == "1",
                                              false);
            // A descending index sorts every one of its columns so; an expression index has no segments.
            if (!ds->FieldByName("RDB$FIELD_NAME").IsNull())
                last->ColumnList.push_back(
                    {FbFieldText(*ds, "RDB$FIELD_NAME"),
                     FbFieldText(*ds, "IS_DESCENDING") == "1"
                         ? std::optional<TIndexColumnProperties>(TIndexColumnProperties{true, false})
                         : std::nullopt});
        }
        // The list is sorted before the expression pass, which finds entries by name and so does
        // not depend on their order.
        indexes->SortIndexList();
        return indexes;
    });
    // A failure of this second read leaves the list from the first read intact. The first read's
    // transaction has already been committed.
    try {
        TTransactionRule(connection).Run([&] {
            auto ds = QueryByName(connection,
                                  "select RDB$INDEX_NAME as INDEX_NAME, RDB$EXPRESSION_SOURCE as EXPRESSION from "
                                  "RDB$INDICES where RDB$EXPRESSION_SOURCE is not null and " +
                                      table.Condition("RDB$RELATION_NAME", "TABLE_NAME"),
                                  "TABLE_NAME", table.Name);
            for (; !ds->Eof(); ds->Next()) {
                const std::string name = FbFieldText(*ds, "INDEX_NAME");
                // The source as written, "COMPUTED BY (lower(note))" or "(lower(note))": the expression alone.
                std::string expression(Trim(FbFieldText(*ds, "EXPRESSION")));
                // COMPUTED and BY are each removed if present, in that order. For example,
                // "COMPUTED BY (lower(note))" becomes "(lower(note))", and CheckCondition then
                // gives lower(note).
                for (const char* word : {"COMPUTED", "BY"}) {
                    const TTextPos start = SkipBlanksAndComments(expression, 1);
                    if (start <= TextLength(expression) && SameText(GetSqlToken(expression, start, false, false), word))
                        expression = Trim(expression.substr(static_cast<size_t>(start - 1) + std::strlen(word)));
                }
                expression = CheckCondition(expression);
                // The whole column list of the index is replaced by a single entry that holds the
                // expression text.
                for (int i = 0; i < list->Count(); ++i)
                    if (list->GetIndexInfo(i).IndexName == name)
                        list->GetIndexInfo(i).ColumnList = TIndexColumnList{{expression, std::nullopt}};
            }
            // The value only satisfies Run, which stores the read's result in an auto variable.
            return 0;
        });
    } catch (const EDbError& e) {
        // A server without the index expression column, or a user who may not read it: the indexes stay as the driver
        // listed them.
        if (e.Kind() == TDbErrorKind::Other) throw;
        connection.Log().WriteWarn("Firebird index expressions of " + sFullTableName + " not read: " + e.what());
    }
    return list;
}

// Reads every foreign key in the database and filters on the client side by stored names. An empty
// table name leaves that side unfiltered, so two empty names list every foreign key.
std::unique_ptr<TFKList> TDBVendorOp_IB_FB::CreateFkList(TKdExConnection& connection,
                                                         const std::string& sPkFullTableName,
                                                         const std::string& sFkFullTableName)
{
    const TCatalogName pkTable = CatalogName(connection, sPkFullTableName);
    const TCatalogName fkTable = CatalogName(connection, sFkFullTableName);
    return TTransactionRule(connection).Run([&] {
        auto list = std::make_unique<TFKList>();
        // No name is bound here. The join on equal field positions pairs each foreign key column
        // with the referenced key's column at the same place.
        auto ds = connection.CreateResultSet_Meta(
            "select RC.RDB$CONSTRAINT_NAME, RC.RDB$RELATION_NAME as FK_TABLE, PK.RDB$RELATION_NAME as PK_TABLE, "
            "REF.RDB$UPDATE_RULE, REF.RDB$DELETE_RULE, FS.RDB$FIELD_NAME as FK_COLUMN, PS.RDB$FIELD_NAME as "
            "PK_COLUMN from RDB$RELATION_CONSTRAINTS RC inner join RDB$REF_CONSTRAINTS REF on "
            "REF.RDB$CONSTRAINT_NAME = RC.RDB$CONSTRAINT_NAME inner join RDB$RELATION_CONSTRAINTS PK on "
            "PK.RDB$CONSTRAINT_NAME = REF.RDB$CONST_NAME_UQ inner join RDB$INDEX_SEGMENTS FS on FS.RDB$INDEX_NAME = "
            "RC.RDB$INDEX_NAME inner join RDB$INDEX_SEGMENTS PS on PS.RDB$INDEX_NAME = PK.RDB$INDEX_NAME and "
            "PS.RDB$FIELD_POSITION = FS.RDB$FIELD_POSITION where RC.RDB$CONSTRAINT_TYPE = 'FOREIGN KEY' order by "
            "RC.RDB$CONSTRAINT_NAME, FS.RDB$FIELD_POSITION");
        TFKInfo* last = nullptr;
        for (; !ds->Eof(); ds->Next()) {
            const std::string name = FbFieldText(*ds, "RDB$CONSTRAINT_NAME");
            const std::string child = FbFieldText(*ds, "FK_TABLE");
            const std::string parent = FbFieldText(*ds, "PK_TABLE");
            // Filtering uses SameCatalogName, so an unquoted name matches its upper-case stored
            // form, just as Condition does in the other reads.
            if ((!sFkFullTableName.empty() && !SameCatalogName(child, fkTable)) ||
                (!sPkFullTableName.empty() && !SameCatalogName(parent, pkTable)))
                continue;
            // Rows are ordered by constraint name and then position. For example, a two-column key
            // gives "A,B" on both sides, paired in order.
            if (last && last->FkName == name) {
                last->FkColumns += "," + FbFieldText(*ds, "FK_COLUMN");
                last->PkColumns += "," + FbFieldText(*ds, "PK_COLUMN");
                continue;
            }
            last = &list->AddFkInfo(name, "", parent, FbFieldText(*ds, "PK_COLUMN"), "", child,
                                    FbFieldText(*ds, "FK_COLUMN"), FbFieldText(*ds, "RDB$DELETE_RULE"),
                                    FbFieldText(*ds, "RDB$UPDATE_RULE"));
        }
        return list;
    });
}

// Lists the table's user triggers in firing order. System triggers and the triggers behind CHECK
// constraints are left out.
std::unique_ptr<TTriggerList> TDBVendorOp_IB_FB::CreateTriggerList(TKdExConnection& connection,
                                                                   const std::string& sFullTableName)
{
    const TCatalogName table = CatalogName(connection, sFullTableName);
    return TTransactionRule(connection).Run([&] {
        auto list = std::make_unique<TTriggerList>();
        auto ds = QueryByName(connection,
                              "select T.RDB$TRIGGER_NAME, T.RDB$RELATION_NAME, T.RDB$TRIGGER_TYPE, "
                              "T.RDB$TRIGGER_INACTIVE from RDB$TRIGGERS T where coalesce(T.RDB$SYSTEM_FLAG, 0) = 0 "
                              "and not exists (select 1 from RDB$CHECK_CONSTRAINTS CC where CC.RDB$TRIGGER_NAME = "
                              "T.RDB$TRIGGER_NAME) and " +
                                  table.Condition("T.RDB$RELATION_NAME", "TABLE_NAME") +
                                  " order by T.RDB$TRIGGER_SEQUENCE, T.RDB$TRIGGER_NAME",
                              "TABLE_NAME", table.Name);
        for (; !ds->Eof(); ds->Next()) {
            // The type packs BEFORE/AFTER in its lowest bit (of type + 1) and up to three actions in two bits each:
            // 1 insert, 2 update, 3 delete.
            const int64_t code = ds->FieldByName("RDB$TRIGGER_TYPE").AsLargeInt() + 1;
            // An empty slot reads as 0 and lands in events[0], which is never passed on. Only
            // entries 1 to 3 reach AddTrigger.
            bool events[4] = {};
            for (int slot = 1; slot <= 3; ++slot) events[(code >> (slot * 2 - 1)) & 3] = true;
            const std::string name = FbFieldText(*ds, "RDB$TRIGGER_NAME");
            // The trigger is reported enabled unless its inactive flag reads 1, so a null flag
            // counts as active.
            list->AddTrigger(name, "", name, "", FbFieldText(*ds, "RDB$RELATION_NAME"), "TABLE", "", events[1],
                             events[2], events[3], (code & 1) ? ttAfterRow : ttBeforeRow,
                             ds->FieldByName("RDB$TRIGGER_INACTIVE").AsString() != "1", true, "", false);
        }
        return list;
    });
}

// Lists every relation that has a description, views and system relations among them. The schema
// argument is not used.
std::unique_ptr<TCommentDictionary> TDBVendorOp_IB_FB::CreateTableCommentList(TKdExConnection& connection,
                                                                              const std::string&)
{
    return TTransactionRule(connection).Run([&] {
        auto ds = connection.CreateResultSet_Meta(
            "select RDB$RELATION_NAME as TABLE_NAME, RDB$DESCRIPTION as COMMENTS from RDB$RELATIONS "
            "where RDB$DESCRIPTION is not null order by RDB$RELATION_NAME");
        return Comments(*ds, "TABLE_NAME");
    });
}

// Gives the column comments of one table, keyed by column name, in the order of their field ids.
std::unique_ptr<TCommentDictionary> TDBVendorOp_IB_FB::CreateTableColumnComment(TKdExConnection& connection,
                                                                                const std::string& sFullTableName)
{
    const TCatalogName table = CatalogName(connection, sFullTableName);
    return TTransactionRule(connection).Run([&] {
        auto ds = QueryByName(connection,
                              "select RDB$FIELD_NAME as COLUMN_NAME, RDB$DESCRIPTION as COMMENTS from "
                              "RDB$RELATION_FIELDS where RDB$DESCRIPTION is not null and " +
                                  table.Condition("RDB$RELATION_NAME", "TABLE_NAME") + " order by RDB$FIELD_ID",
                              "TABLE_NAME", table.Name);
        return Comments(*ds, "COLUMN_NAME");
    });
}

// Gives one NAME=VALUE line for each field of the object's catalogue row. Values stay empty when
// no row is found, and an object type other than TABLE, VIEW or PROCEDURE gives no lines at all.
TStringList TDBVendorOp_IB_FB::CreateExtendPropertyList(TKdExConnection& connection, const std::string& sFullTableName,
                                                        const std::string& sObjectType)
{
    std::string sql;
    const TCatalogName name = CatalogName(connection, sFullTableName);
    if (sObjectType == "TABLE" || sObjectType == "VIEW")
        sql = "select * from RDB$RELATIONS where " + name.Condition("RDB$RELATION_NAME", "OBJECT_NAME");
    else if (sObjectType == "PROCEDURE")
        sql = "select * from RDB$PROCEDURES where " +
              name.Condition("RDB$PROCEDURE_NAME", "OBJECT_NAME", "RDB$PROCEDURES", "RDB$PROCEDURE_NAME");
    else
        return {};
    TStringList lines;
    try {
        TTransactionRule(connection).Run([&] {
            // Only the first row is read. Lines are written straight into the outer list, so those
            // added before a failure are kept.
            auto ds = QueryByName(connection, sql, "OBJECT_NAME", name.Name);
            for (int i = 0; i < ds->FieldCount(); ++i) {
                const TField& f = ds->Fields(i);
                lines.push_back(f.DisplayLabel().empty() ? f.FieldName() : f.DisplayLabel());
                lines.back() += '=';
                // With no row, each field still gets a line, with nothing after the equals sign.
                if (ds->Eof()) continue;
                // A binary field (the compiled RDB$VIEW_BLR, RDB$RUNTIME) is shown in hexadecimal, as an export
                // shows binary values: read as text it would be a run of replacement characters.
                if (IsBinaryField(f))
                    lines.back() += BlobToText(f.AsBytes(), bemHex);
                else
                    lines.back() += std::string(TrimRightChars(f.AsString(), std::string_view(" \0", 2)));
            }
            return 0;
        });
    } catch (const EDbError& e) {
        // The properties are an extra of the document: a table the server lacks or the user may not read keeps what was
        // read, and the failure is told in the log.
        if (e.Kind() == TDbErrorKind::Other) throw;
        // Only errors not of kind Other reach this point. Every Other error has already been
        // rethrown.
        connection.Log().WriteWarn(
            fmt::format("The properties of {} {} could not be read: {}", sObjectType, sFullTableName, e.what()));
    }
    return lines;
}

// Views are read from RDB$VIEW_SOURCE directly. Every other object type goes to the generic source
// reader.
std::string TDBVendorOp_IB_FB::GetSource(TKdExConnection& connection, const std::string& sFullObjectName,
                                         const std::string& sObjectType, const std::string& sOverloadId)
{
    if (sObjectType == "VIEW") return GetViewSource(connection, sFullObjectName);
    return TDBVendorOp::GetSource(connection, sFullObjectName, sObjectType, sOverloadId);
}

std::string TDBVendorOp_IB_FB::GetViewSource(TKdExConnection& connection, const std::string& sFullViewName)
{
    const TCatalogName view = CatalogName(connection, sFullViewName);
    return TTransactionRule(connection).Run([&] {
        auto ds = QueryByName(connection,
                              "select RDB$VIEW_SOURCE from RDB$RELATIONS where " +
                                  view.Condition("RDB$RELATION_NAME", "VIEW_NAME"),
                              "VIEW_NAME", view.Name);
        // The source is returned untrimmed, and an empty string means no relation matched the
        // name.
        return ds->Eof() ? std::string() : ds->Fields(0).AsString();
    });
}

bool TDBVendorOp_IB_FB::HoldsOwnVariables(std::string_view sSql) { return IsFirebirdRoutineText(sSql); }

// Names the isql-fb client command that the text starts with, or returns an empty string for a
// statement the server runs itself. For example, "set term ^ ;" gives "isql-fb's SET TERM".
std::string TDBVendorOp_IB_FB::ScriptClientCommand(std::string_view sSql) const
{
    TTextPos p = SkipBlanksAndComments(sSql, 1);
    // Each call reads one token, upper-cases it and moves p past the token and any blanks or
    // comments after it. The order of calls therefore follows the words of the text.
    auto next = [&] {
        const std::string word = UpperCase(GetSqlToken(sSql, p, false, false));
        p = SkipBlanksAndComments(sSql, p + TextLength(word));
        return word;
    };
    const std::string first = next();
    static constexpr std::string_view kAlone[] = {"INPUT", "OUTPUT", "SHOW", "QUIT", "EXIT", "EDIT", "SHELL"};
    for (const std::string_view word : kAlone)
        if (first == word) return "isql-fb's " + first;
    if (first != "SET") return {};
    const std::string option = next();
    // SET TRANSACTION, SET GENERATOR, SET STATISTICS, SET ROLE, SET BIND, SET TIME ZONE, ... are the server's.
    static constexpr std::string_view kOptions[] = {"AUTODDL",
                                                    "TERM",
                                                    "LIST",
                                                    "ECHO",
                                                    "BAIL",
                                                    "HEADING",
                                                    "STATS",
                                                    "COUNT",
                                                    "PLAN",
                                                    "PLANONLY",
                                                    "WIDTH",
                                                    "BLOBDISPLAY",
                                                    "BLOB",
                                                    "WARNINGS",
                                                    "WNG",
                                                    "ROWCOUNT",
                                                    "NAMES",
                                                    "MAXROWS",
                                                    "SQLDA_DISPLAY",
                                                    "KEEP_TRAN_PARAMS",
                                                    "EXPLAIN",
                                                    "PER_TABLE_STATS",
                                                    "EXEC_PATH_DISPLAY"};
    for (const std::string_view word : kOptions)
        if (option == word) return "isql-fb's SET " + option;
    // The && runs next() only when the option is SQL, so p moves only in that case.
    if (option == "SQL" && next() == "DIALECT") return "isql-fb's SET SQL DIALECT";
    // For example, SET TIME ON is the client's command, while SET TIME ZONE goes on to the empty
    // result as a server statement.
    if (option == "TIME" && next() != "ZONE") return "isql-fb's SET TIME";
    return {};
}

// The attachment's character set as the server names it ("SJIS_0208"); empty where the server keeps no monitoring
// tables (InterBase), whose attachments the program reads by its own tables as before.
std::string FbAttachmentSet(TKdExConnection& connection)
{
    // Any database error, such as a server without MON$ tables, gives an empty string rather than
    // a failure.
    try {
        return TTransactionRule(connection).Run([&] {
            auto ds = connection.CreateResultSet_Meta(
                "select c.rdb$character_set_name as name from mon$attachments a join rdb$character_sets c on "
                "c.rdb$character_set_id = a.mon$character_set_id where a.mon$attachment_id = current_connection");
            // The set name is trimmed. An empty result means the attachment row was not found.
            return ds->Eof() ? std::string() : FbFieldText(*ds, "NAME");
        });
    } catch (const EDbError&) {
        return std::string();
    }
}

// The attachment set is read once when a script starts. ScriptServerSet then works from this copy,
// not from the server.
void TDBVendorOp_IB_FB::ScriptStarts(TKdExConnection& connection) { m_sAttachmentSet = FbAttachmentSet(connection); }

// This reflects the set read at the last ScriptStarts, so it depends on that call having been made
// first.
std::optional<TScriptServerSet> TDBVendorOp_IB_FB::ScriptServerSet() const { return FbJapaneseSet(m_sAttachmentSet); }

std::string TDBVendorOp_IB_FB::ScriptCodesRefused(TKdExConnection& /*connection*/, const EDbError& e,
                                                  std::string_view codes, const TEncoding& reading)
{
    return FbCodesRefused(e, codes, reading);
}

std::vector<std::string> TDBVendorOp_IB_FB::ServerReadsCodes(TKdExConnection& connection, const TScriptServerSet& set,
                                                             const std::vector<std::string>& codes)
{
    // The attachment set is read afresh on every call, unlike ScriptServerSet, which uses the
    // value cached at script start.
    return FbServerReadsCodes(FbAttachmentSet(connection), set, codes);
}

std::string TDBVendorOp_IB_FB::ServerWritesAsciiOtherwise(TKdExConnection& /*connection*/, const TScriptServerSet& set)
{
    return FbAsciiWrittenOtherwise(set.Name);
}

// Returns null unless the attachment set is one FbJapaneseSet recognizes and the reading encoding
// is the one the set implies: Shift_JIS when ShiftJisCodes is set, EUC-JP otherwise.
std::unique_ptr<TEncoding> TDBVendorOp_IB_FB::FileReadByServer(TKdExConnection& connection, const TEncoding& reading)
{
    const std::optional<TScriptServerSet> set = FbJapaneseSet(FbAttachmentSet(connection));
    if (!set || reading.Name() != (set->ShiftJisCodes ? "Shift_JIS" : "EUC-JP")) return nullptr;
    return ReadingByServerTable(reading, FbJapaneseTable(set->Name), set->ShiftJisCodes);
}

// Maps column names to the server sets that FbJapaneseSet recognizes. The inner join leaves out
// columns without a character set, and a set it does not recognize adds no entry.
std::map<std::string, TScriptServerSet> TDBVendorOp_IB_FB::ServerSetColumns(TKdExConnection& connection,
                                                                            const std::string& sFullTableName)
{
    const TCatalogName table = CatalogName(connection, sFullTableName);
    return TTransactionRule(connection).Run([&] {
        auto ds = QueryByName(connection,
                              "select RF.RDB$FIELD_NAME, CS.RDB$CHARACTER_SET_NAME from RDB$RELATION_FIELDS RF inner "
                              "join RDB$FIELDS F on F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE inner join "
                              "RDB$CHARACTER_SETS CS on CS.RDB$CHARACTER_SET_ID = F.RDB$CHARACTER_SET_ID where " +
                                  table.Condition("RF.RDB$RELATION_NAME", "TABLE_NAME"),
                              "TABLE_NAME", table.Name);
        std::map<std::string, TScriptServerSet> columns;
        for (; !ds->Eof(); ds->Next())
            if (std::optional<TScriptServerSet> set = FbJapaneseSet(FbFieldText(*ds, "RDB$CHARACTER_SET_NAME")))
                columns.emplace(FbFieldText(*ds, "RDB$FIELD_NAME"), std::move(*set));
        return columns;
    });
}

} // namespace kdn2
