// The generic dialect: provider-backed catalog answers, quoting and splitting of names, type names and literals.
#include "connection/uDBVendorOp.h"

#include <fmt/format.h>
#include <algorithm>
#include <set>

#include "base/uTextUtils.h"
#include "connection/uInternalDBConnect.h"
#include "connection/uKdExConnection.h"
#include "sqltext/uSqlKeywords.h"
#include "sqltext/uSqlSupport.h"
#include "dbaccess/uConnectionKeys.h"

namespace kdn2 {

namespace {

// The message SetCurrentSchema throws, as this dialect has no way to change the current schema.
constexpr std::string_view kNoSchemaChange = "このデータベースではスキーマの変更はサポートされていません";

// Every occurrence of quote doubled: the part can then be enclosed in that quote and read back unchanged.
std::string DoubleQuoteChar(std::string_view part, std::string_view quote)
{
    // With no quote string there is nothing to double, so the part comes back as given.
    if (quote.empty()) return std::string(part);
    // For example, with the quote `"`, the part `ab"c` becomes `ab""c`. Enclosed as `"ab""c"`,
    // Dequote reads it back as `ab"c`.
    return ReplaceTextAll(part, quote, std::string(quote) + std::string(quote));
}

// A part as written in a full name: enclosing quotes removed and doubled closing quotes made single.
std::string Dequote(std::string_view part, const std::string& quoteStart, const std::string& quoteEnd)
{
    // A part that does not begin with the opening quote is taken as written, unquoted. An empty
    // opening quote means no part is ever dequoted.
    if (quoteStart.empty() || part.substr(0, quoteStart.size()) != quoteStart) return std::string(part);
    // Both quotes must fit inside the part, so a lone `"` is not taken as both its own opening and
    // closing quote.
    if (!quoteEnd.empty() && part.size() >= quoteStart.size() + quoteEnd.size() &&
        part.substr(part.size() - quoteEnd.size()) == quoteEnd) {
        const std::string_view inner =
            part.substr(quoteStart.size(), part.size() - quoteStart.size() - quoteEnd.size());
        // For example, `"a""b"` with `"` on both sides gives the inner `a""b`, and then `a"b`.
        return ReplaceTextAll(inner, std::string(quoteEnd) + quoteEnd, quoteEnd);
    }
    // An unclosed quote: the first and last characters go, as for any enclosed part.
    return part.size() >= 2 ? std::string(part.substr(1, part.size() - 2)) : std::string();
}

// The parts of schema + "." + table cut at each "." outside double quotes; a quoted part loses its quotes.
TStringList CascadeParts(const std::string& text)
{
    // For example, `"a.b".c` gives the two parts `a.b` and `c`. Empty text gives one empty part,
    // and a trailing "." gives an empty last part.
    TStringList parts;
    size_t i = 0;
    for (;;) {
        std::string part;
        // Only a quote at the very start of a part begins a quoted run. ReadQuotedRun returns the
        // index just past the run and fills part.
        if (i < text.size() && text[i] == '"') {
            i = ReadQuotedRun(text, i, part);
        }
        while (i < text.size() && text[i] != '.') part += text[i++];
        // The part is pushed before the end check, so the text after the last "." always yields a
        // part, even an empty one.
        parts.push_back(std::move(part));
        if (i >= text.size()) return parts;
        ++i; // the "."
    }
}

// The year is zero-padded to four digits, and the month and day to two.
std::string FormatDate(const TDateTimeValue& v) { return fmt::format("{:04d}-{:02d}-{:02d}", v.Year, v.Month, v.Day); }

std::string FormatTime(const TDateTimeValue& v)
{
    // Nanoseconds are cut to whole milliseconds: 123456789 ns is written as `.123`.
    return fmt::format("{:02d}:{:02d}:{:02d}.{:03d}", v.Hour, v.Minute, v.Second, v.Nanosecond / 1000000);
}

} // namespace

// ---- Dialect operations ----

TDbErrorKind TDBVendorOp::ErrorKindOf(const EDbError& e) const
{
    // Only the generic kind Other under SQLSTATE 42000 is refined by the native error code; every
    // other error keeps the kind it already carries.
    if (e.Kind() != TDbErrorKind::Other || e.SqlState() != "42000") return e.Kind();
    return KindOfNativeError(e.NativeCode());
}

// The generic dialect checks nothing: it logs that the database is unknown and accepts any driver.
bool TDBVendorOp::ValidateDriver(TKdExConnection& connection)
{
    connection.Log().Write("DB : Unknown", llInfo);
    return true;
}

bool TDBVendorOp::IsSupport(TKdExConnection& connection, TDBOpFunctionId functionId)
{
    // Only the schema feature is reported, and only when the provider lists at least one schema.
    // The list is fetched anew on each call.
    return functionId == dbfSchema && !CreateSchemaList(connection).empty();
}

// The catalogue answers below pass straight to the connection's provider unless noted; the dialect
// adds nothing to them.
TStringList TDBVendorOp::CreateSchemaList(TKdExConnection& connection)
{
    return connection.Provider().CreateSchemaList();
}

std::unique_ptr<TTableList> TDBVendorOp::CreateTableList(TKdExConnection& connection, const std::string& sSchema,
                                                         bool bEnumSysTable, bool bEnumView)
{
    return connection.Provider().CreateTableList(sSchema, bEnumSysTable, bEnumView);
}

std::unique_ptr<TColumnList> TDBVendorOp::CreateTableColumnList(TKdExConnection& connection,
                                                                const std::string& sFullTableName)
{
    // The list is returned empty, never null, when the table's columns cannot be read for the
    // reasons given below.
    auto list = std::make_unique<TColumnList>();
    std::string tableName = sFullTableName;
    std::unique_ptr<TDataSet> dataSet;
    try {
        try {
            // `where 0=1` returns no rows, but the result set still carries each column's name,
            // type, size and required flag.
            dataSet =
                connection.CreateResultSet("select * from " + tableName + " where 0=1", nullptr, true, false, false);
        } catch (const EDbError&) {
            // A name with blanks, quotes or mixed case fails bare (as a syntax error or as no such table); quoted
            // as the dialect quotes it, it is found. When the quoted name fails too, its error is the answer.
            std::string schema, table;
            // The name is split and then rebuilt in the dialect's quoted form, so tableName holds
            // the form that worked for the primary-key lookup below.
            connection.SepalateFullObjectName(sFullTableName, schema, table);
            tableName = connection.SafedFullObjectName(schema, table);
            // If quoting changes nothing, the same query would fail the same way, so the first
            // error is rethrown as it stands.
            if (tableName == sFullTableName) throw;
            dataSet =
                connection.CreateResultSet("select * from " + tableName + " where 0=1", nullptr, true, false, false);
        }
    } catch (const EDbError& e) {
        // Only a table that is not there, or a name in a form the database does not read (its parser refused it
        // both ways), has no columns here; the caller may find it otherwise. Any other failure (a lost connection,
        // a privilege the user lacks, which MySQL reports under the syntax error's state 42000), and a missing
        // object that is not the table (a view over a dropped table), ends the request with the database's message.
        const TDbErrorKind kind = connection.ErrorKind(e);
        const bool missing = kind == TDbErrorKind::MissingObject;
        const bool syntax = kind == TDbErrorKind::Other && e.IsSyntaxError();
        // A missing object is taken as the table itself only when GetTableType finds no type for
        // the name. If the catalogue still knows the table, something it depends on is gone, and
        // the error is raised.
        if (!(missing || syntax) || (missing && !connection.GetTableType(sFullTableName).empty())) throw;
        connection.Log().WriteWarn("Columns of " + sFullTableName + " not read: " + e.what());
        return list;
    }
    // Each column is described only from the result set's field definitions, with no catalogue
    // query.
    for (int i = 0; i < dataSet->FieldCount(); ++i) {
        const TField& field = dataSet->Fields(i);
        // A spatial column is named as one: its values are no plain bytes.
        const int sub = field.Def().SubDataType;
        const bool spatial = sub == kSubTypeMySqlGeometry || sub == kSubTypePgGeometry || sub == kSubTypePgGeography;
        const TFieldType type = sub != 0 ? SpatialImportType(sub, field.DataType()) : field.DataType();
        // The size is passed both as text and as a number, and every default and comment field is
        // left empty.
        list->AddColumnInfo(field.FieldName(), spatial ? "Geometry" : FieldTypeToDisplayName(type), type,
                            std::to_string(field.Size()), field.Size(), -1, field.Def().Required, "", false, "", "");
    }
    dataSet->Close();
    // Through the connection's cache: a document run asks for the same key again right after. A key the catalogue
    // does not give (no such view, privilege or feature, or a query the server does not read) leaves the columns
    // without one, and the warning says so.
    try {
        // The key is asked for under tableName, the form of the name that the select above
        // accepted.
        list->PrimaryKeys = connection.GetTablePrimaryKey(tableName);
    } catch (const EDbError& e) {
        // Only a syntax error, or an error that IsCatalogGap accepts for this label, is absorbed.
        // Any other error leaves the call even though the columns were read.
        if (!e.IsSyntaxError() && !connection.IsCatalogGap(e, "Primary key of " + sFullTableName)) throw;
        if (e.IsSyntaxError())
            connection.Log().WriteWarn("Primary key of " + sFullTableName + " not read: " + e.what());
    }
    return list;
}

std::unique_ptr<TColumnList> TDBVendorOp::CreateTableColumnDetailList(TKdExConnection& connection,
                                                                      const std::string& sFullTableName)
{
    return connection.Provider().CreateTableColumnDetailList(sFullTableName);
}

std::unique_ptr<TSchemaColumnListDictionary> TDBVendorOp::CreateSchemaColumnListDictionary(
    TKdExConnection& connection, const std::string& sSchemaName, bool bEnumSysTable, bool bEnumView)
{
    // Keys are the case-sensitive quoted full names, so `Orders` and `ORDERS` in one schema become
    // separate entries.
    auto dictionary = std::make_unique<TSchemaColumnListDictionary>();
    const std::unique_ptr<TTableList> tables = CreateTableList(connection, sSchemaName, bEnumSysTable, bEnumView);
    for (const auto& entry : tables->Items()) {
        // The same quoted name is both the dictionary key and the name handed to
        // CreateTableColumnDetailList.
        const std::string name = SafedFullObjectName(entry.Object->SchemaName, entry.Object->TableName,
                                                     QuoteCharStart(), QuoteCharEnd(), true);
        // Two table-list entries that quote to the same full name would overwrite each other, so
        // the build stops with an exception instead.
        if (dictionary->count(name)) throw Exception("Duplicates not allowed: " + name);
        (*dictionary)[name] = CreateTableColumnDetailList(connection, name);
    }
    return dictionary;
}

std::string TDBVendorOp::GetTablePrimaryKey(TKdExConnection& connection, const std::string& sFullTableName)
{
    return connection.Provider().GetTablePrimaryKey(sFullTableName);
}

std::unique_ptr<TIndexList> TDBVendorOp::CreateIndexList(TKdExConnection& connection, const std::string& sFullTableName)
{
    return connection.Provider().CreateIndexList(sFullTableName);
}

std::unique_ptr<TProcList> TDBVendorOp::CreateProcedureList(TKdExConnection& connection, const std::string& sSchema)
{
    return connection.Provider().CreateProcedureList(sSchema);
}

std::unique_ptr<TSPParamList> TDBVendorOp::CreateProcedureParameterList(TKdExConnection& connection,
                                                                        const std::string& sFullProcedureName,
                                                                        const std::string& sOverloadId)
{
    return connection.Provider().CreateProcedureParameterList(sFullProcedureName, sOverloadId);
}

std::unique_ptr<TSPParamListOverloads> TDBVendorOp::CreateProcedureParameterListAll(
    TKdExConnection& connection, const std::string& sFullProcedureName)
{
    // Overloads are not distinguished here: the list holds a single entry, read with an empty
    // overload id.
    auto overloads = std::make_unique<TSPParamListOverloads>();
    overloads->Items.push_back(CreateProcedureParameterList(connection, sFullProcedureName, ""));
    return overloads;
}

std::unique_ptr<TFKList> TDBVendorOp::CreateFkList(TKdExConnection& connection, const std::string& sPkFullTableName,
                                                   const std::string& sFkFullTableName)
{
    return connection.Provider().CreateFkList(sPkFullTableName, sFkFullTableName);
}

// A null result, not an empty list: callers must test for null before use.
// CreateChildPartitionList below behaves the same way.
std::unique_ptr<TFKList> TDBVendorOp::CreateSchemaFkList(TKdExConnection&, const std::string&) { return nullptr; }

std::unique_ptr<TConstraintList> TDBVendorOp::CreateConstraintList(TKdExConnection& connection,
                                                                   const std::string& sFullTableName)
{
    return connection.Provider().CreateConstraintList(sFullTableName);
}

// The answers from here to CreateExtendPropertyList are empty containers. The generic dialect
// reads no triggers, synonyms, comments or extra objects.
std::unique_ptr<TTriggerList> TDBVendorOp::CreateTriggerList(TKdExConnection&, const std::string&)
{
    return std::make_unique<TTriggerList>();
}

std::unique_ptr<TPublicSynonymList> TDBVendorOp::CreatePublicSynonymList(TKdExConnection&)
{
    return std::make_unique<TPublicSynonymList>();
}

std::unique_ptr<TCommentDictionary> TDBVendorOp::CreateTableCommentList(TKdExConnection&, const std::string&)
{
    return std::make_unique<TCommentDictionary>();
}

std::unique_ptr<TCommentDictionary> TDBVendorOp::CreateTableColumnComment(TKdExConnection&, const std::string&)
{
    return std::make_unique<TCommentDictionary>();
}

void TDBVendorOp::SetTableComment(TKdExConnection& connection, const std::string& sFullTableName,
                                  const std::string& sComment)
{
    // The table name goes into the statement as given, so the caller must pass it already quoted.
    // Only the comment text is made a literal, through QuoteLiteral and the dialect's backslash
    // rule.
    connection.ExecuteSQL("comment on table " + sFullTableName + " is " + QuoteLiteral(sComment));
}

void TDBVendorOp::SetTableColumnComment(TKdExConnection& connection, const std::string& sFullTableName,
                                        const std::string& sColumnName, const std::string& sComment)
{
    // The column name is joined to the table name with a bare ".", so it too must arrive already
    // quoted where it needs to be.
    connection.ExecuteSQL("comment on column " + sFullTableName + "." + sColumnName + " is " + QuoteLiteral(sComment));
}

std::unique_ptr<TStringList> TDBVendorOp::CreateChildPartitionList(TKdExConnection&, const std::string&)
{
    return nullptr;
}

std::unique_ptr<TDBObjectList> TDBVendorOp::CreateObjectList(TKdExConnection&, const std::string&)
{
    return std::make_unique<TDBObjectList>();
}

std::unique_ptr<TDBObjectList> TDBVendorOp::CreateAdminObjectList(TKdExConnection&)
{
    return std::make_unique<TDBObjectList>();
}

TStringList TDBVendorOp::CreateExtendPropertyList(TKdExConnection&, const std::string&, const std::string&)
{
    return {};
}

std::string TDBVendorOp::GetSource(TKdExConnection& connection, const std::string& sFullObjectName,
                                   const std::string& sObjectType, const std::string&)
{
    // The object type is compared exactly, so only "TABLE" yields text. Any other type, or "table"
    // in lower case, gives an empty string.
    return sObjectType == "TABLE" ? GetTableSource(connection, sFullObjectName) : std::string();
}

std::string TDBVendorOp::GetTableSource(TKdExConnection& connection, const std::string& sFullTableName)
{
    return TableTextFromColumns(connection, sFullTableName, {});
}

std::string TDBVendorOp::TableTextFromColumns(TKdExConnection& connection, const std::string& sFullTableName,
                                              std::string_view sComputedHead)
{
    const std::unique_ptr<TColumnList> columns = CreateTableColumnDetailList(connection, sFullTableName);
    // A null or empty column list gives no statement at all, rather than `create table x ()`.
    if (!columns || columns->Count() == 0) return {};
    std::string out = "create table " + sFullTableName + " (\r\n";
    const TCaseIdentifier ci = CaseIdentifier();
    for (int i = 0; i < columns->Count(); ++i) {
        const TColumnInfo& c = columns->GetColumnInfo(i);
        std::string name = c.Name;
        // A name is quoted when it is not a plain ASCII identifier, or when the dialect folds case
        // and the name differs from its folded form. Under ciUpper, `Price` is quoted and `PRICE`
        // is not.
        const bool quote = !IsAsciiIdentifier(name) || (ci == ciLower && name != LowerCase(name)) ||
                           (ci == ciUpper && name != UpperCase(name));
        // The closing quote inside the name is doubled, so the quoted name reads back unchanged.
        if (quote) name = QuoteCharStart() + DoubleQuoteChar(name, QuoteCharEnd()) + QuoteCharEnd();
        std::string text = name;
        // The computed head is used only when it is non-empty and the column is virtual. The head
        // carries its own spacing before the column's definition.
        if (!sComputedHead.empty() && c.IsVirtualColumn) {
            text += std::string(sComputedHead) + c.VirtualColumnDef;
        } else {
            text += " " + c.DataType;
            if (!c.DefalutValue.empty()) text += " default " + c.DefalutValue;
            if (c.IsNotNull) text += " not null";
        }
        // The first column is indented with two spaces, and each later column starts with `  , `.
        // Lines end in CRLF.
        out += (i == 0 ? "  " : "  , ") + text + "\r\n";
    }
    // The key text is inserted as the provider returns it. An empty key writes no primary key
    // clause.
    const std::string key = GetTablePrimaryKey(connection, sFullTableName);
    if (!key.empty()) out += "  , primary key (" + key + ")\r\n";
    out += ");\r\n";
    return out;
}

// -1 marks that this dialect knows no position for the last error.
void TDBVendorOp::GetLastErrorPos(TKdExConnection&, TSqlErrorInfo& sqlErrorInfo) { sqlErrorInfo.Position = -1; }

std::optional<std::pair<std::string, std::string>> TDBVendorOp::ResolveTableName(TKdExConnection& connection,
                                                                                 const std::string& sTypedName)
{
    std::pair<std::string, std::string> name;
    // The generic dialect never returns nullopt: any text is split into a schema and a name, and
    // the schema may be empty.
    connection.SepalateFullObjectName(sTypedName, name.first, name.second);
    return name;
}

std::optional<std::string> TDBVendorOp::ResolveSchemaName(TKdExConnection& connection, const std::string& sTypedName)
{
    // Read as the schema part of a name: "a.b" quoted is one schema, its quotes removed.
    std::string schema, table;
    // Appending ".x" makes the whole typed text the schema part. For example, `"a.b"` becomes
    // `"a.b".x` and yields the schema `a.b`.
    connection.SepalateFullObjectName(sTypedName + ".x", schema, table);
    return schema;
}

std::string TDBVendorOp::WithheldSourceReason(const std::exception&) { return {}; }

// Catalogue names are compared case-insensitively, by folding them to upper case.
std::string TDBVendorOp::CatalogNameKey(TKdExConnection&, std::string_view sName) { return UpperCase(sName); }

std::string TDBVendorOp::NormalizeTableName(TKdExConnection& connection, const std::string& sIncompleteTableName)
{
    // A name that already holds a "." is taken as qualified and returned unchanged, even if the
    // dot sits inside quotes.
    if (sIncompleteTableName.find('.') != std::string::npos) return sIncompleteTableName;
    const std::string schema = GetCurrentSchema(connection);
    if (schema.empty()) return sIncompleteTableName;
    // The name is lower-cased only under ciLower; every other case setting upper-cases it before
    // it is joined to the current schema.
    const std::string name =
        CaseIdentifier() == ciLower ? LowerCase(sIncompleteTableName) : UpperCase(sIncompleteTableName);
    return connection.SafedFullObjectName(schema, name);
}

std::string TDBVendorOp::GetCurrentSchema(TKdExConnection& connection)
{
    // The current schema is the User ID entry of the connection string.
    return ConnectionValue(ConnectionStringToList(connection.ConnectionString()), "User ID");
}

void TDBVendorOp::SetCurrentSchema(TKdExConnection&, const std::string&)
{
    throw TKdDBException(std::string(kNoSchemaChange));
}

// Only the current schema may be left out of names. With no User ID, no schema may be.
TStringList TDBVendorOp::CreateOmittedSchemaList(TKdExConnection& connection)
{
    const std::string schema = GetCurrentSchema(connection);
    return schema.empty() ? TStringList{} : TStringList{schema};
}

bool TDBVendorOp::IsOmittableSchema(TKdExConnection&, const std::string&) { return false; }

bool TDBVendorOp::IsRowLimitQuery(const std::string&) { return false; }

std::string TDBVendorOp::ToRowLimitQuery(const std::string&, int) { return {}; }

std::string TDBVendorOp::QuoteCharStart() { return "\""; }

// The same string closes a quoted name as opens it, so the dialect quotes both ends with `"`.
std::string TDBVendorOp::QuoteCharEnd() { return QuoteCharStart(); }

bool TDBVendorOp::IsAsyncSupport() { return true; }

TCaseIdentifier TDBVendorOp::CaseIdentifier() { return m_ciCaseIdentifier; }

bool TDBVendorOp::BackSlashEscape() { return m_bBackSlashEscape; }

TScriptDialect TDBVendorOp::ScriptRules()
{
    // Only the backslash rule is set; every other script rule keeps its default.
    TScriptDialect rules;
    rules.BackSlashEscape = BackSlashEscape();
    return rules;
}

std::string CodesJoinedHex(const std::vector<std::string>& codes)
{
    std::string joined;
    // Each code ends with "\n", the last one too, so CodesReadBack expects exactly one "\n" per
    // code.
    for (const std::string& code : codes) joined += code + "\n";
    return BytesToHex(joined);
}

std::vector<std::string> CodesReadBack(std::string_view answerHex, const std::vector<std::string>& codes,
                                       const TScriptServerSet& set)
{
    std::vector<std::string> out;
    std::string one;
    // The answer is hex decoded and split at each "\n" byte. Each terminated run is the server's
    // reading of one code.
    for (const uint8_t byte : HexToBytes(answerHex)) {
        if (byte != '\n') {
            one += static_cast<char>(byte);
            continue;
        }
        out.push_back(std::move(one));
        one.clear();
    }
    // The count must match and nothing may follow the last "\n". For two codes sent, an answer
    // that decodes to `x\ny` leaves one run plus the unterminated `y`, and is refused.
    if (out.size() != codes.size() || !one.empty())
        throw Exception(
            fmt::format("The server read {} codes of {} as {} characters.", codes.size(), set.Name, out.size()));
    return out;
}

size_t CodeLength(std::string_view bytes, bool shiftJis)
{
    // The view must not be empty: the first byte picks the length.
    const auto b = static_cast<unsigned char>(bytes[0]);
    // In Shift_JIS, lead bytes 0x81 to 0x9F and 0xE0 and above begin two-byte codes; 0xA1 to 0xDF
    // stand alone. In EUC, 0x8F begins three bytes and every other byte at 0x80 or above begins
    // two.
    const size_t n = shiftJis ? ((b >= 0x81 && b <= 0x9F) || b >= 0xE0 ? 2 : 1) : b == 0x8F ? 3 : b >= 0x80 ? 2 : 1;
    // A code cut short by the end of the text is capped at what is left: "\x8F\xA1" at the end
    // gives 2, not 3.
    return std::min(n, bytes.size());
}

namespace {

// The first code of Unicode's private planes that keeps a code of two bytes (U+F0000 and the two bytes), and that
// keeps EUC's codes of 0x8F and two more (U+100000 and the last two).
constexpr char32_t kKeptPair = 0xF0000;
constexpr char32_t kKeptEucTriple = 0x100000;

} // namespace

// Returns the bytes of the kept code that starts at this offset, or an empty string when none
// starts there.
std::string KeptCodeAt(std::string_view text, size_t at)
{
    // Four bytes must remain from this offset, so a sequence cut short at the end of the text is
    // never read as a kept code.
    if (at + 3 >= text.size()) return {};
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
    // Only sequences from U+F0000 (F3 B0 ..) up, and every F4 sequence, are taken. Other
    // characters that begin with F3 stay ordinary text.
    if (!(byte(0) == 0xF3 && byte(1) >= 0xB0) && byte(0) != 0xF4) return {};
    const char32_t c =
        ((byte(0) & 0x07U) << 18) | ((byte(1) & 0x3FU) << 12) | ((byte(2) & 0x3FU) << 6) | (byte(3) & 0x3FU);
    const std::string pair{static_cast<char>((c >> 8) & 0xFF), static_cast<char>(c & 0xFF)};
    // For example, F3 B8 A2 9F decodes to U+F889F and gives the bytes 88 9F. F4 sequences at
    // U+100000 and above get 8F before the pair.
    return c >= kKeptEucTriple ? "\x8F" + pair : pair;
}

void AppendKeptCode(std::string& out, std::string_view code)
{
    // The last two bytes of the code are added to the base of their plane. 88 9F gives U+F889F,
    // and the EUC triple 8F A1 A1 gives U+10A1A1.
    const char32_t c =
        (code.size() == 3 ? kKeptEucTriple : kKeptPair) +
        ((static_cast<unsigned char>(code[code.size() - 2]) << 8U) | static_cast<unsigned char>(code.back()));
    // The code is written as a four-byte UTF-8 sequence. U+F889F becomes F3 B8 A2 9F, which
    // KeptCodeAt reads back as 88 9F.
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
}

bool HoldsTwinCodes(std::string_view text)
{
    // Every field of an import asks: the lead bytes alone are looked for, which no text read by code page 932 holds.
    return text.find('\xF3') != std::string_view::npos || text.find('\xF4') != std::string_view::npos;
}

// The inverse of the decoding below: kept codes are written back as their original bytes, and all
// the text between them is encoded by reading.
std::string TwinCodesAsBytes(std::string_view text, const TEncoding& reading, size_t& nBadOffset)
{
    // nBadOffset is the first offset within the whole text that reading could not encode, or npos
    // when every character was encoded.
    nBadOffset = std::string::npos;
    std::string out;
    size_t from = 0;
    const auto writeUpTo = [&](size_t to) {
        size_t bad = std::string::npos;
        out += reading.Encode(text.substr(from, to - from), bad);
        // A later failure does not replace the first one reported.
        if (bad != std::string::npos && nBadOffset == std::string::npos) nBadOffset = from + bad;
    };
    for (size_t at = text.find_first_of("\xF3\xF4"); at != std::string_view::npos;
         at = text.find_first_of("\xF3\xF4", at + 1)) {
        const std::string code = KeptCodeAt(text, at);
        // An F3 or F4 byte that begins no kept code is left in the run for reading to encode.
        if (code.empty()) continue;
        writeUpTo(at);
        out += code;
        from = at + 4;
        // Together with the loop's step of one, this moves the search past all four bytes of the
        // kept code.
        at += 3;
    }
    writeUpTo(text.size());
    return out;
}

namespace {

// An encoding that reads the bytes the server reads by the server's table, keeps the bytes that
// only the file's table can read, and writes both back as the same bytes.
class TReadingByServerTable : public TEncoding {
public:
    // m_sAsciiOtherwise is built from *m_Server, so m_Server must stay declared before it; member
    // order fixes the order of initialization.
    TReadingByServerTable(const TEncoding& reading, std::unique_ptr<TEncoding> server, bool shiftJis)
        : m_Reading(reading), m_Server(std::move(server)), m_bShiftJis(shiftJis),
          m_sAsciiOtherwise(AsciiReadOtherwise(*m_Server))
    {
    }
    std::string GetPreamble() const override { return m_Reading.GetPreamble(); }
    std::string GetReadPreamble() const override { return m_Reading.GetReadPreamble(); }
    std::string Name() const override { return m_Reading.Name(); }
    std::string MessageName() const override { return m_Reading.MessageName(); }
    // Writing goes through TwinCodesAsBytes, so the codes Decode kept return to their original
    // bytes.
    std::string Encode(std::string_view text, size_t& nBadOffset) const override
    {
        return TwinCodesAsBytes(text, m_Reading, nBadOffset);
    }
    std::string Decode(std::string_view bytes, size_t& nBadOffset) const override
    {
        // Within Decode, ASCII bytes the server reads unchanged are not split out; they stay in
        // the run that the file's table reads.
        nBadOffset = std::string_view::npos;
        std::string text;
        // The bytes from here up to the next code the server reads are read as the file's table reads them.
        size_t from = 0;
        const auto readUpTo = [&](size_t to) {
            size_t bad;
            text += m_Reading.Decode(bytes.substr(from, to - from), bad);
            if (bad != std::string_view::npos && nBadOffset == std::string_view::npos) nBadOffset = from + bad;
        };
        for (size_t at = 0; at < bytes.size();) {
            // Moves past any ASCII byte the server reads unchanged, leaving it in the current run.
            if (static_cast<unsigned char>(bytes[at]) < 0x80 &&
                m_sAsciiOtherwise.find(bytes[at]) == std::string::npos) {
                ++at;
                continue;
            }
            // Every other byte starts a code of one to three bytes, by the file's lead-byte rules.
            const size_t n = CodeLength(bytes.substr(at), m_bShiftJis);
            size_t bad;
            std::string read = m_Server->Decode(bytes.substr(at, n), bad);
            // A character the server writes at other bytes (EUCJ_0208's "\" at 0x5C as well as 0xA1C0) would not
            // go back as this code: it stays as the file's table reads it, which the server's table writes so.
            size_t unwritten;
            // The server's reading is taken only when it re-encodes to exactly these bytes with
            // nothing unwritten.
            if (bad == std::string_view::npos && !read.empty() &&
                m_Server->Encode(read, unwritten) == bytes.substr(at, n) && unwritten == std::string_view::npos) {
                readUpTo(at);
                text += read;
                from = at + n;
            } else if (n > 1 && (bad != std::string_view::npos || read.empty())) {
                // A code the server reads as no character is kept as the file holds it, to be refused naming it:
                // the file's table may read it as a character the set holds at another code.
                size_t unread;
                m_Reading.Decode(bytes.substr(at, n), unread);
                // The code is kept only when the file's table reads it. Otherwise it stays in the
                // run, and readUpTo will report it as bad.
                if (unread == std::string_view::npos) {
                    readUpTo(at);
                    AppendKeptCode(text, bytes.substr(at, n));
                    from = at + n;
                }
            }
            // A code that none of the tests above accepts stays in the run and is read by the
            // file's table.
            at += n;
        }
        readUpTo(bytes.size());
        return text;
    }

private:
    // A reference: the reading encoding passed in must outlive this object.
    const TEncoding& m_Reading;
    // Owned. It is used to test each code both ways, decoding it and then re-encoding the result.
    std::unique_ptr<TEncoding> m_Server;
    // Chooses between the Shift_JIS and EUC lead-byte rules in CodeLength.
    bool m_bShiftJis;
    // The ASCII bytes the server's table reads as something else, computed once when the object is
    // built.
    std::string m_sAsciiOtherwise;
};

} // namespace

std::string AsciiReadOtherwise(const TEncoding& table)
{
    std::string otherwise;
    // Byte 0 is never tested, so it never lands in the list.
    for (int b = 1; b < 0x80; ++b) {
        const std::string ascii(1, static_cast<char>(b));
        size_t bad;
        // Lists each byte whose one-byte decoding differs from itself, whether because the table
        // maps it elsewhere or fails to read it.
        if (table.Decode(ascii, bad) != ascii) otherwise += ascii;
    }
    return otherwise;
}

std::unique_ptr<TEncoding> ReadingByServerTable(const TEncoding& reading, std::unique_ptr<TEncoding> server,
                                                bool shiftJis)
{
    return std::make_unique<TReadingByServerTable>(reading, std::move(server), shiftJis);
}

std::string ReadCodesByServerTable(std::string_view bytes, const TEncoding& reading, const TScriptServerSet& set,
                                   std::map<std::string, std::string>& known,
                                   const std::function<std::vector<std::string>(const std::vector<std::string>&)>& ask)
{
    // codes holds every code of the input in order; unknown holds each server-read code missing
    // from known, listed once.
    std::vector<std::string> codes, unknown;
    // A code beyond ASCII, or an ASCII byte the server reads as another character.
    const auto byServer = [&](const std::string& code) {
        return code.size() > 1 || set.AsciiReadOtherwise.find(code[0]) != std::string::npos;
    };
    // Each code's length comes from CodeLength under the set's lead-byte rules.
    for (size_t at = 0; at < bytes.size();) {
        codes.emplace_back(bytes.substr(at, CodeLength(bytes.substr(at), set.ShiftJisCodes)));
        at += codes.back().size();
        // A code is asked about once per call, even if it appears many times, and never again
        // while it stays in known.
        if (byServer(codes.back()) && !known.contains(codes.back()) &&
            std::find(unknown.begin(), unknown.end(), codes.back()) == unknown.end())
            unknown.push_back(codes.back());
    }
    if (!unknown.empty()) {
        // All unknown codes go to ask in one batch, and the answers are cached in known for later
        // calls.
        const std::vector<std::string> read = ask(unknown);
        // ask must return one answer per code in the same order; a shorter answer makes at throw.
        for (size_t k = 0; k < unknown.size(); ++k) known[unknown[k]] = read.at(k);
    }
    std::string out;
    for (const std::string& code : codes) {
        // Plain ASCII codes never look in known, even if an entry exists for them.
        const auto it = byServer(code) ? known.find(code) : known.end();
        // An empty answer means the server gave no reading, so the file's table reads the code
        // instead.
        out += it != known.end() && !it->second.empty() ? it->second : reading.GetString(code);
    }
    return out;
}

// The generic dialect always throws here, naming the set it was asked about.
std::vector<std::string> TDBVendorOp::ServerReadsCodes(TKdExConnection& /*connection*/, const TScriptServerSet& set,
                                                       const std::vector<std::string>& /*codes*/)
{
    // Only a dialect that names a set in ScriptServerSet is asked.
    throw Exception(fmt::format("The program cannot ask this server how it reads {}.", set.Name));
}

std::string TDBVendorOp::GetRDBMSVersion(TKdExConnection& connection)
{
    return connection.Provider().GetRDBMSVersion();
}

std::string TDBVendorOp::GetRDBMSMajorVersion(TKdExConnection& connection)
{
    const std::string version = GetRDBMSVersion(connection);
    // The major version is the text before the first "." ("15.4" gives "15"), or the whole text
    // when there is no dot.
    return version.substr(0, version.find('.'));
}

int TDBVendorOp::GetRDBMSMajorVersionNo(TKdExConnection& connection)
{
    try {
        return StrToInt(GetRDBMSMajorVersion(connection));
    } catch (const EConvertError&) {
        // -1 marks a major version that is not a number. "Version 15.4" gives "Version 15", which
        // fails to convert.
        return -1;
    }
}

std::string TDBVendorOp::SafedFullObjectName(const std::string& sSchemaName, const std::string& sTableName,
                                             const std::string& sQuoteCharStart, const std::string& sQuoteCharEnd,
                                             bool bCaseSencitive)
{
    // The generic entry point: no cascading split and no list of names kept unquoted, and case is
    // judged by the dialect's own setting.
    return SafedFullObjectName_(sSchemaName, sTableName, sQuoteCharStart, sQuoteCharEnd, bCaseSencitive, false,
                                m_ciCaseIdentifier, nullptr);
}

std::string TDBVendorOp::DateToExpression(const TDateTimeValue& value) { return "DATE '" + FormatDate(value) + "'"; }

// Times carry milliseconds from FormatTime. DateTimeToExpression joins a date and a time with one
// space inside a TIMESTAMP literal.
std::string TDBVendorOp::TimeToExpression(const TDateTimeValue& value) { return "TIME '" + FormatTime(value) + "'"; }

std::string TDBVendorOp::DateTimeToExpression(const TDateTimeValue& value)
{
    return "TIMESTAMP '" + FormatDate(value) + " " + FormatTime(value) + "'";
}

// Binary values are not written as literals in this dialect; each one becomes SQL null.
std::string TDBVendorOp::BinaryToExpression(const TBytes&) { return "null"; }

std::optional<TRDBMSType> TDBVendorOp::ERDataTypeTarget(TKdExConnection&) { return std::nullopt; }
std::string TDBVendorOp::IsolationStatement(TDBIsolationLebel) { return {}; }

bool TDBVendorOp::TruncateEndsTransaction(TKdExConnection& connection)
{
    // True only for the MySQL, Oracle and PostgreSQL providers; each other named provider gives
    // false.
    switch (connection.InternalDBProviderType()) {
    case iptMySQL:
    case iptOracle:
    case iptPostgreSQL: return true;
    case iptUnknown:
    case iptDB2:
    case iptSQLServer:
    case iptSQLServerCompact:
    case iptInterbase:
    case iptSQLite:
    case iptAccess:
    case iptMongoDB:
    case iptODBC: return false;
    }
    // Reached only for a value outside the listed enumerators.
    return false;
}

std::vector<TColumnHolds> TDBVendorOp::ColumnHolds(TKdExConnection&, const std::string&,
                                                   const TKdExBatchParams& inserter)
{
    // One entry per inserter parameter, in parameter order.
    std::vector<TColumnHolds> holds(static_cast<size_t>(inserter.GetParamCount()));
    for (int i = 0; i < inserter.GetParamCount(); ++i) {
        TColumnHolds& h = holds[static_cast<size_t>(i)];
        h.Name = inserter.GetParamName(i);
        const TFieldType type = inserter.GetParamType(i);
        h.Type = FieldTypeToDisplayName(type);
        // A byte parameter is only marked as binary, and gets no type range.
        if (type == ftBytes) {
            h.Kind = THoldKind::Binary;
            continue;
        }
        // When any column keeps any value, no integer ranges are set.
        if (KeepsAnyValueInAnyColumn()) continue;
        // The ranges follow the integer field type's byte width: 2, 4 or 8.
        if (type == ftSmallint) SetIntegerRange(h, 2, false);
        if (type == ftInteger) SetIntegerRange(h, 4, false);
        if (type == ftLargeint) SetIntegerRange(h, 8, false);
    }
    return holds;
}

TStringList TDBVendorOp::TablesChangedByDelete(TKdExConnection& connection, const std::string& sFullTableName)
{
    TStringList changed;
    const auto resolved = ResolveTableName(connection, sFullTableName);
    // Kept for dialects whose ResolveTableName can answer nullopt. Then no dependent table is
    // reported.
    if (!resolved) return changed;
    // A cascade deletes the child's rows, which takes their own children with them in turn.
    std::vector<std::pair<std::string, std::string>> parents{*resolved};
    // The starting table is seen from the outset, so a foreign key that refers back to it is never
    // listed.
    std::set<std::pair<std::string, std::string>> seen{*resolved};
    // A breadth-first walk: parents grows while it is being walked, and next visits each added
    // table once.
    for (size_t next = 0; next < parents.size(); ++next) {
        const auto keys =
            CreateFkList(connection, connection.SafedFullObjectName(parents[next].first, parents[next].second),
                         std::string());
        for (int i = 0; i < keys->Count(); ++i) {
            const TFKInfo& fk = keys->GetFkInfo(i);
            // The rule is trimmed and upper-cased before it is compared, so ` cascade ` counts as
            // CASCADE.
            const std::string rule = UpperCase(Trim(fk.DeleteRule));
            // PostgreSQL 15 on names the columns a SET NULL or SET DEFAULT is limited to: "SET NULL (a,b)".
            if (rule != "CASCADE" && !rule.starts_with("SET NULL") && !rule.starts_with("SET DEFAULT")) continue;
            const std::pair<std::string, std::string> child{fk.FkSchemaName, fk.FkTableName};
            // A child reached by more than one key or path is listed once, with the first rule
            // met.
            if (!seen.insert(child).second) continue;
            changed.push_back(
                fmt::format("{} (ON DELETE {})", connection.SafedFullObjectName(child.first, child.second), rule));
            // Only a cascade is followed further. SET NULL and SET DEFAULT change the child's rows
            // but delete none, so its own children are untouched. With A→B CASCADE and B→C SET
            // NULL, deleting from A lists B and then C.
            if (rule == "CASCADE") parents.push_back(child);
        }
    }
    return changed;
}

// Both names go in as given, so they must already be quoted where needed.
std::string TDBVendorOp::CopyTableStatement(const std::string& sBackupTable, const std::string& sTable) const
{
    return "create table " + sBackupTable + " as select * from " + sTable;
}

std::string TDBVendorOp::DropTableStatement(const std::string& sTable) const { return "drop table " + sTable; }

// Always throws: the generic dialect has no geometry storage.
TBytes TDBVendorOp::GeometryFromText(std::string_view sText)
{
    throw EConvertError("'" + std::string(sText) + "' cannot be stored as a geometry of this database.");
}

std::string TDBVendorOp::StandardIsolationStatement(TDBIsolationLebel level, std::string_view sSet)
{
    const std::string name = IsolationLevelName(level);
    // sSet is the leading verb, so "SET" gives "SET TRANSACTION ISOLATION LEVEL READ COMMITTED".
    // An unnamed level gives no statement.
    return name.empty() ? std::string() : std::string(sSet) + " TRANSACTION ISOLATION LEVEL " + name;
}

std::string TDBVendorOp::IsolationLevelName(TDBIsolationLebel level)
{
    switch (level) {
    case ilDBReadUncommitted: return "READ UNCOMMITTED";
    case ilDBReadCommited: return "READ COMMITTED";
    case ilDBRepeatableRead: return "REPEATABLE READ";
    case ilDBSerializable: return "SERIALIZABLE";
    }
    // Any level not named above gives an empty name.
    return {};
}

// ---- Inherited routines ----

std::string TDBVendorOp::GetFullProvider(const TKdExConnection& connection)
{
    return ConnectionValue(ConnectionStringToList(connection.ConnectionString()), "Provider");
}

std::string TDBVendorOp::GetProvider(const TKdExConnection& connection)
{
    const std::string provider = GetFullProvider(connection);
    // Only the text before the first "." of the Provider entry; the whole entry when it has no
    // dot.
    return provider.substr(0, provider.find('.'));
}

TVariant TDBVendorOp::GetDatabaseProperty(TKdExConnection& connection, const std::string& sPropertyName)
{
    // A property that is a secret connection key answers empty, and the provider is never asked.
    if (IsSecretConnectionKey(sPropertyName)) return std::string();
    return connection.Provider().GetDatabaseProperty(sPropertyName);
}

std::string TDBVendorOp::GetDatabasePropertyString(TKdExConnection& connection, const std::string& sPropertyName)
{
    const TVariant value = GetDatabaseProperty(connection, sPropertyName);
    return std::visit(
        [](const auto& v) -> std::string {
            using V = std::decay_t<decltype(v)>;
            // Booleans are written as "True" or "False", numbers through fmt and decimals as their
            // text. Any other kind of value becomes an empty string.
            if constexpr (std::is_same_v<V, std::string>)
                return v;
            else if constexpr (std::is_same_v<V, bool>)
                return v ? "True" : "False";
            else if constexpr (std::is_same_v<V, int64_t> || std::is_same_v<V, double>)
                return fmt::format("{}", v);
            else if constexpr (std::is_same_v<V, TDecimalText>)
                return v.Text;
            else
                return std::string();
        },
        value);
}

std::string TDBVendorOp::GetRDBMSName(TKdExConnection& connection) { return connection.Provider().GetRDBMSName(); }

TFieldType TDBVendorOp::FieldTypeNameToFieldType(std::string_view sFieldTypeName) const
{
    struct Row {
        std::initializer_list<std::string_view> names;
        TFieldType type;
    };
    // Names match whole and ignore case, and the first row that matches wins. "smallint" falls
    // under ftInteger and "decimal" under ftFloat.
    static const Row kRows[] = {
        {{"INTEGER", "INT", "BINARY_INTEGER", "TINYINT", "MEDIUMINT", "BIGINT", "YEAR", "smallint"}, ftInteger},
        {{"VARCHAR2", "NVARCHAR2", "VARCHAR", "NVARCHAR", "CHAR", "NCHAR", "CHARACTER", "NCHARACTER",
          "CHARACTER VARYING", "NCHARACTER VARYING", "LONG", "TEXT", "MEDIUMTEXT", "LONGTEXT"},
         ftString},
        {{"MONEY", "CURRENCY"}, ftCurrency},
        {{"NUMBER", "BINARY_FLOAT", "BINARY_DOUBLE", "decimal", "numeric", "SINGLE", "REAL", "FLOAT", "DOUBLE"},
         ftFloat},
        {{"DATETIME", "DATE/TIME", "DATE TIME", "TIMESTAMP", "TIMESTAMP WITH LOCAL TIME ZONE",
          "TIMESTAMP WITH TIME ZONE"},
         ftDateTime},
        {{"TIME", "TIME WITH TIME ZONE", "TIME WITHOUT TIME ZONE"}, ftTime},
        {{"BOOL", "BOOLEAN"}, ftBoolean},
    };
    // DATE is settled before the table: it counts as a date-time when the dialect's DATE holds a
    // time.
    if (SameText(sFieldTypeName, "DATE")) return DateHoldsTime() ? ftDateTime : ftDate;
    for (const Row& row : kRows)
        for (std::string_view name : row.names)
            if (SameText(name, sFieldTypeName)) return row.type;
    // A name in no row, such as "varchar(20)" with its length still attached, gives ftUnknown.
    return ftUnknown;
}

std::string TDBVendorOp::SafedFullObjectName_(const std::string& sSchemaName, const std::string& sTableName,
                                              const std::string& sQuoteCharStart, const std::string& sQuoteCharEnd,
                                              bool bCaseSencitive, bool bCascade, TCaseIdentifier ciCaseIdentifier,
                                              const TStringList* ssNoQuotedList)
{
    TStringList parts;
    // Cascading splits the joined text at each "." outside quotes, so a schema given as `"a.b".c`
    // yields the parts `a.b` and `c`.
    if (bCascade) {
        parts = CascadeParts(sSchemaName + "." + sTableName);
    } else {
        // Without cascading, an empty schema is left out and the name stands alone.
        if (!sSchemaName.empty()) parts.push_back(sSchemaName);
        parts.push_back(sTableName);
    }
    // A leading empty part, as from an empty schema joined with ".", is dropped so that the name
    // does not start with ".".
    if (!parts.empty() && parts.front().empty()) parts.erase(parts.begin());

    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        bool quote = false;
        // A part on the list of unquoted names is never quoted, even if it is reserved or
        // mixed-case.
        if (!ssNoQuotedList || IndexOfText(*ssNoQuotedList, part, false) < 0) {
            // A part is quoted when it is not a plain ASCII identifier or is a reserved word. When
            // the check is case-sensitive, it is also quoted when it differs from the dialect's
            // case fold: under ciUpper, `Orders` becomes `"Orders"`.
            quote = !IsAsciiIdentifier(part) || IsSqlReservedWord(part) ||
                    (bCaseSencitive && ciCaseIdentifier == ciUpper && part != UpperCase(part)) ||
                    (bCaseSencitive && ciCaseIdentifier == ciLower && part != LowerCase(part));
        }
        if (i > 0) out += '.';
        // A quoted part has its closing quote doubled inside, so it reads back unchanged.
        out += quote ? sQuoteCharStart + DoubleQuoteChar(part, sQuoteCharEnd) + sQuoteCharEnd : part;
    }
    return out;
}

void TDBVendorOp::SepalateFullObjectName_(const std::string& sSafedFullObjectName, std::string& sSchemaName,
                                          std::string& sObjectName, const std::string& sQuoteCharStart,
                                          const std::string& sQuoteCharEnd)
{
    sSchemaName.clear();
    sObjectName.clear();
    const std::string& s = sSafedFullObjectName;
    // Empty text gives an empty schema and name.
    if (s.empty()) return;
    // pos runs from 1, and at = pos - 1 is its byte index in s.
    const TTextPos length = TextLength(s);
    TTextPos pos = 1;
    while (pos <= length) {
        const auto at = static_cast<size_t>(pos - 1);
        // A quoted run is skipped whole, so a "." inside it does not split the name.
        if (!sQuoteCharStart.empty() && s.compare(at, sQuoteCharStart.size(), sQuoteCharStart) == 0) {
            const char c = s[at];
            // Single-character quotes of the common kinds go through SkipQuotedText. Any other
            // opening quote is closed by the next sQuoteCharEnd, and the run goes to the end of
            // the text when it is never closed.
            if (sQuoteCharStart.size() == 1 && (c == '"' || c == '\'' || c == '`' || c == '[')) {
                pos = SkipQuotedText(s, pos, false);
            } else {
                const size_t close =
                    sQuoteCharEnd.empty() ? std::string::npos : s.find(sQuoteCharEnd, at + sQuoteCharStart.size());
                pos = close == std::string::npos ? length + 1 : static_cast<TTextPos>(close + sQuoteCharEnd.size()) + 1;
            }
            continue;
        }
        // The first "." outside quotes splits the text, and both sides are trimmed. For `s . t`,
        // that gives `s` and `t`.
        if (s[at] == '.') {
            sSchemaName = Trim(std::string_view(s).substr(0, at));
            sObjectName = Trim(std::string_view(s).substr(at + 1));
            break;
        }
        ++pos;
    }
    // With no "." found, or nothing after the dot, the whole text is the name and the schema is
    // empty. "a." becomes the name "a.".
    if (sObjectName.empty()) {
        sSchemaName.clear();
        sObjectName = s;
    }
    // Each side loses its enclosing quotes only after the split, so `"x.y".t` gives the schema
    // `x.y`.
    sSchemaName = Dequote(sSchemaName, sQuoteCharStart, sQuoteCharEnd);
    sObjectName = Dequote(sObjectName, sQuoteCharStart, sQuoteCharEnd);
}

void TDBVendorOp::SepalateFullObjectName(const std::string& sSafedFullObjectName, std::string& sSchemaName,
                                         std::string& sTableName, const std::string& sQuoteCharStart,
                                         const std::string& sQuoteCharEnd) const
{
    SepalateFullObjectName_(sSafedFullObjectName, sSchemaName, sTableName, sQuoteCharStart, sQuoteCharEnd);
}

std::string TDBVendorOp::TrimString(std::string_view sText)
{
    // The ends are trimmed, then each run of spaces, tabs, CRs and LFs inside becomes a single
    // space: "a \r\n b" becomes "a b".
    const std::string_view s = Trim(sText);
    std::string out;
    out.reserve(s.size());
    bool inRun = false;
    for (char c : s) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (!inRun) out += ' ';
            inRun = true;
            continue;
        }
        inRun = false;
        out += c;
    }
    return out;
}

// The value is escaped by QuoteSqlLiteral under this dialect's backslash rule, then enclosed in
// single quotes.
std::string TDBVendorOp::QuoteLiteral(std::string_view value)
{
    return "'" + QuoteSqlLiteral(value, BackSlashEscape()) + "'";
}

std::string SetBytesLiteral(const TScriptServerSet& set, std::string_view bytes)
{
    // Without escapes, the bytes are written as hex after the introducer, so no byte needs special
    // care.
    if (!set.BytesEscaped) return set.BytesIntroducer + "'" + BytesToHex(bytes) + "'";
    std::string out = set.BytesIntroducer + "'";
    for (const char c : bytes) {
        // With escapes, each byte at 0x80 or above is written as \xHH, a quote is doubled and a
        // backslash is doubled. "a'" followed by 0x88 becomes `a''\x88`.
        if (static_cast<unsigned char>(c) >= 0x80)
            out += fmt::format("\\x{:02X}", static_cast<unsigned char>(c));
        else
            out += c == '\'' ? std::string("''") : c == '\\' ? std::string("\\\\") : std::string(1, c);
    }
    return out + "'";
}

std::vector<std::string> TDBVendorOp::ColumnsOfFileShape(TKdExConnection& connection, const std::string& sFullTableName,
                                                         const TEncoding& file)
{
    // Only Shift_JIS and EUC-JP files are considered; any other file name gives no columns.
    const bool shiftJis = file.Name() == "Shift_JIS";
    std::vector<std::string> columns;
    if (!shiftJis && file.Name() != "EUC-JP") return columns;
    // A column is kept when its server set uses the same lead-byte rules as the file, Shift_JIS or
    // EUC.
    for (const auto& [name, set] : ServerSetColumns(connection, sFullTableName))
        if (set.ShiftJisCodes == shiftJis) columns.push_back(name);
    return columns;
}

} // namespace kdn2
