// SQLite recognition, generated columns, constraints, sources and literals.
#include "dialects/uDBVendorOp_SQLite.h"

#include <algorithm>
#include <map>
#include <string_view>

#include <fmt/format.h>

#include "base/uTextUtils.h"
#include "batch/uKdExBatchExecute.h"
#include "connection/uKdExConnection.h"
#include "connection/uKdExValueCheck.h"
#include "connection/uKdExParams.h"
#include "dbaccess/sqlite/uSQLiteBackend.h"
#include "dbaccess/sqlite/uSQLiteValues.h"
#include "dbaccess/uDbAccess.h"
#include "dialects/uDialectSupport.h"
#include "dialects/uSQLiteExactRows.h"
#include "util/uFieldText.h"
#include "sqltext/uSqlFormat.h"
#include "sqltext/uSqlSupport.h"

namespace kdn2 {

namespace {

// Writes the year zero-padded to four digits and the month and day to two, joined by hyphens: the
// text DateToExpression and DateTimeToExpression put inside their SQL literals.
std::string DateText(const TDateTimeValue& v) { return fmt::format("{:04d}-{:02d}-{:02d}", v.Year, v.Month, v.Day); }

// Hours, minutes and seconds take two digits and the fraction three. Nanoseconds are cut down to
// whole milliseconds by integer division, not rounded: 123456789 ns gives ".123".
std::string TimeText(const TDateTimeValue& v)
{
    return fmt::format("{:02d}:{:02d}:{:02d}.{:03d}", v.Hour, v.Minute, v.Second, v.Nanosecond / 1000000);
}

// The expression of a generated column's definition, upper-cased, with a trailing VIRTUAL or STORED.
std::string GeneratedExpression(const std::string& definition)
{
    // Upper-casing the whole definition lets the searches below ignore letter case, and it also
    // upper-cases names and string literals inside the returned expression.
    const std::string upper = UpperCase(definition);
    const size_t generated = upper.find(" GENERATED ");
    // With no GENERATED keyword, the short form "c AS (...)" is searched over the whole
    // definition.
    const std::string tail = generated == std::string::npos ? upper : upper.substr(generated);
    // Either spelling is cut after its first three characters, " AS", so both keep the bracket.
    // For "c INT GENERATED ALWAYS AS (a+b) STORED", the tail " GENERATED ALWAYS AS (A+B) STORED"
    // yields " (A+B) STORED", and trimming gives "(A+B) STORED".
    for (const char* as : {" AS ", " AS("}) {
        const size_t at = tail.find(as);
        if (at != std::string::npos) return std::string(Trim(tail.substr(at + 3)));
    }
    // A definition with neither spelling of AS gives an empty expression.
    return "";
}

// One token of a text: a word, a quoted name, a bracket group whole, or a single character; comments skipped.
struct TSqlWord {
    // A view into the text handed to SqlWords, valid only while that text lives.
    std::string_view Text;
    // The 1-based position of the word's first character in that text. ReadSQLiteTriggerHead uses
    // it to cut original text between two words.
    TTextPos Pos;
};

// Each step skips blanks and comments and then takes one word. An opening bracket takes its whole
// group through the matching close, and any other character takes the token GetSqlToken reads
// there. The end is capped at length + 1 so an unclosed bracket takes the rest of the text.
std::vector<TSqlWord> SqlWords(std::string_view sql)
{
    std::vector<TSqlWord> words;
    const TTextPos length = TextLength(sql);
    for (TTextPos pos = SkipBlanksAndComments(sql, 1); pos <= length; pos = SkipBlanksAndComments(sql, pos)) {
        TTextPos end = pos + 1;
        // A bracket group stays one word, so a CHECK condition or a column list is a single entry
        // that callers test by its leading "(".
        if (CharAt(sql, pos) == '(')
            end = std::min<TTextPos>(FindClosingBracket(sql, pos, false, true, false, false), length + 1);
        else
            end = pos + std::max<TTextPos>(1, static_cast<TTextPos>(GetSqlToken(sql, pos, false, false).size()));
        // Positions are 1-based, so the view starts one byte earlier in the 0-based string_view.
        words.push_back({sql.substr(pos - 1, end - pos), pos});
        pos = end;
    }
    return words;
}

// Compares a whole word to a keyword with SameText, so "check" and "CHECK" both match. A word that
// only begins with the keyword does not match.
bool IsWord(const TSqlWord& word, std::string_view keyword) { return SameText(word.Text, keyword); }

// A name as SQLite reads it: the quotes of "a""b", `a`, [a] or 'a' removed.
std::string UnquotedName(std::string_view name)
{
    // One character or none cannot carry both an opening and a closing quote, so it is returned
    // unchanged.
    if (name.size() < 2) return std::string(name);
    const char open = name.front();
    // A square bracket closes with its partner, and every other quote character closes with
    // itself.
    const char close = open == '[' ? ']' : open;
    // The text is left as it is unless it starts with one of the four quotes and ends with the
    // matching closer.
    if ((open != '"' && open != '`' && open != '[' && open != '\'') || name.back() != close) return std::string(name);
    const std::string_view inner = name.substr(1, name.size() - 2);
    // Inside brackets nothing is escaped. In the other quotes a doubled closer stands for one
    // character, so "a""b" becomes a"b and 'it''s' becomes it's.
    return open == '[' ? std::string(inner) : ReplaceTextAll(inner, std::string(2, close), std::string(1, close));
}

// The inside of a bracket group "( ... )", trimmed.
std::string BracketInside(std::string_view group)
{
    // Text that is not a bracket group is returned unchanged.
    if (group.size() < 2 || group.front() != '(') return std::string(group);
    // The closing bracket is dropped only if present, because SqlWords ends an unclosed group at
    // the end of the text. "( a > 0 )" gives "a > 0".
    return std::string(Trim(std::string(group.substr(1, group.size() - (group.back() == ')' ? 2 : 1)))));
}

// Rows of one metadata kind of the table, as the SQLite back end reads them, on the internal road and through the
// ODBC driver alike: the driver's own catalogue functions name a table's keys and indexes otherwise (its rowid as an
// index "sqlite_autoindex_0", no key order, no foreign keys), so both roads read the pragmas the same way.
std::unique_ptr<TDataSet> CatalogueRows(TKdExConnection& connection, const std::string& sKind,
                                        const std::string& sSchema, const std::string& sTable,
                                        const std::string& sTableTypes = {})
{
    // The schema and table always go in as restrictions, even when empty. The table-type filter is
    // added only when the caller names one, for example "TABLE,VIEW".
    TDbOptions restrictions;
    restrictions.Set("TABLE_SCHEMA", sSchema);
    restrictions.Set("TABLE_NAME", sTable);
    if (!sTableTypes.empty()) restrictions.Set("TABLE_TYPE", sTableTypes);
    return SQLiteMetaData(
        [&connection](const std::string& sql, const std::vector<std::string>& args) {
            TKdExParameters params;
            for (size_t i = 0; i < args.size(); ++i)
                params.AddParam(fmt::format("a{}", i + 1), ftWideString, 0, args[i], pdInput);
            return connection.CreateResultSet_Meta(sql, &params);
        },
        sKind, restrictions);
}

std::string SqliteFieldText(const TDataSet& ds, const char* name)
{
    // A NULL field reads as an empty string, so callers cannot tell NULL from empty text. An empty
    // constraint or index name therefore groups together with an unnamed one.
    const TField& field = ds.FieldByName(name);
    return field.IsNull() ? std::string() : field.AsString();
}

} // namespace

// Table and column constraints share one walk over each definition's words. A CONSTRAINT name is
// held until a CHECK takes it. Any other constraint keyword clears it first, so in "CONSTRAINT pk
// PRIMARY KEY (a) CHECK (a > 0)" the check stays unnamed. An unnamed check gets an empty name.
std::vector<TSQLiteCheck> SQLiteCheckConstraints(std::string_view createTableSql)
{
    std::vector<TSQLiteCheck> checks;
    for (const std::string& definition : SQLiteTableDefinitions(createTableSql)) {
        const std::vector<TSqlWord> words = SqlWords(definition);
        std::string name;
        for (size_t i = 0; i < words.size(); ++i) {
            if (IsWord(words[i], "CONSTRAINT") && i + 1 < words.size()) {
                // The pre-increment consumes the name word, so a constraint named "check" is not
                // read as the keyword.
                name = UnquotedName(words[++i].Text);
            } else if (IsWord(words[i], "CHECK") && i + 1 < words.size() && words[i + 1].Text.front() == '(') {
                checks.push_back({name, BracketInside(words[++i].Text)});
                // A name is used at most once; a second CHECK in the same definition is unnamed
                // unless it has its own CONSTRAINT.
                name.clear();
            } else if (IsWord(words[i], "PRIMARY") || IsWord(words[i], "UNIQUE") || IsWord(words[i], "NOT") ||
                       IsWord(words[i], "REFERENCES") || IsWord(words[i], "FOREIGN") || IsWord(words[i], "DEFAULT") ||
                       IsWord(words[i], "COLLATE") || IsWord(words[i], "GENERATED") || IsWord(words[i], "AS")) {
                name.clear();
            }
        }
    }
    return checks;
}

void ReadSQLiteTriggerHead(std::string_view sql, TTriggerInfo& info)
{
    const std::vector<TSqlWord> words = SqlWords(sql);
    size_t i = 0;
    while (i < words.size() && !IsWord(words[i], "TRIGGER")) ++i;
    ++i;
    // IF NOT EXISTS is three words, all skipped together.
    if (i < words.size() && IsWord(words[i], "IF")) i += 3; // IF NOT EXISTS
    ++i;                                                    // the trigger's name
    // A dot after the first name word means it was a schema: the dot and the real name are skipped
    // as well. For "CREATE TRIGGER main . t AFTER", the first name word is "main", the next word
    // is ".", and i lands on AFTER.
    if (i + 1 < words.size() && words[i].Text == ".") i += 2;
    // SQLite triggers fire for each row; BEFORE is what a trigger without a timing does.
    info.Timing = ttBeforeRow;
    // Timing and events come before ON; the loop stops on ON and the WHEN search starts from
    // there.
    for (; i < words.size() && !IsWord(words[i], "ON"); ++i) {
        if (IsWord(words[i], "AFTER"))
            info.Timing = ttAfterRow;
        else if (IsWord(words[i], "INSTEAD") && i + 1 < words.size() && IsWord(words[i + 1], "OF"))
            info.Timing = ttInsteadOf, ++i;
        else if (IsWord(words[i], "INSERT"))
            info.UseInsert = true;
        else if (IsWord(words[i], "DELETE"))
            info.UseDelete = true;
        else if (IsWord(words[i], "UPDATE"))
            info.UseUpdate = true;
        else if (IsWord(words[i], "OF"))
            for (; i + 1 < words.size() && !IsWord(words[i + 1], "ON"); ++i)
                if (words[i + 1].Text != ",")
                    info.ColumnNames += (info.ColumnNames.empty() ? "" : ",") + UnquotedName(words[i + 1].Text);
    }
    // Only a WHEN between ON and BEGIN counts. The first one found is taken and the loop ends.
    for (; i < words.size() && !IsWord(words[i], "BEGIN"); ++i) {
        if (!IsWord(words[i], "WHEN") || i + 1 >= words.size()) continue;
        size_t end = i + 1;
        while (end < words.size() && !IsWord(words[end], "BEGIN")) ++end;
        // The condition is cut from the original text by word positions, not rebuilt from words,
        // so its spacing and inner comments stay as written.
        const TTextPos from = words[i + 1].Pos;
        // Without a BEGIN, the condition runs to the end of the text.
        const TTextPos to = end < words.size() ? words[end].Pos : TextLength(sql) + 1;
        info.WhenExpression = Trim(std::string(sql.substr(from - 1, to - from)));
        break;
    }
}

// Splits the body of the first bracket group in a CREATE TABLE text into its comma-separated
// definitions, in declaration order. CreateTableColumnDetailList relies on that order to pair
// columns with definitions. Whitespace runs collapse to one space, comments are dropped, and
// quoted text and nested groups are copied whole. "t (a INT,  b TEXT -- x\n, CHECK (a > 0))" gives
// "a INT", "b TEXT" and "CHECK (a > 0)".
TStringList SQLiteTableDefinitions(std::string_view sql)
{
    TStringList definitions;
    const size_t open = sql.find('(');
    // A text with no bracket at all has no definitions.
    if (open == std::string_view::npos) return definitions;
    const TTextPos openPos = static_cast<TTextPos>(open + 1);
    const TTextPos close = FindClosingBracket(sql, openPos, false, true, false, false);
    // The view leaves out both brackets: the returned close is the position after ')'. With no
    // closing bracket, the cap makes it the rest of the text after '('.
    const std::string_view body = sql.substr(open + 1, std::min<size_t>(close - 1, sql.size() + 1) - open - 2);
    const TTextPos length = TextLength(body);
    std::string piece;
    TTextPos pos = SkipBlanksAndComments(body, 1);
    while (pos <= length) {
        const char c = CharAt(body, pos);
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            // Each run of blanks becomes one space, added only if the piece does not already end
            // in one.
            if (!piece.empty() && piece.back() != ' ') piece += ' ';
            pos = SkipBlanksAndComments(body, pos);
        } else if (c == '-' && CharAt(body, pos + 1) == '-') {
            pos = SkipBlanksAndComments(body, pos);
        } else if (c == '/' && CharAt(body, pos + 1) == '*') {
            pos = SkipBlanksAndComments(body, pos);
        } else if (c == '\'' || c == '"' || c == '`') {
            // Quoted names and strings are copied whole, so a comma inside 'a,b' does not split a
            // definition.
            const TTextPos end = std::min<TTextPos>(SkipQuotedText(body, pos, false), length + 1);
            piece += body.substr(pos - 1, end - pos);
            pos = end;
        } else if (c == '(' || c == '[' || c == '{') {
            // A nested group is copied whole, so the commas of DECIMAL(10,2) or of a multi-column
            // key stay inside their definition.
            const TTextPos end =
                std::min<TTextPos>(FindClosingBracket(body, pos, false, true, false, false), length + 1);
            piece += body.substr(pos - 1, end - pos);
            pos = end;
        } else if (c == ',') {
            // Only a top-level comma ends a definition. Two commas in a row give an empty entry.
            definitions.push_back(std::string(Trim(piece)));
            piece.clear();
            ++pos;
        } else {
            // Before each plain token a space is added unless the piece already ends in one.
            // Quoted text and bracket groups are appended with no space, so "CHECK(a>0)" stays
            // joined.
            const std::string_view token = GetSqlToken(body, pos, false, false);
            if (!piece.empty() && piece.back() != ' ') piece += ' ';
            piece += token;
            // A step of at least one character keeps the loop moving where GetSqlToken returns an
            // empty token.
            pos += std::max<TTextPos>(1, static_cast<TTextPos>(token.size()));
        }
    }
    // The last definition has no comma after it. It is added only when not blank, so a trailing
    // comma adds nothing more.
    if (!std::string(Trim(piece)).empty()) definitions.push_back(std::string(Trim(piece)));
    return definitions;
}

TDbErrorKind TDBVendorOp_SQLite::ErrorKindOf(const EDbError& e) const
{
    // A kind the error already carries is kept; only an unclassified error is read by its message.
    if (e.Kind() != TDbErrorKind::Other) return e.Kind();
    std::string_view message = e.what();
    // sqliteodbc puts "[SQLite]" before the library's message.
    if (message.starts_with("[SQLite]")) message.remove_prefix(8);
    for (const std::string_view words : {"no such table", "no such column", "no such function", "no such view",
                                         "no such index", "no such trigger", "unknown database"})
        if (message.starts_with(words)) return TDbErrorKind::MissingObject;
    return TDbErrorKind::Other;
}

bool TDBVendorOp_SQLite::ValidateDriver(TKdExConnection& connection)
{
    // Any one test accepts: the internal SQLite provider, a provider named SQLite in any case, or
    // a DBMS name containing SQLITE.
    bool accepted = (connection.IsInternalConnection() && connection.InternalDBProviderType() == iptSQLite) ||
                    UpperCase(GetProvider(connection)) == "SQLITE" ||
                    UpperCase(GetDatabasePropertyString(connection, "DBMS Name")).find("SQLITE") != std::string::npos;
    if (accepted) connection.Log().Write("DB : SQLite", llInfo);
    return accepted;
}

std::unique_ptr<TDataSet> TDBVendorOp_SQLite::OpenExportRows(TKdExConnection& connection,
                                                             const std::string& sFullTableName,
                                                             const std::string& sOrderBy)
{
    // The embedded library hands each stored value over as it is.
    if (connection.IsInternalConnection() && connection.InternalDBProviderType() == iptSQLite) return nullptr;
    // Over any other road, rows come from OpenSQLiteExactRows in the given order.
    return OpenSQLiteExactRows(connection, *this, sFullTableName, sOrderBy);
}

std::unique_ptr<TDataSet> TDBVendorOp_SQLite::OpenScriptQueryRows(TKdExConnection& connection, const std::string& sSql,
                                                                  TKdExParameters* params)
{
    // As in OpenExportRows, the embedded library gets null and any other road reads through
    // OpenSQLiteExactQueryRows.
    if (connection.IsInternalConnection() && connection.InternalDBProviderType() == iptSQLite) return nullptr;
    return OpenSQLiteExactQueryRows(connection, *this, sSql, params);
}

std::string TDBVendorOp_SQLite::GetRDBMSVersion(TKdExConnection& connection)
{
    // The version is asked once per object and cached in m_sEngineVersion, so later calls reuse it
    // whichever connection they pass.
    if (!m_sEngineVersion) m_sEngineVersion = connection.Query1("select sqlite_version()");
    return *m_sEngineVersion;
}

bool TDBVendorOp_SQLite::IsSupport(TKdExConnection&, TDBOpFunctionId functionId)
{
    // Only these three function ids are reported as supported; every other id answers false.
    return functionId == dbfExplain || functionId == dbfConstraintList || functionId == dbfValueToExpression;
}

std::optional<std::pair<std::string, std::string>> TDBVendorOp_SQLite::ResolveTableName(TKdExConnection& connection,
                                                                                        const std::string& sTypedName)
{
    std::string schema, table;
    connection.SepalateFullObjectName(sTypedName, schema, table);
    // An empty schema and "main", in any case, both mean the main database.
    const bool main = schema.empty() || SameText(schema, "main");
    // An attached or temporary database keeps its own list of objects.
    const std::string master = main ? std::string("sqlite_master")
                               : SameText(schema, "temp")
                                   ? std::string("sqlite_temp_master")
                                   : "\"" + ReplaceTextAll(schema, "\"", "\"\"") + "\".sqlite_master";
    std::unique_ptr<TDataSet> ds;
    try {
        // The name is matched with collate nocase, so "ORDERS" finds a table stored as "Orders".
        // Tables and views both count.
        ds = connection.CreateResultSet_Meta("select name from " + master +
                                             " where type in ('table', 'view') and name = " + QuoteLiteral(table) +
                                             " collate nocase");
    } catch (const EDbError& e) {
        // No database of that name is attached ("no such table: x.sqlite_master"); any other failure is the
        // caller's.
        if (e.Kind() != TDbErrorKind::MissingObject) throw;
        return std::nullopt;
    }
    // No table or view of that name gives no result rather than an error.
    if (ds->Eof()) return std::nullopt;
    // The name comes back with its stored letter case. The schema is empty for main, so "main.t"
    // and "t" resolve alike.
    return std::make_pair(main ? std::string() : schema, ds->Fields(0).AsString());
}

std::unique_ptr<TDataSet> TDBVendorOp_SQLite::DeclaredTypes(TKdExConnection& connection,
                                                            const std::string& sFullTableName)
{
    std::string schema, table;
    connection.SepalateFullObjectName(sFullTableName, schema, table);
    try {
        return connection.CreateResultSet_Meta("select name, type from pragma_table_xinfo(" + QuoteLiteral(table) +
                                               (schema.empty() ? std::string() : ", " + QuoteLiteral(schema)) + ")");
    } catch (const EDbError& e) {
        // A library before pragma_table_xinfo (3.26) answers no such table: the driver's types stay, and the warning
        // says so.
        if (ErrorKindOf(e) != TDbErrorKind::MissingObject) throw;
        connection.Log().WriteWarn("SQLite declared types of " + sFullTableName +
                                   " not read (numbers go unchecked against the columns' affinities): " + e.what());
        return nullptr;
    }
}

// The base holds are refined only for columns whose kind is still Any. Each such column takes a
// kind from the affinity of its declared type. "BIGINT" becomes LooseInteger, "VARCHAR(10)"
// becomes Text, and an empty type leaves Any.
std::vector<TColumnHolds> TDBVendorOp_SQLite::ColumnHolds(TKdExConnection& connection,
                                                          const std::string& sFullTableName,
                                                          const TKdExBatchParams& inserter)
{
    std::vector<TColumnHolds> holds = TDBVendorOp::ColumnHolds(connection, sFullTableName, inserter);
    const std::unique_ptr<TDataSet> ds = DeclaredTypes(connection, sFullTableName);
    // Without declared types (older library) the base holds are returned unchanged.
    if (!ds) return holds;
    for (; !ds->Eof(); ds->Next()) {
        const std::string name = SqliteFieldText(*ds, "name");
        const auto h =
            std::find_if(holds.begin(), holds.end(), [&name](const TColumnHolds& c) { return SameText(c.Name, name); });
        if (h == holds.end() || h->Kind != THoldKind::Any) continue;
        h->Type = SqliteFieldText(*ds, "type");
        switch (SQLiteAffinity(h->Type)) {
        case TSQLiteAffinity::Integer:
        // NUMERIC affinity is held like INTEGER, so "DECIMAL(20,2)" becomes LooseInteger.
        case TSQLiteAffinity::Numeric: h->Kind = THoldKind::LooseInteger; break;
        case TSQLiteAffinity::Real: h->Kind = THoldKind::LooseReal; break;
        // The column turns a number into its own text of it (a real in 15 digits): the field goes as the text
        // written, whatever it looks like.
        case TSQLiteAffinity::Text: h->Kind = THoldKind::Text; break;
        // BLOB affinity stores values as given, so the kind stays Any.
        case TSQLiteAffinity::Blob: break;
        }
    }
    return holds;
}

TStringList TDBVendorOp_SQLite::TablesChangedByDelete(TKdExConnection& connection, const std::string& sFullTableName)
{
    const std::unique_ptr<TDataSet> ds = connection.CreateResultSet_Meta("pragma foreign_keys");
    if (ds->Eof() || ds->Fields(0).AsString() != "1") return {};
    return TDBVendorOp::TablesChangedByDelete(connection, sFullTableName);
}

// The tests run in SQLite's order and the first match wins. "BIGINT" and even "FLOATING POINT"
// (which contains INT) give Integer, "VARCHAR" gives Text, an empty or blank type gives Blob,
// "DOUBLE PRECISION" gives Real, and "DECIMAL(10,2)" falls through to Numeric.
TSQLiteAffinity SQLiteAffinity(std::string_view declaredType)
{
    const std::string upper = UpperCase(declaredType);
    const auto has = [&upper](const char* part) { return upper.find(part) != std::string::npos; };
    if (has("INT")) return TSQLiteAffinity::Integer;
    if (has("CHAR") || has("CLOB") || has("TEXT")) return TSQLiteAffinity::Text;
    if (has("BLOB") || Trim(upper).empty()) return TSQLiteAffinity::Blob;
    if (has("REAL") || has("FLOA") || has("DOUB")) return TSQLiteAffinity::Real;
    return TSQLiteAffinity::Numeric;
}

std::unique_ptr<TColumnList> TDBVendorOp_SQLite::CreateTableColumnList(TKdExConnection& connection,
                                                                       const std::string& sFullTableName)
{
    auto list = TDBVendorOp::CreateTableColumnList(connection, sFullTableName);
    // The internal road already binds by the library's own reading, and an empty list has nothing
    // to retype.
    if (connection.IsInternalConnection() || list->Count() == 0) return list;
    // sqliteodbc describes a column by a table of names of its own (a DECIMAL, a MONEY or a STRINGINT column and
    // every binary one, BINARY(4), IMAGE, LONGBLOB, as text), and an import binds each field by its column's type:
    // every column takes the type the embedded library reads its declared type as, so that a field goes to the
    // driver as the value the internal road binds (9007199254740993.00 into a DECIMAL(20,2) as that decimal, hex
    // into a BINARY(4) as its bytes). A key the driver numbers itself stays its own.
    const std::unique_ptr<TDataSet> ds = DeclaredTypes(connection, sFullTableName);
    if (!ds) return list;
    for (; !ds->Eof(); ds->Next()) {
        const std::string name = SqliteFieldText(*ds, "name");
        TColumnInfo* column = list->Find(name);
        if (!column || column->NDataType == ftAutoInc) continue;
        // SQLiteTableColumnDef maps a declared type to a field type; the display name is refreshed
        // so both fields agree.
        const TFieldType declared = SQLiteTableColumnDef(name, SqliteFieldText(*ds, "type")).DataType;
        column->NDataType = declared;
        column->DataType = FieldTypeToDisplayName(declared);
    }
    return list;
}

std::unique_ptr<TColumnList> TDBVendorOp_SQLite::CreateTableColumnDetailList(TKdExConnection& connection,
                                                                             const std::string& sFullTableName)
{
    auto list = TDBVendorOp::CreateTableColumnDetailList(connection, sFullTableName);
    try {
        std::string schema, table;
        connection.SepalateFullObjectName(sFullTableName, schema, table);
        // table_xinfo marks generated columns (hidden 2 virtual, 3 stored) whichever way they were written, and
        // holds each default as the SQL text it was declared with.
        std::vector<std::string> generated;
        {
            // A key column takes NULL unless it is the rowid (a lone INTEGER key that needs no index of its own:
            // INTEGER PRIMARY KEY DESC gets one and is no rowid) or the table has no rowid: only those refuse NULL
            // without a NOT NULL of their own.
            const std::string args =
                QuoteLiteral(table) + (schema.empty() ? std::string() : ", " + QuoteLiteral(schema));
            auto ds = connection.CreateResultSet_Meta(
                "select x.name, x.type, x.hidden, x.dflt_value, x.\"notnull\" or (x.pk > 0 and (coalesce((select l.wr "
                "from "
                "pragma_table_list l where l.name = " +
                QuoteLiteral(table) + (schema.empty() ? std::string() : " and l.schema = " + QuoteLiteral(schema)) +
                "), 0) or (upper(x.type) = 'INTEGER' and (select count(*) from pragma_table_xinfo(" + args +
                ") k where k.pk > 0) = 1 and not exists (select 1 from pragma_index_list(" + args +
                ") i where i.origin = 'pk')))) as refuses_null from pragma_table_xinfo(" + args + ") x");
            for (; !ds->Eof(); ds->Next()) {
                const std::string name = ds->FieldByName("name").AsString();
                const std::string hidden = ds->FieldByName("hidden").AsString();
                // Hidden values 2 and 3 mark generated columns. Other hidden values, such as the
                // hidden columns of a virtual table, are not collected.
                if (hidden == "2" || hidden == "3") generated.push_back(name);
                const bool refusesNull = ds->FieldByName("refuses_null").AsString() == "1";
                // The type as declared, size included ("char(1)"): SQLite keeps no other.
                const std::string declared = ds->FieldByName("type").AsString();
                for (int i = 0; i < list->Count(); ++i)
                    if (list->GetColumnInfo(i).Name == name) {
                        list->GetColumnInfo(i).IsNotNull = refusesNull;
                        list->GetColumnInfo(i).DataType = declared;
                    }
                const TField& def = ds->FieldByName("dflt_value");
                // A column without a declared default keeps the provider's default.
                if (def.IsNull()) continue;
                for (int i = 0; i < list->Count(); ++i)
                    if (list->GetColumnInfo(i).Name == name) list->GetColumnInfo(i).DefalutValue = def.AsString();
            }
        }
        if (generated.empty()) return list;
        // The CREATE text is read from the main sqlite_master by table name alone. When that finds
        // no row, the columns are left unmarked.
        auto ds = connection.CreateResultSet_Meta("select sql from sqlite_master where type='table' and name = " +
                                                  QuoteLiteral(table));
        if (ds->Eof()) return list;
        const TStringList definitions = SQLiteTableDefinitions(ds->FieldByName("sql").AsString());
        // The i-th list column is paired with the i-th definition, on the assumption that the list
        // keeps declaration order. Table constraints follow all columns and so are never paired.
        // The loop stops at the shorter of the two.
        for (int i = 0; i < list->Count() && static_cast<size_t>(i) < definitions.size(); ++i) {
            TColumnInfo& column = list->GetColumnInfo(i);
            if (std::find(generated.begin(), generated.end(), column.Name) == generated.end()) continue;
            column.IsVirtualColumn = true;
            column.DataType = "<Virtual column>";
            // The expression comes upper-cased and keeps its VIRTUAL or STORED word, for example
            // "(A+B) STORED".
            column.VirtualColumnDef = GeneratedExpression(definitions[static_cast<size_t>(i)]);
        }
    } catch (const EDbError& e) {
        // A library before pragma_table_xinfo (3.26) answers no such table: the provider's list, as far as it was
        // adjusted, is the answer, and the warning says the generated columns are not marked.
        if (e.Kind() != TDbErrorKind::MissingObject) throw;
        connection.Log().WriteWarn("SQLite generated columns of " + sFullTableName + " not read: " + e.what());
    }
    return list;
}

std::unique_ptr<TTableList> TDBVendorOp_SQLite::CreateTableList(TKdExConnection& connection, const std::string& sSchema,
                                                                bool /*bEnumSysTable*/, bool bEnumView)
{
    // bEnumSysTable is ignored; only table types (and views when asked) are requested from the
    // catalogue.
    auto list = std::make_unique<TTableList>();
    // The back end's system tables (SQLite's own, the shadow tables of a full-text index) are the database's
    // workings, never a table of the user's: no list names them.
    auto ds = CatalogueRows(connection, "tables", sSchema, {}, bEnumView ? "TABLE,VIEW" : "TABLE");
    for (; !ds->Eof(); ds->Next()) {
        const std::string schema = SqliteFieldText(*ds, "TABLE_SCHEMA");
        const std::string name = SqliteFieldText(*ds, "TABLE_NAME");
        // Each entry takes the connection's full name of schema and table, and counts as a view
        // only when its type is exactly "VIEW".
        list->AddTableInfo(connection.SafedFullObjectName(schema, name), schema, name,
                           SqliteFieldText(*ds, "TABLE_TYPE") == "VIEW", false, false, false, true);
    }
    return list;
}

std::string TDBVendorOp_SQLite::GetTablePrimaryKey(TKdExConnection& connection, const std::string& sFullTableName)
{
    std::string schema, table;
    connection.SepalateFullObjectName(sFullTableName, schema, table);
    std::string key;
    {
        // The loop stops at the first PRIMARY KEY constraint; a table without one gives an empty
        // key.
        auto ds = CatalogueRows(connection, "constraints", schema, table);
        for (; !ds->Eof() && key.empty(); ds->Next())
            if (SqliteFieldText(*ds, "CONSTRAINT_TYPE") == "PRIMARY KEY") key = SqliteFieldText(*ds, "CONSTRAINT_NAME");
    }
    if (key.empty()) return {};
    std::string columns;
    // The key's columns come in the order the catalogue lists them, joined by commas, for example
    // "a,b" for PRIMARY KEY (a, b).
    auto ds = CatalogueRows(connection, "constraintcolumns", schema, table);
    for (; !ds->Eof(); ds->Next())
        if (SqliteFieldText(*ds, "CONSTRAINT_NAME") == key)
            columns += (columns.empty() ? "" : ",") + SqliteFieldText(*ds, "COLUMN_NAME");
    return columns;
}

std::unique_ptr<TIndexList> TDBVendorOp_SQLite::CreateIndexList(TKdExConnection& connection,
                                                                const std::string& sFullTableName)
{
    std::string schema, table;
    connection.SepalateFullObjectName(sFullTableName, schema, table);
    // The key columns of every index of the table in one request, by index name, in their order.
    std::map<std::string, TIndexColumnList> keyColumns;
    {
        // Each row adds one column to its index's list, so a composite index gathers its columns
        // in row order. DESC marks the column descending.
        auto ds = CatalogueRows(connection, "indexcolumns", schema, table);
        for (; !ds->Eof(); ds->Next()) {
            TIndexColumn column{SqliteFieldText(*ds, "COLUMN_NAME"), std::nullopt};
            if (SameText(SqliteFieldText(*ds, "SORT_ORDER"), "DESC"))
                column.Properties = TIndexColumnProperties{true, false};
            keyColumns[SqliteFieldText(*ds, "INDEX_NAME")].push_back(std::move(column));
        }
    }
    auto list = std::make_unique<TIndexList>();
    {
        auto ds = CatalogueRows(connection, "indexes", schema, table);
        for (; !ds->Eof(); ds->Next()) {
            const std::string name = SqliteFieldText(*ds, "INDEX_NAME");
            // The back end names the index of the primary key "autoindex0", whatever the key is called.
            list->AddIndexInfo(name, keyColumns[name], LowerCase(name) == "autoindex0",
                               SqliteFieldText(*ds, "UNIQUE") == "1", false);
        }
    }
    // Sorting happens before the per-index refinement, so indexes are refined in sorted order.
    list->SortIndexList();
    // The same choice of master table as in ResolveTableName: main, temp, or the attached
    // database's own, with its name quoted.
    const std::string master = schema.empty() || SameText(schema, "main") ? std::string("sqlite_master")
                               : SameText(schema, "temp")
                                   ? std::string("sqlite_temp_master")
                                   : "\"" + ReplaceTextAll(schema, "\"", "\"\"") + "\".sqlite_master";
    for (int i = 0; i < list->Count(); ++i) {
        TIndexInfo& index = list->GetIndexInfo(i);
        try {
            auto ds = connection.CreateResultSet_Meta(
                "select sql from " + master + " where type = 'index' and name = " + QuoteLiteral(index.IndexName));
            // An index SQLite made for a key has no text.
            const TSQLiteIndexText text =
                ds->Eof() || ds->Fields(0).IsNull() ? TSQLiteIndexText{} : SQLiteIndexText(ds->Fields(0).AsString());
            ds.reset();
            // A partial index keeps its condition as "WHERE ...", and a full index gets an empty
            // option.
            index.Option = text.Where.empty() ? std::string() : "WHERE " + text.Where;
            // The pragmas name no column for an expression key: its text stands in its place. A key compared by a
            // collation of its own (unique (v collate nocase)) says so.
            auto keys = connection.CreateResultSet_Meta(
                "select cid, name, \"desc\", coll from pragma_index_xinfo(" + QuoteLiteral(index.IndexName) +
                (schema.empty() ? std::string() : ", " + QuoteLiteral(schema)) + ") where key = 1 order by seqno");
            TIndexColumnList columns;
            // Only key columns are read, in key order, and k counts them. The k-th expression key
            // therefore takes the k-th key text of the CREATE INDEX.
            for (size_t k = 0; !keys->Eof(); keys->Next(), ++k) {
                TIndexColumn column{keys->Fields(1).IsNull() ? std::string() : keys->Fields(1).AsString(),
                                    std::nullopt};
                const std::string collation = keys->Fields(3).IsNull() ? std::string() : keys->Fields(3).AsString();
                if (keys->Fields(0).AsString() == "-2")
                    column.Name = k < text.Keys.size() ? text.Keys[k] : std::string();
                else if (!collation.empty() && !SameText(collation, "BINARY"))
                    column.Name += " collate " + collation;
                if (keys->Fields(2).AsString() == "1") column.Properties = TIndexColumnProperties{true, false};
                columns.push_back(std::move(column));
            }
            if (!columns.empty()) index.ColumnList = std::move(columns);
        } catch (const EDbError& e) {
            // A library before pragma_index_xinfo answers no such table: the index stays as the driver listed it.
            if (e.Kind() != TDbErrorKind::MissingObject) throw;
            connection.Log().WriteWarn("SQLite index " + index.IndexName + " read as listed: " + e.what());
        }
    }
    return list;
}

std::unique_ptr<TConstraintList> TDBVendorOp_SQLite::CreateConstraintList(TKdExConnection& connection,
                                                                          const std::string& sFullTableName)
{
    auto list = std::make_unique<TConstraintList>();
    std::string schema, table;
    connection.SepalateFullObjectName(sFullTableName, schema, table);
    std::map<std::string, std::string> columns;
    {
        // Columns are joined by commas per constraint name in catalogue order. All unnamed
        // constraints share the empty name's entry.
        auto ds = CatalogueRows(connection, "constraintcolumns", schema, table);
        for (; !ds->Eof(); ds->Next()) {
            std::string& text = columns[SqliteFieldText(*ds, "CONSTRAINT_NAME")];
            text += (text.empty() ? "" : ",") + SqliteFieldText(*ds, "COLUMN_NAME");
        }
    }
    {
        auto ds = CatalogueRows(connection, "constraints", schema, table);
        for (; !ds->Eof(); ds->Next()) {
            const std::string name = SqliteFieldText(*ds, "CONSTRAINT_NAME");
            // A constraint with no listed columns gets an empty column text, since indexing the
            // map creates one.
            list->AddConstraintInfo(name, SqliteFieldText(*ds, "CONSTRAINT_TYPE"), schema, table, columns[name]);
        }
    }
    // SQLite keeps no catalogue of CHECK constraints: its CREATE text is their one record.
    auto sql = connection.CreateResultSet_Meta("select sql from sqlite_master where type = 'table' and name = " +
                                               QuoteLiteral(table));
    if (!sql->Eof())
        for (const TSQLiteCheck& check : SQLiteCheckConstraints(sql->FieldByName("sql").AsString()))
            list->AddConstraintInfo(check.Name, "CHECK", schema, table, check.Condition);
    return list;
}

std::unique_ptr<TFKList> TDBVendorOp_SQLite::CreateFkList(TKdExConnection& connection,
                                                          const std::string& sPkFullTableName,
                                                          const std::string& sFkFullTableName)
{
    auto list = std::make_unique<TFKList>();
    std::string pkSchema, pkTable, fkSchema, fkTable;
    connection.SepalateFullObjectName(sPkFullTableName, pkSchema, pkTable);
    connection.SepalateFullObjectName(sFkFullTableName, fkSchema, fkTable);
    struct TRow {
        // One row per column of each foreign key: the child table, the key's id within it, the
        // parent as written, the column pair and the two actions. ToIsNull marks a REFERENCES that
        // named no parent columns.
        std::string FkTable, Id, PkTable, From, To, OnUpdate, OnDelete;
        bool ToIsNull = false;
    };
    std::vector<TRow> rows;
    // The parent as the REFERENCES clause wrote it, by the letter case of its table.
    std::map<std::string, std::string> tableNames;
    {
        // Every foreign key of every table in the main database is read at once. The order by
        // table, id and seq keeps each key's columns adjacent and in key order, which the merging
        // below depends on.
        auto ds = connection.CreateResultSet_Meta(
            "select m.name as fk_table, p.id, p.\"table\" as pk_table, p.\"from\" as fk_column, p.\"to\" as "
            "pk_column, p.on_update, p.on_delete from sqlite_master m join pragma_foreign_key_list(m.name) p where "
            "m.type = 'table' order by m.name, p.id, p.seq");
        for (; !ds->Eof(); ds->Next())
            rows.push_back({ds->FieldByName("fk_table").AsString(), ds->FieldByName("id").AsString(),
                            ds->FieldByName("pk_table").AsString(), ds->FieldByName("fk_column").AsString(),
                            ds->FieldByName("pk_column").AsString(), ds->FieldByName("on_update").AsString(),
                            ds->FieldByName("on_delete").AsString(), ds->FieldByName("pk_column").IsNull()});
        auto names = connection.CreateResultSet_Meta("select name from sqlite_master where type = 'table'");
        for (; !names->Eof(); names->Next()) {
            const std::string name = names->FieldByName("name").AsString();
            // Upper-cased name to stored name, so a parent written as "PARENT" is reported under
            // its stored case, for example "Parent".
            tableNames.emplace(UpperCase(name), name);
        }
    }
    std::map<std::string, TStringList> parentKeys;
    // Each parent's primary key columns, in key order, are read once and cached for all later rows
    // that reference the same parent.
    auto primaryKey = [&](const std::string& parent) -> const TStringList& {
        auto it = parentKeys.find(parent);
        if (it != parentKeys.end()) return it->second;
        TStringList columns;
        auto ds = connection.CreateResultSet_Meta("select name from pragma_table_info(" + QuoteLiteral(parent) +
                                                  ") where pk > 0 order by pk");
        for (; !ds->Eof(); ds->Next()) columns.push_back(ds->FieldByName("name").AsString());
        return parentKeys.emplace(parent, std::move(columns)).first->second;
    };
    TFKInfo* last = nullptr;
    std::string lastKey;
    size_t position = 0;
    for (const TRow& row : rows) {
        const auto found = tableNames.find(UpperCase(row.PkTable));
        const std::string parent = found == tableNames.end() ? row.PkTable : found->second;
        // An empty child or parent name means no filter on that side; either filter compares with
        // SameText.
        if (!fkTable.empty() && !SameText(fkTable, row.FkTable)) continue;
        if (!pkTable.empty() && !SameText(pkTable, parent)) continue;
        // The NUL separator keeps keys apart that plain joining would merge: table "t1" with id
        // "0" and table "t" with id "10" would both be "t10".
        const std::string key = row.FkTable + '\0' + row.Id;
        const bool sameKey = last && lastKey == key;
        // position counts columns within the current key, from 0. A new key, or the first row kept
        // after the filters, starts again at 0.
        position = sameKey ? position + 1 : 0;
        std::string to = row.To;
        if (row.ToIsNull) {
            // REFERENCES parent without columns: the n-th column of the key is the parent's n-th key column.
            const TStringList& parentKey = primaryKey(parent);
            // For "FOREIGN KEY (a, b) REFERENCES p" where p has key (x, y): the row for a at
            // position 0 gets x, and the row for b at position 1 gets y. Positions past the
            // parent's key leave the target empty.
            if (position < parentKey.size()) to = parentKey[position];
        }
        // A further column of the same key extends the previous entry's column lists: "a" and "x"
        // become "a,b" and "x,y".
        if (sameKey) {
            last->FkColumns += "," + row.From;
            last->PkColumns += "," + to;
            continue;
        }
        // The constraint is named "FK_" plus the child table and the key id, for example
        // "FK_orders_0". The parent columns start with the first column's target.
        last = &list->AddFkInfo(fmt::format("FK_{}_{}", row.FkTable, row.Id), "", parent, to, "", row.FkTable, row.From,
                                row.OnDelete, row.OnUpdate);
        lastKey = key;
    }
    return list;
}

std::unique_ptr<TTriggerList> TDBVendorOp_SQLite::CreateTriggerList(TKdExConnection& connection,
                                                                    const std::string& sFullTableName)
{
    auto list = std::make_unique<TTriggerList>();
    std::string schema, table;
    connection.SepalateFullObjectName(sFullTableName, schema, table);
    // Triggers are matched to the table by name without regard to case and listed in name order.
    // The schema only passes through to the entries.
    auto ds = connection.CreateResultSet_Meta(
        "select name, tbl_name, sql from sqlite_master where type = 'trigger' and tbl_name = " + QuoteLiteral(table) +
        " collate nocase order by name");
    for (; !ds->Eof(); ds->Next()) {
        TTriggerInfo head;
        // Timing, events, UPDATE OF columns and the WHEN text all come from the trigger's CREATE
        // text.
        ReadSQLiteTriggerHead(ds->FieldByName("sql").AsString(), head);
        const std::string name = ds->FieldByName("name").AsString();
        list->AddTrigger(name, schema, name, schema, ds->FieldByName("tbl_name").AsString(), "TABLE", head.ColumnNames,
                         head.UseInsert, head.UseUpdate, head.UseDelete, head.Timing, true, false, head.WhenExpression,
                         false);
    }
    return list;
}

std::string TDBVendorOp_SQLite::GetSource(TKdExConnection& connection, const std::string& sFullObjectName,
                                          const std::string& sObjectType, const std::string&)
{
    std::string schema, name;
    connection.SepalateFullObjectName(sFullObjectName, schema, name);
    // The object's own name: an index or trigger gives its own text, not the first of its table's objects.
    auto ds = connection.CreateResultSet_Meta("select * from SQLite_master where type=" +
                                              QuoteLiteral(LowerCase(sObjectType)) + " and name=" + QuoteLiteral(name));
    // An unknown object has an empty source.
    if (ds->Eof()) return "";
    TSqlFormatOptions options;
    options.BlockCommentIndependentLine = false;
    // The stored CREATE text is reformatted, with block comments kept on their lines, not moved to
    // lines of their own.
    return FormatSql(ds->FieldByName("sql").AsString(), 0, options);
}

std::string TDBVendorOp_SQLite::DateToExpression(const TDateTimeValue& value)
{
    return "DATE('" + DateText(value) + "')";
}

std::string TDBVendorOp_SQLite::TimeToExpression(const TDateTimeValue& value)
{
    // %f gives seconds with three decimals, matching the milliseconds TimeText writes.
    return "strftime('%H:%M:%f', '" + TimeText(value) + "')";
}

std::string TDBVendorOp_SQLite::DateTimeToExpression(const TDateTimeValue& value)
{
    // Date and time are joined by one space into the text the strftime format reads.
    return "strftime('%Y-%m-%d %H:%M:%f', '" + DateText(value) + " " + TimeText(value) + "')";
}

std::string TDBVendorOp_SQLite::BinaryToExpression(const TBytes& bytes)
{
    // The bytes are written in hex inside X'...', which SQLite reads as a blob literal.
    return "X'" + BlobToText(bytes, bemHex) + "'";
}

TStringList TDBVendorOp_SQLite::DatabaseFiles(TKdExConnection& connection)
{
    TStringList files;
    // In-memory and temporary databases have an empty file name and are left out, so only
    // databases stored on disk are listed.
    auto ds = connection.CreateResultSet_Meta("select file from pragma_database_list where file <> ''");
    for (; !ds->Eof(); ds->Next()) files.push_back(ds->FieldByName("file").AsString());
    return files;
}

TStringList TDBVendorOp_SQLite::DatabaseSideFiles(const std::string& sDatabaseFile)
{
    // The rollback journal, write-ahead log and shared-memory index that SQLite keeps beside a
    // database file, named by suffix.
    return {sDatabaseFile + "-journal", sDatabaseFile + "-wal", sDatabaseFile + "-shm"};
}

namespace {

// The items of a list split at its commas outside quotes and brackets, each trimmed.
std::vector<std::string> SplitSqlList(const std::string& text)
{
    // For "a, lower(b, c), 'x,y'" the items are "a", "lower(b, c)" and "'x,y'". Empty text gives
    // one empty item, and a trailing comma gives a trailing empty item.
    std::vector<std::string> items;
    const TTextPos length = TextLength(text);
    TTextPos start = 1, pos = 1;
    auto add = [&](TTextPos end) {
        items.emplace_back(
            Trim(std::string_view(text).substr(static_cast<size_t>(start - 1), static_cast<size_t>(end - start))));
    };
    while (pos <= length) {
        const char c = CharAt(text, pos);
        // Quoted text and bracket groups are jumped over whole, so their commas do not split
        // items.
        if (c == '\'' || c == '"' || c == '`')
            pos = SkipQuotedText(text, pos, false);
        else if (c == '(' || c == '[')
            pos = FindClosingBracket(text, pos, false, true, false, false);
        else if (c == ',') {
            add(pos);
            // The next item starts just after the comma.
            start = ++pos;
        } else
            ++pos;
    }
    // The cap covers a quote or bracket left open at the end, whose skip can run past the text.
    add(std::min(pos, length + 1));
    return items;
}

} // namespace

TSQLiteIndexText SQLiteIndexText(std::string_view createIndexSql)
{
    TSQLiteIndexText result;
    const std::string sql(createIndexSql);
    // The key list is the first bracket after ON; names and texts before it are skipped whole.
    TTextPos pos = 1;
    const TTextPos length = TextLength(sql);
    bool afterOn = false;
    while (pos <= length) {
        // Blanks and comments are skipped before each token, and the end of text before any key
        // list gives an empty result.
        const TTextPos start = SkipBlanksAndComments(sql, pos);
        if (start > length) return result;
        const char c = CharAt(sql, start);
        if (c == '(' && afterOn) {
            const TTextPos close = FindClosingBracket(sql, start, false, true, false, false);
            // The bracket opens at 1-based start and closes just before close, so the 0-based
            // substring from start for close - start - 2 characters is exactly the inside.
            const std::string keys = sql.substr(static_cast<size_t>(start), static_cast<size_t>(close - start - 2));
            for (std::string key : SplitSqlList(keys)) {
                // The order is the pragma's to tell; the text keeps the expression as written.
                for (const char* word : {" desc", " asc"}) {
                    const std::string lower = LowerCase(key);
                    // A key ending in " desc" or " asc", in any case, loses that word: "name
                    // COLLATE nocase DESC" becomes "name COLLATE nocase". The length test leaves
                    // keys of five characters or fewer as they are.
                    if (lower.size() > 5 && lower.substr(lower.size() - std::string(word).size()) == word)
                        key = std::string(Trim(key.substr(0, key.size() - std::string(word).size())));
                }
                result.Keys.push_back(std::move(key));
            }
            const TTextPos rest = SkipBlanksAndComments(sql, close);
            if (rest <= length && SameText(GetSqlToken(sql, rest, false, false), "WHERE"))
                result.Where = Trim(sql.substr(static_cast<size_t>(rest - 1) + 5));
            return result;
        }
        const std::string token(GetSqlToken(sql, start, false, false));
        // An empty token cannot advance the position, so the search ends there.
        if (token.empty()) return result;
        // A bracket before ON is not the key list; only the first bracket after ON is taken.
        if (SameText(token, "ON")) afterOn = true;
        pos = start + TextLength(token);
    }
    return result;
}

} // namespace kdn2
