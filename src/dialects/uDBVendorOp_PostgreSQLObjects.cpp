// PostgreSQL routines and their parameters, foreign keys, constraints, triggers, partitions, comments, object lists,
// properties and sources.
#include "dialects/uDBVendorOp_PostgreSQL.h"

#include <exception>

#include "base/uTextUtils.h"
#include "connection/uKdExConnection.h"
#include "connection/uKdExParams.h"
#include "dbaccess/uDataSet.h"
#include "dialects/uDBVendorOp_PostgreSQLRows.h"
#include "dialects/uDialectSupport.h"
#include "sqltext/uSqlSupport.h"

namespace kdn2 {

// Maps a type name to a field type by exact match against the table below, after lowering it and
// cutting off any array brackets: "INTEGER[]" becomes "integer" and gives ftInteger.
// CreateProcedureParameterList relies on ftUnknown to tell a parameter's name from its type.
TFieldType PgParamFieldType(const std::string& sTypeName)
{
    std::string name = LowerCase(sTypeName);
    // Text from the first '[' on is dropped and the rest trimmed, so "int4 []" and "int4[][]" both
    // look up "int4"; the array itself is not reflected in the result.
    if (const size_t bracket = name.find('['); bracket != std::string::npos) name = Trim(name.substr(0, bracket));
    // One row pairs a set of spellings with the field type they all share, so aliases such as
    // "int8" and "bigserial" are kept together with "bigint".
    struct TRow {
        std::initializer_list<const char*> names;
        TFieldType type;
    };
    // Built once, on the first call, and shared by later calls. Several unrelated types (geometry,
    // network, json, uuid, xml and others) are read as text through ftString.
    static const TRow kTable[] = {
        {{"varchar", "char", "character", "character varying", "text"}, ftString},
        {{"bigint", "int8", "bigserial", "serial8"}, ftLargeint},
        {{"bit", "bit varying", "varbit"}, ftInteger},
        {{"boolean", "bool"}, ftBoolean},
        {{"box", "cidr", "circle", "inet", "interval", "json", "jsonb", "line", "lseg", "macaddr", "path", "point",
          "polygon", "tsquery", "tsvector", "txid_snapshot", "uuid", "xml"},
         ftString},
        {{"bytea"}, ftBytes},
        {{"date"}, ftDate},
        {{"double precision", "float8", "double", "real", "float4"}, ftFloat},
        {{"integer", "int", "int4", "serial", "serial4", "pg_lsn"}, ftInteger},
        {{"money", "numeric", "decimal"}, ftBCD},
        {{"smallint", "int2", "smallserial", "serial2"}, ftSmallint},
        {{"time", "timetz"}, ftTime},
        {{"timestamp", "timestamptz"}, ftDateTime},
    };
    // A linear scan over every spelling of every row; the first row holding the name decides the
    // type.
    for (const TRow& row : kTable)
        for (const char* n : row.names)
            if (name == n) return row.type;
    // Any name the table does not list, including a user-defined type or a parameter name, ends
    // here.
    return ftUnknown;
}

// Turns the one-letter action code that the foreign key query reads from pg_constraint into its
// SQL words. Any other letter, or an empty value, yields an empty text.
std::string PgFkRule(const std::string& sAction)
{
    if (sAction == "r") return "RESTRICT";
    if (sAction == "c") return "CASCADE";
    if (sAction == "n") return "SET NULL";
    if (sAction == "d") return "SET DEFAULT";
    return {};
}

// Splits a comma list only at commas outside quotes, brackets and comments, trims each item and
// drops empty ones. "a int, b numeric(10,2)" gives "a int" and "b numeric(10,2)". A comment stays
// inside its item, commas and all. The routine parameter parser and the primary key list in the
// table source both use it.
TStringList SplitPgParameters(const std::string& sParameterText)
{
    // Collects the trimmed items in the order they appear.
    TStringList items;
    // Positions here are 1-based, as CharAt and the skip helpers use them.
    const TTextPos length = TextLength(sParameterText);
    // The 1-based position where the current item begins; it moves past each top-level comma.
    TTextPos start = 1;
    // The scanning position, which the skip helpers may move forward by more than one character.
    TTextPos pos = 1;
    // Takes the characters from start up to, but not including, end: substr(start - 1, end -
    // start) converts the 1-based start to an index.
    auto add = [&](TTextPos end) {
        std::string item = std::string(Trim(
            std::string_view(sParameterText).substr(static_cast<size_t>(start - 1), static_cast<size_t>(end - start))));
        // An item that trims to nothing, as between two commas in a row or after a trailing comma,
        // is not added.
        if (!item.empty()) items.push_back(std::move(item));
    };
    // A comma reached inside any of the skipped spans never ends an item, because the helpers step
    // over the whole span.
    while (pos <= length) {
        const char c = CharAt(sParameterText, pos);
        // A single or double quote starts a literal or a quoted identifier, and its commas belong
        // to the item.
        if (c == '\'' || c == '"')
            pos = SkipQuotedText(sParameterText, pos, false);
        else if (c == '(' || c == '[' || c == '{')
            pos = FindClosingBracket(sParameterText, pos, false, true, false, false);
        else if (c == '-' && CharAt(sParameterText, pos + 1) == '-')
            pos = SkipLineComment(sParameterText, pos);
        else if (c == '/' && CharAt(sParameterText, pos + 1) == '*')
            pos = SkipBlockComment(sParameterText, pos);
        else if (c == ',') {
            // The item ends just before the comma, and the next one starts right after it. For "a,
            // b" the comma at 2 adds "a", and start becomes 3.
            add(pos);
            start = ++pos;
        } else
            ++pos;
    }
    // After the loop pos may lie beyond the end, so it is clamped to one past the last character.
    // For "a, b" pos ends at 5 and the last item is " b", trimmed to "b".
    add(std::min(pos, length + 1));
    return items;
}

// ---- Routines ----

std::unique_ptr<TProcList> TDBVendorOp_PostgreSQL::CreateProcedureList(TKdExConnection& connection,
                                                                       const std::string& sSchema)
{
    // Any catalogue error that is not of kind Other is caught below and falls back to the base
    // class.
    try {
        // Every routine in pg_proc is listed with its schema, its name and its oid. Overloads
        // share a name, so the oid is what keeps their rows apart.
        std::string sql = "select distinct   ns.nspname AS PROCEDURE_SCHEMA   , p.proname AS PROCEDURE_NAME   , p.oid "
                          "from   pg_proc p   inner join  pg_namespace ns     ON ns.oid = p.pronamespace ";
        // Without a schema, routines of every schema are listed, system schemas included.
        if (!sSchema.empty()) sql += "where ns.nspname = " + QuoteLiteral(sSchema) + " ";
        // The order makes the list come out by schema, then by name.
        sql += "order by   ns.nspname   , p.proname ";
        const TPgRows rows = OpenPgRows(connection, sql);
        // The list starts empty and is filled from the rows in query order.
        auto list = std::make_unique<TProcList>(false);
        // Columns are taken by position in the select: 0 is the schema, 1 the name, 2 the oid.
        for (size_t i = 0; i < rows.Rows.size(); ++i) {
            const std::string schema = PgText(rows, i, rows.Columns[0]);
            const std::string name = PgText(rows, i, rows.Columns[1]);
            // Each routine is added as a function, with its safed full name as the key and its oid
            // passed along. Elsewhere in this file an oid is the overload id that picks one of
            // several routines of one name.
            list->AddProcInfo(connection.SafedFullObjectName(schema, name), schema, name,
                              PgText(rows, i, rows.Columns[2]), ptFunction, true, "", "?");
        }
        // Reached only when every row was read without an error.
        return list;
    } catch (const EDbError& e) {
        // A server of the family without one of the catalogue columns, or a user who may not read them: the driver's
        // list follows.
        if (e.Kind() == TDbErrorKind::Other) throw;
        // The warning keeps the server's message, so the log shows which column or permission was
        // missing.
        connection.Log().WriteWarn("PostgreSQL routine list not read, the provider's list follows: " +
                                   std::string(e.what()));
        // The base class's list replaces the whole result; no rows read before the error are kept.
        return TDBVendorOp::CreateProcedureList(connection, sSchema);
    }
}

// Reads the parameters from the routine's definition text rather than from catalogue columns. Each
// comma-separated item may carry a mode word, a name and a type, in that order. The Result entry
// comes first and keeps type "integer" until a RETURNS clause after the parameter list gives the
// real one.
std::unique_ptr<TSPParamList> TDBVendorOp_PostgreSQL::CreateProcedureParameterList(
    TKdExConnection& connection, const std::string& sFullProcedureName, const std::string& sOverloadId)
{
    // The overload id is stored on the list so a caller can tell which routine of the name it
    // describes.
    auto list = std::make_unique<TSPParamList>();
    list->OverloadId = sOverloadId;
    // Result is the return-value entry; its type is overwritten further down only when RETURNS is
    // found.
    TSPParamInfo& result = list->AddParamInfo("Result", ftString, "integer", pdReturnValue, false);
    // For a routine of an unknown name or overload the source is empty, and only the Result entry
    // is returned.
    const std::string source = GetProcedureSource(connection, sFullProcedureName, sOverloadId);
    // The first '(' is taken as the start of the parameter list; in the definition text it follows
    // the routine's name.
    const size_t open = source.find('(');
    // Text without any bracket gives no parameters.
    if (open == std::string::npos) return list;
    // FindClosingBracket is given the 1-based position of '(' and skips nested brackets, so
    // "numeric(10,2)" stays inside one parameter.
    const TTextPos close = FindClosingBracket(source, static_cast<TTextPos>(open) + 1, false, true, false, false);
    // The text between the brackets; the max keeps the computed length from falling below zero.
    const std::string inner = source.substr(open + 1, static_cast<size_t>(std::max<TTextPos>(close - 2, open)) - open);

    // Counts parameters from 1 to give unnamed ones the names p1, p2 and so on.
    int index = 0;
    for (const std::string& item : SplitPgParameters(inner)) {
        ++index;
        // The default name is replaced when the item turns out to carry its own name.
        std::string name = "p" + std::to_string(index);
        // Parameters without a mode word are inputs, as PostgreSQL reads them.
        TParamDirection direction = pdInput;
        // Leading blanks and comments are skipped so the first token is the mode word, the name or
        // the type.
        TTextPos pos = SkipBlanksAndComments(item, 1);
        std::string token(GetSqlToken(item, pos, false, false));
        const std::string lower = LowerCase(token);
        // VARIADIC is kept as an input: only OUT and INOUT change the direction.
        if (lower == "in" || lower == "out" || lower == "inout" || lower == "variadic") {
            direction = lower == "out" ? pdOutput : lower == "inout" ? pdInputOutput : pdInput;
            // Skips the mode word itself, then any blanks, to reach the next token.
            pos = SkipBlanksAndComments(item, pos + TextLength(token));
            token = GetSqlToken(item, pos, false, false);
        }
        // A first token the type table does not know is taken as the name, and the token after it
        // as the type. "inout qty integer" gives pdInputOutput, name "qty" and type "integer". A
        // parameter named like a listed type, such as "date", is read as an unnamed one of that
        // type.
        if (PgParamFieldType(token) == ftUnknown) {
            name = token;
            pos = SkipBlanksAndComments(item, pos + TextLength(token));
            token = GetSqlToken(item, pos, false, false);
        }
        // The token is a single word, so "double precision" arrives as "double"; the full name is
        // stored as the type text.
        if (SameText(token, "double")) token = "double precision";
        list->AddParamInfo(name, PgParamFieldType(token), token, direction, false);
    }

    // RETURNS follows the parameter list; a body may hold the word too.
    const TTextPos after = SkipBlanksAndComments(source, close);
    // Only a RETURNS right after the closing bracket counts; one later in the body is never looked
    // at.
    if (SameText(GetSqlToken(source, after, false, false), "returns")) {
        // 7 is the length of "returns", so typePos is the first token after the keyword.
        const TTextPos typePos = SkipBlanksAndComments(source, after + 7);
        // Only the first word of the return type is taken, lowered. "SETOF integer" gives "setof",
        // which the table maps to ftUnknown.
        const std::string type = LowerCase(GetSqlToken(source, typePos, false, false));
        // The Result entry is changed through the reference held since the start.
        result.FieldType = PgParamFieldType(type);
        result.FieldTypeName = type;
    }
    return list;
}

// Builds one parameter list per routine that has the schema and name. Their oids are read in
// ascending order and each is passed to CreateProcedureParameterList as the overload id.
std::unique_ptr<TSPParamListOverloads> TDBVendorOp_PostgreSQL::CreateProcedureParameterListAll(
    TKdExConnection& connection, const std::string& sFullProcedureName)
{
    std::string schema, name;
    // The schema is used as split here, with no default applied, unlike in GetProcedureSource.
    connection.SepalateFullObjectName(sFullProcedureName, schema, name);
    TKdExParameters params;
    // Schema and name are bound as parameters instead of being spliced into the SQL text.
    params.AddParam("pSchemaName", ftString, 100, schema, pdInput);
    params.AddParam("pProcName", ftString, 100, name, pdInput);
    const TPgRows rows = ReadPgRows(*connection.CreateResultSet(
        "select   pp.oid from   pg_catalog.pg_proc pp   inner join pg_catalog.pg_namespace ns     on ns.oid = "
        "pp.pronamespace where   ns.nspname = :pSchemaName   and pp.proname = :pProcName order by    pp.oid ",
        &params, true, false, false));
    auto all = std::make_unique<TSPParamListOverloads>();
    // Each call rereads the source of that one overload, so n overloads cost n + 1 queries.
    for (size_t i = 0; i < rows.Rows.size(); ++i)
        all->Items.push_back(CreateProcedureParameterList(connection, sFullProcedureName, PgText(rows, i, "oid")));
    return all;
}

// Returns the text of pg_get_functiondef for the named routine, with trailing whitespace removed.
// Language, return type and argument types are selected as well but not used here.
std::string TDBVendorOp_PostgreSQL::GetProcedureSource(TKdExConnection& connection, const std::string& sFullObjectName,
                                                       const std::string& sOverloadId)
{
    std::string schema, name;
    connection.SepalateFullObjectName(sFullObjectName, schema, name);
    // A name without a schema is looked up in the schema DefaultSchema gives.
    schema = DefaultSchema(connection, schema);
    std::string sql = "select   pg_get_functiondef(pp.oid) as prosrc  , pl.lanname   , rt.typname   , pp.proargtypes "
                      "from   pg_catalog.pg_proc pp   inner join pg_catalog.pg_namespace ns     on ns.oid = "
                      "pp.pronamespace   inner join pg_catalog.pg_language pl     on pl.oid = pp.prolang   inner join "
                      "pg_catalog.pg_type rt     on rt.oid = pp.prorettype where   ns.nspname = :pSchemaName   and "
                      "pp.proname = :pProcName ";
    TKdExParameters params;
    params.AddParam("pSchemaName", ftString, 100, schema, pdInput);
    params.AddParam("pProcName", ftString, 100, name, pdInput);
    // Without an overload id every routine of the name matches, and only the first row read is
    // used.
    if (!sOverloadId.empty()) {
        // Bound as text, the overload id needs its cast to compare with an oid.
        sql += "  and pp.oid = cast(:pOid as oid) ";
        params.AddParam("pOid", ftString, 100, sOverloadId, pdInput);
    }
    // A name that matches nothing gives no rows, and the result is empty text.
    const TPgRows rows = ReadPgRows(*connection.CreateResultSet_Meta(sql, &params));
    if (rows.Rows.empty()) return {};
    std::string text = PgText(rows, 0, "prosrc");
    // Strips spaces, tabs and line ends from the end so the definition ends on its last visible
    // character.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\n' || text.back() == '\t'))
        text.pop_back();
    return text;
}

// ---- Foreign keys, constraints, triggers, partitions ----

std::unique_ptr<TFKList> TDBVendorOp_PostgreSQL::CreateFkList(TKdExConnection& connection,
                                                              const std::string& sPkFullTableName,
                                                              const std::string& sFkFullTableName)
{
    // Errors other than kind Other fall back to the base class's list below.
    try {
        // One row per column pair of a foreign key, ordered by key. array_position gives each
        // column's place in conkey, starting at 1, and the join on the same place in confkey pairs
        // every referencing column with the column it refers to.
        std::string sql =
            "select\r\n  cns.nspname as constraint_schema\r\n  , con.conname as constraint_name\r\n"
            "  , tns.nspname as table_schema\r\n  , tbl.relname as table_name\r\n  , a.attname as column_name\r\n"
            "  , rns.nspname as ref_table_schema\r\n  , ref_tbl.relname as ref_table_name\r\n"
            "  , ref_a.attname as ref_column_name\r\n  , con.confdeltype as delete_rule\r\n"
            "  , con.confupdtype as update_rule\r\n  , array_position(con.conkey, a.attnum) as ordinal_position\r\n"
            // The columns a SET NULL or SET DEFAULT on delete is limited to (version 15 on), in their order.
            "  , " +
            std::string(GetRDBMSMajorVersionNo(connection) >= 15
                            ? "(select string_agg(sa.attname, ',' order by sk.n) from unnest(con.confdelsetcols) with "
                              "ordinality sk(attnum, n) inner join pg_attribute sa on sa.attrelid = con.conrelid and "
                              "sa.attnum = sk.attnum)"
                            : "null") +
            " as delete_set_columns\r\n"
            "from\r\n  pg_constraint con\r\n  inner join pg_namespace cns on cns.oid = con.connamespace\r\n"
            "  inner join pg_class tbl on tbl.oid = con.conrelid\r\n"
            "  inner join pg_namespace tns on tns.oid = tbl.relnamespace\r\n"
            "  inner join pg_class ref_tbl on ref_tbl.oid = con.confrelid\r\n"
            "  inner join pg_namespace rns on rns.oid = ref_tbl.relnamespace\r\n"
            "  inner join pg_attribute a on a.attrelid = con.conrelid and a.attnum = ANY (con.conkey) and not "
            "a.attisdropped\r\n"
            "  inner join pg_attribute ref_a on ref_a.attrelid = con.confrelid and ref_a.attnum = ANY (con.confkey) "
            "and not ref_a.attisdropped and array_position(con.confkey, ref_a.attnum) = array_position(con.conkey, "
            "a.attnum)\r\nwhere\r\n  con.contype = 'f'\r\n";
        // The key the user declared, once: the server clones it onto each partition of a partitioned child and for
        // each partition of a partitioned parent (a clone names its origin in conparentid, from version 11).
        if (GetRDBMSMajorVersionNo(connection) >= 11) sql += "  and con.conparentid = 0\r\n";
        // schema and table are reused: first for the referenced table's filter, then for the
        // referencing one's.
        std::string schema, table;
        // The PK table is the table that is referenced (rns, ref_tbl).
        if (!sPkFullTableName.empty()) {
            connection.SepalateFullObjectName(sPkFullTableName, schema, table);
            sql += "  and rns.nspname = " + QuoteLiteral(schema) +
                   "\r\n  and ref_tbl.relname = " + QuoteLiteral(table) + "\r\n";
        }
        // The FK table is the table holding the key (tns, tbl); with both names given, both
        // filters apply.
        if (!sFkFullTableName.empty()) {
            connection.SepalateFullObjectName(sFkFullTableName, schema, table);
            sql += "  and tns.nspname = " + QuoteLiteral(schema) + "\r\n  and tbl.relname = " + QuoteLiteral(table) +
                   "\r\n";
        }
        // Constraint names are unique per table only: the oid keeps the columns of two keys of one name apart.
        sql += "order by\r\n  cns.nspname, con.conname, con.oid, array_position(con.conkey, a.attnum)";
        // Rows of one key arrive together and in column order, which the grouping below depends
        // on.
        const TPgRows rows = OpenPgRows(connection, sql);
        auto list = std::make_unique<TFKList>();
        // Points at the key whose columns are being gathered; null until the first key is added.
        TFKInfo* last = nullptr;
        for (size_t i = 0; i < rows.Rows.size(); ++i) {
            // Position 1 starts a new key. The null check makes the first row start one whatever
            // its position.
            if (PgInt(rows, i, "ordinal_position") == 1 || !last) {
                std::string deleteRule = PgFkRule(PgText(rows, i, "delete_rule"));
                // A delete action limited to some columns reads, for example, "SET NULL (a,b)".
                if (const std::string columns = PgText(rows, i, "delete_set_columns"); !columns.empty())
                    deleteRule += " (" + columns + ")";
                // Each key is added with the first column pair and its rules; the update rule
                // never carries a column list.
                last = &list->AddFkInfo(PgText(rows, i, "constraint_name"), PgText(rows, i, "ref_table_schema"),
                                        PgText(rows, i, "ref_table_name"), PgText(rows, i, "ref_column_name"),
                                        PgText(rows, i, "table_schema"), PgText(rows, i, "table_name"),
                                        PgText(rows, i, "column_name"), deleteRule,
                                        PgFkRule(PgText(rows, i, "update_rule")));
            } else {
                // Later pairs of the same key extend both column lists in the same order, so "a,b"
                // still pairs with "x,y".
                last->PkColumns += "," + PgText(rows, i, "ref_column_name");
                last->FkColumns += "," + PgText(rows, i, "column_name");
            }
        }
        // Reached only when every row was read without an error.
        return list;
    } catch (const EDbError& e) {
        // A server of the family without one of the catalogue columns, or a user who may not read them: the driver's
        // list follows.
        if (e.Kind() == TDbErrorKind::Other) throw;
        // The server's message is kept in the warning.
        connection.Log().WriteWarn("PostgreSQL foreign keys not read, the provider's list follows: " +
                                   std::string(e.what()));
        // Any rows read before the error are discarded in favour of the base class's list.
        return TDBVendorOp::CreateFkList(connection, sPkFullTableName, sFkFullTableName);
    }
}

namespace {

// Builds the constraint query for one schema, or for one table when tableLiteral is not empty.
// Both literals come already quoted.
std::string ConstraintQuery(int nMajor, const std::string& schemaLiteral, const std::string& tableLiteral)
{
    // Servers before major version 9 get the information_schema form. It lists primary keys,
    // unique keys and checks, with key columns joined in and check clauses alongside.
    if (nMajor < 9) {
        std::string sql =
            "select\r\n  TC.CONSTRAINT_CATALOG\r\n  , TC.TABLE_SCHEMA\r\n  , TC.TABLE_NAME\r\n  , "
            "TC.CONSTRAINT_NAME\r\n"
            "  , TC.CONSTRAINT_TYPE\r\n  , KCU.COLUMN_NAME\r\n  , KCU.ORDINAL_POSITION as POSITION\r\n"
            "  , CC.check_clause as DEFINITION\r\nfrom\r\n  information_schema.table_constraints TC\r\n"
            "  left join information_schema.key_column_usage KCU\r\n"
            "    on KCU.CONSTRAINT_CATALOG = TC.CONSTRAINT_CATALOG\r\n"
            "    and KCU.CONSTRAINT_SCHEMA = TC.CONSTRAINT_SCHEMA\r\n"
            "    and KCU.CONSTRAINT_NAME = TC.CONSTRAINT_NAME\r\n"
            "    and KCU.TABLE_CATALOG = TC.TABLE_CATALOG\r\n    and KCU.TABLE_SCHEMA = TC.TABLE_SCHEMA\r\n"
            "    and KCU.TABLE_NAME = TC.TABLE_NAME\r\n"
            "  left join information_schema.check_constraints CC\r\n"
            "    on CC.CONSTRAINT_CATALOG = TC.CONSTRAINT_CATALOG\r\n"
            "    and CC.CONSTRAINT_SCHEMA = TC.CONSTRAINT_SCHEMA\r\n"
            "    and CC.CONSTRAINT_NAME = TC.CONSTRAINT_NAME\r\n"
            "where\r\n  TC.TABLE_SCHEMA = " +
            schemaLiteral + "\r\n";
        // An empty tableLiteral leaves the filter out, so every table of the schema is listed.
        if (!tableLiteral.empty()) sql += "  and TC.TABLE_NAME = " + tableLiteral + "\r\n";
        // The order keeps each key's columns together by ordinal position, which
        // CreateConstraintList relies on when it appends columns.
        sql += "   and TC.CONSTRAINT_TYPE in ('PRIMARY KEY', 'UNIQUE', 'CHECK') \r\norder by\r\n"
               "  TC.CONSTRAINT_CATALOG, TC.TABLE_SCHEMA, TC.TABLE_NAME, TC.CONSTRAINT_TYPE, TC.CONSTRAINT_NAME, "
               "KCU.ORDINAL_POSITION, KCU.COLUMN_NAME";
        // Returned as is; the newer form below is never reached for such servers.
        return sql;
    }
    // The system catalogues, which every user may read: information_schema shows keys and checks only to those who
    // may change the table, so a reader with SELECT alone would see none. The rows are those information_schema
    // gives its owner, NOT NULL columns (as CHECKs of its naming) included.
    const std::string tableCondition = tableLiteral.empty() ? "" : "    and c.relname = " + tableLiteral + "\r\n";
    // Three branches joined by union all. The first gives keys, exclusions and checks from
    // pg_constraint. The second gives a synthetic CHECK per NOT NULL column, named from the
    // namespace oid, table oid and column number, as in "2200_16384_1_not_null". The third gives
    // domain checks. Substring from 7 cuts the leading "CHECK " from "CHECK (x > 0)", leaving "(x
    // > 0)". The order is table, type, name, position, column.
    return std::string(kPgDomainChains) +
           "select\r\n  c.relname as TABLE_NAME\r\n  , con.conname as CONSTRAINT_NAME\r\n"
           "  , case con.contype when 'p' then 'PRIMARY KEY' when 'u' then 'UNIQUE' when 'x' then 'EXCLUDE' else "
           "'CHECK' end as CONSTRAINT_TYPE\r\n  , a.attname as COLUMN_NAME\r\n  , k.n as POSITION\r\n"
           // An exclusion constraint is its whole definition: the index method and each column's operator.
           "  , case con.contype when 'c' then substring(pg_get_constraintdef(con.oid) from 7) when 'x' then "
           "pg_get_constraintdef(con.oid) end as DEFINITION\r\n"
           "from pg_constraint con\r\n  inner join pg_class c on c.oid = con.conrelid\r\n"
           "  inner join pg_namespace ns on ns.oid = c.relnamespace\r\n"
           "  left join lateral unnest(case when con.contype in ('p', 'u') then con.conkey end) with ordinality "
           "k(attnum, n) on true\r\n"
           "  left join pg_attribute a on a.attrelid = con.conrelid and a.attnum = k.attnum\r\n"
           "where con.contype in ('p', 'u', 'c', 'x')\r\n    and c.relkind in ('r', 'p')\r\n    and ns.nspname = " +
           schemaLiteral + "\r\n" + tableCondition +
           "union all\r\n"
           "select\r\n  c.relname\r\n  , ns.oid::text || '_' || c.oid::text || '_' || a.attnum::text || "
           "'_not_null'\r\n  , 'CHECK'\r\n  , null\r\n  , null\r\n  , a.attname::text || ' IS NOT NULL'\r\n"
           "from pg_namespace ns\r\n  inner join pg_class c on c.relnamespace = ns.oid\r\n"
           "  inner join pg_attribute a on a.attrelid = c.oid\r\n"
           "where a.attnotnull\r\n    and a.attnum > 0\r\n    and not a.attisdropped\r\n"
           "    and c.relkind in ('r', 'p')\r\n    and ns.nspname = " +
           schemaLiteral + "\r\n" + tableCondition +
           // A domain's CHECK holds for each column declared with it, as do those of the domains under it: listed once,
           // by its own name.
           "union all\r\n"
           "select distinct\r\n  c.relname\r\n  , dc.conname\r\n  , 'CHECK'::text\r\n  , null::name\r\n"
           "  , null::bigint\r\n"
           "  , substring(pg_get_constraintdef(dc.oid) from 7)\r\n"
           "from pg_namespace ns\r\n  inner join pg_class c on c.relnamespace = ns.oid\r\n"
           "  inner join pg_attribute a on a.attrelid = c.oid\r\n"
           "  inner join dchain ch on ch.domain_id = a.atttypid\r\n"
           "  inner join pg_constraint dc on dc.contypid = ch.type_id and dc.contype = 'c'\r\n"
           "where a.attnum > 0\r\n    and not a.attisdropped\r\n"
           "    and c.relkind in ('r', 'p')\r\n    and ns.nspname = " +
           schemaLiteral + "\r\n" + tableCondition + "order by\r\n  1, 3, 2, 5, 4";
}

// From pg_trigger, which every user may read (information_schema shows triggers only to those who may change the
// table, and neither their TRUNCATE events nor their WHEN conditions); one row per event, as information_schema gives
// them, with the columns of UPDATE OF and the definition that holds the WHEN condition.
std::string TriggerQuery(const std::string& schemaLiteral, const std::string& tableLiteral)
{
    // One row per event of each user-level trigger. The lateral values list pairs each event bit
    // with its name, and the tgtype test keeps those set. tgtype 23 (1+2+4+16) is a BEFORE ROW
    // trigger and gives an INSERT row and an UPDATE row. tgtype & 66 tests bits 2 and 64 together:
    // 2 is BEFORE, 64 is INSTEAD OF, neither is AFTER. Columns of UPDATE OF are filled only on the
    // UPDATE row.
    std::string sql =
        "select ns.nspname as TRIGGER_SCHEMA, t.tgname as TRIGGER_NAME, ns.nspname as EVENT_OBJECT_SCHEMA, c.relname "
        "as EVENT_OBJECT_TABLE, e.ev as EVENT_MANIPULATION, case when t.tgtype & 1 = 1 then 'ROW' else 'STATEMENT' "
        "end as ACTION_ORIENTATION, case t.tgtype & 66 when 2 then 'BEFORE' when 64 then 'INSTEAD OF' else 'AFTER' "
        "end as ACTION_TIMING, case when e.bit = 16 then (select string_agg(a.attname, ',' order by k.n) from "
        "unnest(t.tgattr::int2[]) with ordinality k(attnum, n) inner join pg_attribute a on a.attrelid = t.tgrelid "
        "and a.attnum = k.attnum) end as UPDATE_COLUMNS, case when t.tgqual is not null then "
        "pg_get_triggerdef(t.oid, true) end as TRIGGER_DEFINITION, t.tgenabled <> 'D' as IS_ENABLED, t.tgenabled as "
        "FIRING from pg_trigger t inner join pg_class c on c.oid = "
        "t.tgrelid inner join pg_namespace ns on ns.oid = c.relnamespace cross join lateral (values (4, 'INSERT'), "
        "(8, 'DELETE'), (16, 'UPDATE'), (32, 'TRUNCATE')) e(bit, ev) where not t.tgisinternal and t.tgtype & e.bit "
        "<> 0 and ns.nspname = " +
        schemaLiteral;
    // Without a table every trigger of the schema is read; KindRows decides which form is run.
    if (!tableLiteral.empty()) sql += " and c.relname = " + tableLiteral;
    // Each trigger's event rows sit together under its name, in event order.
    return sql + " order by EVENT_OBJECT_TABLE, TRIGGER_NAME, EVENT_MANIPULATION";
}

// The condition of a trigger definition's WHEN clause, without the brackets around it; empty without one.
std::string PgTriggerWhen(const std::string& definition)
{
    // The definition is matched on " WHEN (" with its leading space and bracket, so a trigger with
    // no condition gives empty text.
    const size_t when = definition.find(" WHEN (");
    if (when == std::string::npos) return {};
    // when + 7 steps over the 7 characters of " WHEN (": as a 1-based position this is the '(',
    // and as an index it is the condition's first character.
    const TTextPos open = static_cast<TTextPos>(when + 7);
    // Searching from the '(' skips brackets nested in the condition.
    const TTextPos close = FindClosingBracket(definition, open, false, true, false, false);
    // Only blanks at either end are trimmed; brackets inside the condition stay.
    return std::string(Trim(definition.substr(static_cast<size_t>(open), static_cast<size_t>(close - open - 2))));
}

} // namespace

// Fills the table's constraint list from ConstraintQuery. Keys gather their columns over
// consecutive rows; checks and exclusions are each one entry holding their definition text.
std::unique_ptr<TConstraintList> TDBVendorOp_PostgreSQL::CreateConstraintList(TKdExConnection& connection,
                                                                              const std::string& sFullTableName)
{
    try {
        std::string schema, table;
        // A name without a schema leaves schema empty, which DefaultSchema then fills.
        connection.SepalateFullObjectName(sFullTableName, schema, table);
        // A bare name is the table of the current schema, as for its keys and indexes.
        schema = DefaultSchema(connection, schema);
        // The version picks which form of ConstraintQuery is built.
        const int major = GetRDBMSMajorVersionNo(connection);
        // KindRows gets the schema-wide query, the one-table query and the name of the column
        // holding the table, so it can serve either form.
        const TPgRows rows = KindRows(
            connection, "constraint", schema, table, "TABLE_NAME",
            [&] { return ConstraintQuery(major, QuoteLiteral(schema), ""); },
            [&] { return ConstraintQuery(major, QuoteLiteral(schema), QuoteLiteral(table)); }, true);
        // The list is filled in row order, as ConstraintQuery sorts it.
        auto list = std::make_unique<TConstraintList>();
        // The key that later rows of the same key append their columns to.
        TConstraintInfo* last = nullptr;
        for (size_t i = 0; i < rows.Rows.size(); ++i) {
            const std::string name = PgText(rows, i, "CONSTRAINT_NAME");
            const std::string type = PgText(rows, i, "CONSTRAINT_TYPE");
            // Checks and exclusions have no column rows to merge. Setting last to them means a
            // stray key row without position 1 is appended to that check's text.
            if (type == "CHECK" || type == "EXCLUDE") {
                last = &list->AddConstraintInfo(name, type, schema, table, PgText(rows, i, "DEFINITION"));
                continue;
            }
            // A null position counts as 1, so a key row without one starts a new entry.
            const int position = PgIsNull(rows, i, "POSITION") ? 1 : PgInt(rows, i, "POSITION");
            // Position 1 or no entry yet starts a key. "PRIMARY KEY" on (a, b) comes as two rows
            // and gives contents "a,b".
            if (position == 1 || !last)
                last = &list->AddConstraintInfo(name, type, schema, table, PgText(rows, i, "COLUMN_NAME"));
            else
                last->ConstraintContents += "," + PgText(rows, i, "COLUMN_NAME");
        }
        // Reached only when every row was read without an error.
        return list;
    } catch (const EDbError& e) {
        // A server of the family without one of the catalogue columns, or a user who may not read them: the driver's
        // list follows.
        if (e.Kind() == TDbErrorKind::Other) throw;
        // The warning names the table and keeps the server's message.
        connection.Log().WriteWarn("PostgreSQL constraints of " + sFullTableName +
                                   " not read, the provider's list follows: " + e.what());
        // Anything read before the error is replaced by the base class's list.
        return TDBVendorOp::CreateConstraintList(connection, sFullTableName);
    }
}

// Turns each event row of TriggerQuery into a trigger entry. A trigger on several events gives
// several entries of the same name, one per event.
std::unique_ptr<TTriggerList> TDBVendorOp_PostgreSQL::CreateTriggerList(TKdExConnection& connection,
                                                                        const std::string& sFullTableName)
{
    try {
        std::string schema, table;
        connection.SepalateFullObjectName(sFullTableName, schema, table);
        // As for constraints, a bare name is looked up in the schema DefaultSchema gives.
        schema = DefaultSchema(connection, schema);
        // EVENT_OBJECT_TABLE is the column that names each row's table.
        const TPgRows rows = KindRows(
            connection, "trigger", schema, table, "EVENT_OBJECT_TABLE",
            [&] { return TriggerQuery(QuoteLiteral(schema), ""); },
            [&] { return TriggerQuery(QuoteLiteral(schema), QuoteLiteral(table)); }, true);
        // Entries are added in the query's order: table, trigger name, event.
        auto list = std::make_unique<TTriggerList>();
        for (size_t i = 0; i < rows.Rows.size(); ++i) {
            const std::string triggerSchema = PgText(rows, i, "TRIGGER_SCHEMA");
            const std::string name = PgText(rows, i, "TRIGGER_NAME");
            const std::string orientation = PgText(rows, i, "ACTION_ORIENTATION");
            const std::string timing = PgText(rows, i, "ACTION_TIMING");
            const std::string event = PgText(rows, i, "EVENT_MANIPULATION");
            // ttUnknown is kept for any combination the branches below do not match.
            TTriggerTiming t = ttUnknown;
            // INSTEAD OF is taken first, whatever the orientation.
            if (timing == "INSTEAD OF")
                t = ttInsteadOf;
            else if (orientation == "ROW")
                t = timing == "BEFORE" ? ttBeforeRow : timing == "AFTER" ? ttAfterRow : ttUnknown;
            else if (orientation == "STATEMENT")
                t = timing == "BEFORE" ? ttBeforeStatement : timing == "AFTER" ? ttAfterStatement : ttUnknown;
            // The event flags test the single event of this row, and a null IS_ENABLED counts as
            // enabled. The WHEN condition is cut from the definition, which the query fills only
            // for triggers that have one.
            TTriggerInfo& trigger =
                list->AddTrigger(connection.SafedFullObjectName(triggerSchema, name), triggerSchema, name,
                                 PgText(rows, i, "EVENT_OBJECT_SCHEMA"), PgText(rows, i, "EVENT_OBJECT_TABLE"), "",
                                 PgText(rows, i, "UPDATE_COLUMNS"), event.find("INSERT") != std::string::npos,
                                 event.find("UPDATE") != std::string::npos, event.find("DELETE") != std::string::npos,
                                 t, PgIsNull(rows, i, "IS_ENABLED") || PgFlag(rows, i, "IS_ENABLED"), true,
                                 PgTriggerWhen(PgText(rows, i, "TRIGGER_DEFINITION")), false);
            // Set only on a TRUNCATE row; none of the three flags above is set on such a row.
            trigger.UseTruncate = event == "TRUNCATE";
            // FIRING is tgenabled as read: "R" marks a trigger that fires only in replica mode,
            // "A" one that always fires.
            trigger.ReplicaOnly = PgText(rows, i, "FIRING") == "R";
            trigger.AlwaysFires = PgText(rows, i, "FIRING") == "A";
        }
        // Reached only when every row was read without an error.
        return list;
    } catch (const EDbError& e) {
        // A server of the family without one of the catalogue columns, or a user who may not read them: the driver's
        // list follows.
        if (e.Kind() == TDbErrorKind::Other) throw;
        // The warning names the table and keeps the server's message.
        connection.Log().WriteWarn("PostgreSQL triggers of " + sFullTableName + " not read: " + e.what());
        // The base class's list replaces what was read.
        return TDBVendorOp::CreateTriggerList(connection, sFullTableName);
    }
}

// Lists the direct children of a partitioned table as safed full names. It returns null for a
// server of major version 9 or lower and for a table with no such children.
std::unique_ptr<TStringList> TDBVendorOp_PostgreSQL::CreateChildPartitionList(TKdExConnection& connection,
                                                                              const std::string& sFullTableName)
{
    // Servers up to major version 9 are answered with null without any query.
    if (GetRDBMSMajorVersionNo(connection) <= 9) return nullptr;
    std::string schema, table;
    // The schema is used as split, with no default applied.
    connection.SepalateFullObjectName(sFullTableName, schema, table);
    // Only a parent of relkind 'p' and children of relkind 'r' match, so a child that is itself
    // partitioned is not listed.
    const TPgRows rows = ReadPgRows(*connection.CreateResultSet(
        "SELECT\r\n  cns.nspname AS table_schema\r\n  , c_tb.relname AS table_name\r\nFROM\r\n  pg_class p_tb\r\n"
        "  INNER JOIN pg_namespace pns ON pns.oid = p_tb.relnamespace\r\n"
        "  INNER JOIN pg_inherits i ON i.inhparent = p_tb.oid\r\n"
        "  INNER JOIN pg_class c_tb ON c_tb.oid = i.inhrelid\r\n"
        "  INNER JOIN pg_namespace cns ON cns.oid = c_tb.relnamespace\r\nWHERE\r\n  c_tb.relkind = 'r'\r\n"
        "  AND pns.nspname = " +
            QuoteLiteral(schema) + "\r\n  AND p_tb.relname = " + QuoteLiteral(table) +
            "\r\n  AND p_tb.relkind = 'p'\r\nORDER BY\r\n  1,2 ",
        nullptr, true, false, false));
    // Null rather than an empty list when nothing matched.
    if (rows.Rows.empty()) return nullptr;
    // One entry per child, in schema then name order.
    auto list = std::make_unique<TStringList>();
    for (size_t i = 0; i < rows.Rows.size(); ++i)
        list->push_back(connection.SafedFullObjectName(PgText(rows, i, "table_schema"), PgText(rows, i, "table_name")));
    return list;
}

// ---- Comments ----

std::unique_ptr<TCommentDictionary> TDBVendorOp_PostgreSQL::CreateTableCommentList(TKdExConnection& connection,
                                                                                   const std::string& sSchema)
{
    // pg_description as a join: obj_description is a query of its own for every table, twice.
    std::string sql = "select\r\n  ns.nspname as SCHEMA_NAME\r\n  , c.relname as TABLE_NAME\r\n"
                      "  , dsc.description as TABLE_COMMENT\r\nfrom\r\n  pg_class c\r\n"
                      "  inner join pg_namespace ns\r\n    on ns.oid = c.relnamespace\r\n"
                      "  inner join pg_description dsc\r\n    on dsc.objoid = c.oid and dsc.classoid = "
                      "'pg_class'::regclass and dsc.objsubid = 0\r\n";
    // Without a schema, commented tables of every schema are read.
    if (!sSchema.empty()) sql += "where\r\n  ns.nspname = " + QuoteLiteral(sSchema) + "\r\n";
    // Only tables that have a comment are joined in; a table without one is simply absent from the
    // dictionary.
    const TPgRows rows = OpenPgRows(connection, sql);
    auto comments = std::make_unique<TCommentDictionary>();
    // The key is the safed full name, the same form CreateChildPartitionList and the routine list
    // use.
    for (size_t i = 0; i < rows.Rows.size(); ++i)
        comments->Put(connection.SafedFullObjectName(PgText(rows, i, "SCHEMA_NAME"), PgText(rows, i, "TABLE_NAME")),
                      PgText(rows, i, "TABLE_COMMENT"));
    // Returned even when empty.
    return comments;
}

// Reads a table's column comments by column name. A name without a schema is looked for in each
// schema of the search path in turn, and the first schema where the table has any comment wins.
std::unique_ptr<TCommentDictionary> TDBVendorOp_PostgreSQL::CreateTableColumnComment(TKdExConnection& connection,
                                                                                     const std::string& sFullTableName)
{
    std::string schema, table;
    connection.SepalateFullObjectName(sFullTableName, schema, table);
    // A given schema is the only one tried.
    const TStringList schemas = schema.empty() ? SearchPathSchemas(connection) : TStringList{schema};
    auto comments = std::make_unique<TCommentDictionary>();
    for (const std::string& s : schemas) {
        // Only columns with a comment are read, and in column order.
        const TPgRows rows =
            OpenPgRows(connection,
                       "select\r\n  a.attname as COLUMN_NAME\r\n  , col_description(c.oid, a.attnum) as "
                       "COLUMN_COMMENT\r\nfrom\r\n  pg_attribute a\r\n  inner join pg_class c\r\n    on c.oid = "
                       "a.attrelid\r\n  inner join pg_namespace ns\r\n    on ns.oid = c.relnamespace\r\nwhere\r\n"
                       "  ns.nspname=" +
                           QuoteLiteral(s) + "\r\n  and c.relname=" + QuoteLiteral(table) +
                           "\r\n  and a.attnum > 0\r\n  and col_description(c.oid, a.attnum) is not null\r\n"
                           "order by\r\n  a.attnum");
        // Keyed by column name alone; put in column order.
        for (size_t i = 0; i < rows.Rows.size(); ++i)
            comments->Put(PgText(rows, i, "COLUMN_NAME"), PgText(rows, i, "COLUMN_COMMENT"));
        // Stops at the first schema that gave a comment; a schema whose table has none moves on to
        // the next.
        if (comments->Count() > 0) break;
    }
    // Empty when no schema tried had a commented column of that name.
    return comments;
}

// ---- Object lists and properties ----

namespace {

// Adds the rows of one object query; a failure while reading ends that query's rows only.
void AddObjectRows(TKdExConnection& connection, TDBObjectList& list, const std::string& sql, bool bSchemaObjects)
{
    // Opening the query lies outside the try, so an error there reaches the caller; only errors
    // while reading the rows are caught.
    const std::unique_ptr<TDataSet> dataSet = connection.CreateResultSet_Meta(sql);
    try {
        // All rows are read before any entry is added, so an error during reading adds none of
        // this query's rows.
        const TPgRows rows = ReadPgRows(*dataSet);
        for (size_t i = 0; i < rows.Rows.size(); ++i) {
            // Every query passed here names its columns OBJECT_NAME and OBJECT_TYPE; schema
            // objects also carry OBJECT_SCHEMA.
            const std::string name = PgText(rows, i, "OBJECT_NAME");
            const std::string type = PgText(rows, i, "OBJECT_TYPE");
            // Schema objects are keyed by safed full name.
            if (bSchemaObjects) {
                const std::string schema = PgText(rows, i, "OBJECT_SCHEMA");
                // The schema goes in both as part of the key and on its own.
                list.AddObjectInfo(connection.SafedFullObjectName(schema, name), schema, name, type, "");
            } else {
                // Server-wide objects such as users and databases have no schema, so the bare name
                // is the key.
                list.AddObjectInfo(name, "", name, type, "");
            }
        }
    } catch (const EDbError& e) {
        // An object kind whose catalogue the server lacks or the user may not read ends that query's rows only.
        if (e.Kind() == TDbErrorKind::Other) throw;
        // Rows already added by earlier queries stay in the list.
        connection.Log().WriteWarn("PostgreSQL object rows not all read: " + std::string(e.what()));
    }
}

} // namespace

// Adds constraints, indexes, sequences and triggers to whatever the base class lists, each kind
// from its own catalogue query.
std::unique_ptr<TDBObjectList> TDBVendorOp_PostgreSQL::CreateObjectList(TKdExConnection& connection,
                                                                        const std::string& sSchema)
{
    // The base class's list is kept and extended; a null one is replaced by an empty list.
    std::unique_ptr<TDBObjectList> list = TDBVendorOp::CreateObjectList(connection, sSchema);
    if (!list) list = std::make_unique<TDBObjectList>();
    // The same schema condition serves all three queries; its trailing space keeps it apart from
    // the following "order by".
    const std::string where = sSchema.empty() ? std::string() : "ns.nspname = " + QuoteLiteral(sSchema) + " ";
    // Constraints are listed under the schema of the constraint itself.
    AddObjectRows(connection, *list,
                  "select   ns.nspname as OBJECT_SCHEMA   , con.conname as OBJECT_NAME   , 'CONSTRAINT' as "
                  "OBJECT_TYPE from   pg_constraint con   inner join pg_namespace ns     on ns.oid = "
                  "con.connamespace " +
                      (where.empty() ? "" : "where   " + where) + "order by   ns.nspname, con.conname",
                  true);
    // relkind 'i' is listed as INDEX and 'S' as SEQUENCE; the filter means the else branch gives
    // no rows.
    AddObjectRows(connection, *list,
                  "select ns.nspname as OBJECT_SCHEMA, cl.relname as OBJECT_NAME, case cl.relkind when 'i' then "
                  "'INDEX' when 'S' then 'SEQUENCE' else 'UNKNOWN' end as OBJECT_TYPE from pg_class cl   inner join "
                  "pg_namespace ns     on ns.oid = cl.relnamespace where cl.relkind in ('i', 'S') " +
                      (where.empty() ? "" : "  and " + where) + "order by   ns.nspname, cl.relname",
                  true);
    // Triggers take the schema of their table, since a trigger has none of its own.
    AddObjectRows(connection, *list,
                  "select\r\n  ns.nspname as OBJECT_SCHEMA\r\n  , t.tgname as OBJECT_NAME\r\n  , 'TRIGGER' as "
                  "OBJECT_TYPE\r\nfrom\r\n  pg_catalog.pg_trigger t\r\n  inner join pg_catalog.pg_class c\r\n"
                  "    on c.oid = t.tgrelid\r\n  inner join pg_catalog.pg_namespace ns\r\n"
                  "    on ns.oid = c.relnamespace\r\n" +
                      (where.empty() ? "" : "where\r\n  " + where + "\r\n") + "order by\r\n  ns.nspname, t.tgname",
                  true);
    // Each kind's rows follow the base class's entries, one kind after another.
    return list;
}

// Adds users, roles, databases, tablespaces and languages to the base class's list, each from its
// own catalogue query.
std::unique_ptr<TDBObjectList> TDBVendorOp_PostgreSQL::CreateAdminObjectList(TKdExConnection& connection)
{
    // As in CreateObjectList, a null base list is replaced by an empty one.
    std::unique_ptr<TDBObjectList> list = TDBVendorOp::CreateAdminObjectList(connection);
    if (!list) list = std::make_unique<TDBObjectList>();
    // pg_roles, not pg_authid: pg_authid holds password hashes and only superusers may read it.
    for (const char* sql : {"select usename as OBJECT_NAME, 'USER' as OBJECT_TYPE from pg_user",
                            "select rolname as OBJECT_NAME, 'ROLE' as OBJECT_TYPE from pg_roles",
                            "select datname as OBJECT_NAME, 'DATABASE' as OBJECT_TYPE from pg_database",
                            "select spcname as OBJECT_NAME, 'TABLE SPACE' as OBJECT_TYPE from pg_tablespace",
                            "select lanname as OBJECT_NAME, 'LANGUAGE' as OBJECT_TYPE from pg_language"})
        AddObjectRows(connection, *list, sql, false);
    // A kind whose rows could not be read is missing, and the others are still listed.
    return list;
}

// pg_views rows for one schema, or for one view, with a check_option column. "check_option=" is 13
// characters, so substr from 14 of "check_option=local" gives "local", and upper makes it "LOCAL".
TPgRows TDBVendorOp_PostgreSQL::ViewRows(TKdExConnection& connection, const std::string& schema,
                                         const std::string& view)
{
    // pg_views with the view's check option (LOCAL, CASCADED or NONE, as information_schema words it), which only its
    // options in pg_class hold. A document asks for every view's source and properties: they are read for the whole
    // schema at once.
    const std::string sql =
        "select v.*, coalesce((select upper(substr(o, 14)) from unnest(c.reloptions) o where o like 'check_option=%'), "
        "'NONE') as check_option from pg_catalog.pg_views v inner join pg_catalog.pg_namespace ns on ns.nspname = "
        "v.schemaname inner join pg_catalog.pg_class c on c.relnamespace = ns.oid and c.relname = v.viewname where "
        "v.schemaname = " +
        QuoteLiteral(schema);
    // viewname is the column KindRows uses to pick out the named view.
    return KindRows(
        connection, "view", schema, view, "viewname", [&] { return sql; },
        [&] { return sql + " and v.viewname = " + QuoteLiteral(view); });
}

// Describes one object as "column=value" lines taken from the first row of a catalogue query
// chosen by object type. With no row, each column is still listed, with an empty value. An object
// type not handled gives an empty list.
TStringList TDBVendorOp_PostgreSQL::CreateExtendPropertyList(TKdExConnection& connection,
                                                             const std::string& sFullTableName,
                                                             const std::string& sObjectType)
{
    std::string schema, name;
    connection.SepalateFullObjectName(sFullTableName, schema, name);
    // s and n are quoted literals for splicing into the SQL text below.
    const std::string s = QuoteLiteral(DefaultSchema(connection, schema));
    const std::string n = QuoteLiteral(name);
    TPgRows rows;
    // A view is read through ViewRows, with the same schema default as the other kinds.
    if (sObjectType == "VIEW") {
        // For a plain view, its columns and check option come from ViewRows.
        rows = ViewRows(connection, DefaultSchema(connection, schema), name);
        // A materialized view is no row of pg_views: its own catalogue view describes it.
        if (rows.Rows.empty()) {
            const std::string base = "select * from pg_matviews where schemaname = " + s;
            TPgRows materialized = KindRows(
                connection, "materialized view properties", DefaultSchema(connection, schema), name, "matviewname",
                [&] { return base; }, [&] { return base + " and matviewname = " + n; });
            // When neither kind matches, the empty pg_views result is kept, so its columns are
            // still listed with empty values.
            if (!materialized.Rows.empty()) rows = std::move(materialized);
        }
    } else if (sObjectType == "TABLE") {
        // A table's properties come from pg_tables, through KindRows like views.
        const std::string base = "select * from pg_tables where schemaname = " + s;
        rows = KindRows(
            connection, "table properties", DefaultSchema(connection, schema), name, "tablename", [&] { return base; },
            [&] { return base + " and tablename = " + n; });
    } else {
        // The remaining kinds each run one query, with no KindRows step.
        std::string sql;
        // PROCEDURE and FUNCTION share one query, so every routine row of the name matches and
        // only the first is described.
        if (sObjectType == "PROCEDURE" || sObjectType == "FUNCTION")
            sql = "select * from INFORMATION_SCHEMA.ROUTINES where ROUTINE_SCHEMA=" + s + " and ROUTINE_NAME = " + n;
        else if (sObjectType == "INDEX")
            sql = "select * from pg_indexes where schemaname = " + s + " and indexname = " + n;
        else if (sObjectType == "SEQUENCE")
            sql =
                "select * from information_schema.sequences where sequence_schema = " + s + " and sequence_name = " + n;
        else if (sObjectType == "TRIGGER")
            sql = "select\r\n  c.relname as \"table name\"\r\n  , ns.nspname\r\n  , t.*\r\nfrom\r\n"
                  "  pg_catalog.pg_trigger t\r\n  inner join pg_catalog.pg_class c\r\n    on c.oid = t.tgrelid\r\n"
                  "  inner join pg_catalog.pg_namespace ns\r\n    on ns.oid = c.relnamespace\r\nwhere\r\n"
                  "  ns.nspname = " +
                  s + "\r\n  and t.tgname = " + n;
        else if (sObjectType == "USER")
            sql = "select * from pg_user where usename = " + n;
        // pg_roles shows what pg_authid does but the password hash, and every user may read it.
        else if (sObjectType == "ROLE")
            sql = "select * from pg_roles where rolname = " + n;
        else if (sObjectType == "DATABASE")
            sql = "select * from pg_database where datname = " + n;
        else if (sObjectType == "TABLE SPACE")
            sql = "select * from pg_tablespace where spcname = " + n;
        else if (sObjectType == "LANGUAGE")
            sql = "select * from pg_language where lanname = " + n;
        else
            return {};
        // Kinds handled here are read with one query; unknown kinds returned earlier.
        rows = OpenPgRows(connection, sql);
    }
    TStringList lines;
    // One line per column, in the query's column order.
    for (size_t c = 0; c < rows.Columns.size(); ++c) {
        // A null value prints as empty, the same as when there is no row.
        const auto& value = rows.Rows.empty() ? std::optional<std::string>() : rows.Rows[0][c];
        lines.push_back(rows.Columns[c] + "=" + value.value_or(""));
    }
    // The lines of the first row, or of no row.
    return lines;
}

// ---- Sources ----

namespace {

// Every line, the last one included, ends in CR LF.
std::string JoinLines(const TStringList& lines)
{
    std::string out;
    for (const std::string& line : lines) out += line + "\r\n";
    return out;
}

// A column or key name as the server needs it written: quoted when it is no plain lower-case identifier or is a
// reserved word, a quote inside doubled.
std::string PgIdentifier(const std::string& name)
{
    // Only the bare name is quoted; the schema part is left empty.
    return TDBVendorOp::SafedFullObjectName_("", name, "\"", "\"", true, false, ciLower, nullptr);
}

} // namespace

// Chooses how to write an object's definition by its type. Tables, materialized views and routines
// have methods of their own. Views and indexes are written here from pg_views and pg_indexes, and
// any other type gives empty text.
std::string TDBVendorOp_PostgreSQL::GetSource(TKdExConnection& connection, const std::string& sFullObjectName,
                                              const std::string& sObjectType, const std::string& sOverloadId)
{
    if (sObjectType == "TABLE") return GetTableSource(connection, sFullObjectName);
    if (sObjectType == "MATERIALIZED VIEW") return GetMaterializedViewSource(connection, sFullObjectName);
    if (sObjectType == "PROCEDURE" || sObjectType == "FUNCTION")
        return GetProcedureSource(connection, sFullObjectName, sOverloadId);
    // Only VIEW and INDEX are left to handle below.
    if (sObjectType != "VIEW" && sObjectType != "INDEX") return {};
    std::string schema, name;
    connection.SepalateFullObjectName(sFullObjectName, schema, name);
    // Both views and indexes are looked up in the schema DefaultSchema gives.
    schema = DefaultSchema(connection, schema);
    TStringList lines;
    if (sObjectType == "VIEW") {
        // The rows come through ViewRows, so the check option is at hand.
        const TPgRows rows = ViewRows(connection, schema, name);
        // The header uses the name as passed in, not the resolved schema.
        lines.push_back("CREATE OR REPLACE VIEW " + sFullObjectName + " AS ");
        for (size_t i = 0; i < rows.Rows.size(); ++i) {
            // Trailing blanks are trimmed so the semicolon test looks at the last real character.
            std::string definition(TrimRight(PgText(rows, i, "definition")));
            // The definition leaves out a check option, without which the statement would make another view.
            const std::string option = PgText(rows, i, "check_option");
            // A NONE option, or any other value, leaves the definition as it is.
            if (option == "LOCAL" || option == "CASCADED") {
                // The ';' is dropped before the clause and put back after it: " SELECT a FROM t;"
                // becomes " SELECT a FROM t" plus "  WITH LOCAL CHECK OPTION;" on a new line.
                if (!definition.empty() && definition.back() == ';') definition.pop_back();
                definition += "\r\n  WITH " + option + " CHECK OPTION;";
            }
            // A view that matches no row leaves only the header line.
            lines.push_back(definition);
        }
        return JoinLines(lines);
    }
    // indexdef already holds the whole CREATE INDEX statement, so nothing is built around it.
    const TPgRows rows =
        OpenPgRows(connection, "select indexdef as source from pg_catalog.pg_indexes where schemaname = " +
                                   QuoteLiteral(schema) + " and indexname = " + QuoteLiteral(name));
    // Each statement is trimmed at the end and joined with line ends.
    for (size_t i = 0; i < rows.Rows.size(); ++i) lines.push_back(std::string(TrimRight(PgText(rows, i, "source"))));
    return JoinLines(lines);
}

// Writes a CREATE TABLE, or CREATE FOREIGN TABLE, statement. Columns come from
// CreateTableColumnDetailList, with generated columns given their real types, and a primary key
// clause closes the list when there is one. A table with no columns gives empty text.
std::string TDBVendorOp_PostgreSQL::GetTableSource(TKdExConnection& connection, const std::string& sFullTableName)
{
    std::string schema, table;
    connection.SepalateFullObjectName(sFullTableName, schema, table);
    schema = DefaultSchema(connection, schema);
    const std::unique_ptr<TColumnList> columns = CreateTableColumnDetailList(connection, sFullTableName);
    // No column list, or an empty one, means no statement at all.
    if (!columns || columns->Count() == 0) return {};

    // Stays empty for a local table; any other value names the foreign server.
    std::string server;
    try {
        server = connection.Query1(
            "select   ft.foreign_server_name from   pg_catalog.pg_class t   inner join pg_catalog.pg_namespace ns     "
            "on ns.oid = t.relnamespace   left join information_schema.foreign_tables ft     on "
            "ft.foreign_table_schema = ns.nspname     and ft.foreign_table_name = t.relname where   t.relkind = 'f'   "
            "and ns.nspname = " +
            QuoteLiteral(schema) + "   and t.relname = " + QuoteLiteral(table) + " ");
    } catch (const EDbError& e) {
        // Servers before foreign tables (9.1) have no such view (42P01): the table is taken as a local one.
        if (!CatalogGap(connection, e, "PostgreSQL foreign server of " + sFullTableName)) throw;
        // A server that cannot answer is treated as having no foreign server.
        server.clear();
    }

    // A generated column's own type: the column list shows it as "<Virtual column>".
    std::map<std::string, std::string> generatedTypes;
    // Types are needed only when some column is generated, so the catalogue is read once, at the
    // first such column.
    for (int i = 0; i < columns->Count(); ++i)
        if (columns->GetColumnInfo(i).IsVirtualColumn) {
            // format_type gives the type as it is written, with any size or precision.
            const TPgRows rows =
                OpenPgRows(connection,
                           "select a.attname, format_type(a.atttypid, a.atttypmod) as type_text from pg_attribute a "
                           "inner join pg_class c on c.oid = a.attrelid inner join pg_namespace ns on ns.oid = "
                           "c.relnamespace where ns.nspname = " +
                               QuoteLiteral(schema) + " and c.relname = " + QuoteLiteral(table) +
                               " and a.attnum > 0 and not a.attisdropped");
            // Every column's type is stored, though only generated ones are looked up.
            for (size_t r = 0; r < rows.Rows.size(); ++r)
                generatedTypes[PgText(rows, r, "attname")] = PgText(rows, r, "type_text");
            // One read covers all generated columns, so the scan stops here.
            break;
        }

    TStringList lines;
    lines.push_back((server.empty() ? "create table " : "create foreign table ") + sFullTableName + " (");
    for (int i = 0; i < columns->Count(); ++i) {
        const TColumnInfo& c = columns->GetColumnInfo(i);
        // Every column after the first begins with ", ", and each name is quoted when the server
        // needs it.
        std::string text = (i == 0 ? "  " : "  , ") + PgIdentifier(c.Name) + " ";
        if (c.IsVirtualColumn) {
            // The map yields empty text for a name it does not hold.
            text += generatedTypes[c.Name] + " GENERATED ALWAYS AS (" + c.VirtualColumnDef + ") STORED";
        } else {
            text += c.DataType;
            // The default text is used as it comes from the column list.
            if (!c.DefalutValue.empty()) text += " default " + c.DefalutValue;
        }
        // NOT NULL is written for generated and plain columns alike.
        if (c.IsNotNull) text += " not null";
        lines.push_back(text);
    }
    // The key is asked for under the safed full name of the resolved schema and table.
    const std::string key = GetTablePrimaryKey(connection, connection.SafedFullObjectName(schema, table));
    if (!key.empty()) {
        std::string names;
        // The key comes as comma-separated column names; each is split out and quoted again, so
        // "id,Code" becomes "id, \"Code\"".
        for (const std::string& k : SplitPgParameters(key)) names += (names.empty() ? "" : ", ") + PgIdentifier(k);
        lines.push_back("  , primary key (" + names + ")");
    }
    // A local table closes with ");". A foreign one closes with ")" followed by its server line,
    // which carries no semicolon.
    if (server.empty()) {
        lines.push_back(");");
    } else {
        lines.push_back(")");
        lines.push_back("server " + server);
    }
    return JoinLines(lines);
}

// Writes a CREATE MATERIALIZED VIEW statement from pg_matviews, through KindRows like views. It
// gives empty text when no row matches.
std::string TDBVendorOp_PostgreSQL::GetMaterializedViewSource(TKdExConnection& connection,
                                                              const std::string& sFullObjectName)
{
    std::string schema, name;
    connection.SepalateFullObjectName(sFullObjectName, schema, name);
    // The name is looked up in the schema DefaultSchema gives.
    schema = DefaultSchema(connection, schema);
    const std::string sql =
        "select matviewname, definition from pg_catalog.pg_matviews where schemaname=" + QuoteLiteral(schema);
    // matviewname is the column KindRows uses to pick out the named view.
    const TPgRows rows = KindRows(
        connection, "materialized view source", schema, name, "matviewname", [&] { return sql; },
        [&] { return sql + " and matviewname=" + QuoteLiteral(name); });
    // A materialized view that does not exist gives empty text.
    if (rows.Rows.empty()) return {};
    // Only the first row's definition is used.
    std::string definition(Trim(PgText(rows, 0, "definition")));
    // Trimming first lets the ';' be seen. Blanks before it are trimmed again, so "SELECT 1 ;"
    // ends as "SELECT 1".
    if (!definition.empty() && definition.back() == ';') definition.pop_back();
    // The header and the definition become two lines, each ending in CR LF, and no semicolon is
    // added.
    return JoinLines({"CREATE MATERIALIZED VIEW " + sFullObjectName + " AS ", std::string(TrimRight(definition))});
}

} // namespace kdn2
