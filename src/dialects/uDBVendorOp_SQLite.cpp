// SQLite recognition, generated columns, constraints, sources and literals.
#include "dialects/uDBVendorOp_SQLite.h"

#include <fmt/format.h>

#include "connection/uKdExConnection.h"
#include "connection/uProviderUniDAC.h"
#include "dbaccess/uDbAccess.h"
#include "dialects/uDialectSupport.h"
#include "util/uFieldText.h"
#include "sqltext/uSqlFormat.h"
#include "sqltext/uSqlSupport.h"

namespace kdn2 {

namespace {

std::string DateText(const TDateTimeValue& v) { return fmt::format("{:04d}-{:02d}-{:02d}", v.Year, v.Month, v.Day); }

std::string TimeText(const TDateTimeValue& v)
{
    return fmt::format("{:02d}:{:02d}:{:02d}.{:03d}", v.Hour, v.Minute, v.Second, v.Nanosecond / 1000000);
}

// The expression of a generated column's definition, upper-cased, with a trailing VIRTUAL or STORED.
std::string GeneratedExpression(const std::string& definition)
{
    const std::string upper = UpperCase(definition);
    const size_t generated = upper.find(" GENERATED ");
    const std::string tail = generated == std::string::npos ? upper : upper.substr(generated);
    for (const char* as : {" AS ", " AS("}) {
        const size_t at = tail.find(as);
        if (at != std::string::npos) return Trim(tail.substr(at + 3));
    }
    return "";
}

} // namespace

TStringList SQLiteTableDefinitions(std::string_view sql)
{
    TStringList definitions;
    const size_t open = sql.find('(');
    if (open == std::string_view::npos) return definitions;
    const TTextPos openPos = static_cast<TTextPos>(open + 1);
    const TTextPos close = FindClosingBracket(sql, openPos, false, true, false, false);
    const std::string_view body = sql.substr(open + 1, std::min<size_t>(close - 1, sql.size() + 1) - open - 2);
    const TTextPos length = TextLength(body);
    std::string piece;
    TTextPos pos = SkipBlanksAndComments(body, 1);
    while (pos <= length) {
        const char c = CharAt(body, pos);
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (!piece.empty() && piece.back() != ' ') piece += ' ';
            pos = SkipBlanksAndComments(body, pos);
        } else if (c == '-' && CharAt(body, pos + 1) == '-') {
            pos = SkipBlanksAndComments(body, pos);
        } else if (c == '/' && CharAt(body, pos + 1) == '*') {
            pos = SkipBlanksAndComments(body, pos);
        } else if (c == '\'' || c == '"' || c == '`') {
            const TTextPos end = std::min<TTextPos>(SkipQuotedText(body, pos, false), length + 1);
            piece += body.substr(pos - 1, end - pos);
            pos = end;
        } else if (c == '(' || c == '[' || c == '{') {
            const TTextPos end =
                std::min<TTextPos>(FindClosingBracket(body, pos, false, true, false, false), length + 1);
            piece += body.substr(pos - 1, end - pos);
            pos = end;
        } else if (c == ',') {
            definitions.push_back(Trim(piece));
            piece.clear();
            ++pos;
        } else {
            const std::string_view token = GetSqlToken(body, pos, false, false);
            if (!piece.empty() && piece.back() != ' ') piece += ' ';
            piece += token;
            pos += std::max<TTextPos>(1, static_cast<TTextPos>(token.size()));
        }
    }
    if (!Trim(piece).empty()) definitions.push_back(Trim(piece));
    return definitions;
}

bool TDBVendorOp_SQLite::ValidateDriver(TKdExConnection& connection)
{
    bool accepted = (connection.IsInternalConnection() && connection.InternalDBProviderType() == iptSQLite) ||
                    UpperCase(GetProvider(connection)) == "SQLITE" ||
                    UpperCase(GetDatabasePropertyString(connection, "DBMS Name")).find("SQLITE") != std::string::npos;
    if (accepted) connection.Log().Write("DB : SQLite", llInfo);
    return accepted;
}

bool TDBVendorOp_SQLite::IsSupport(TKdExConnection&, TDBOpFunctionId functionId)
{
    return functionId == dbfExplain || functionId == dbfConstraintList || functionId == dbfValueToExpression;
}

std::unique_ptr<TColumnList> TDBVendorOp_SQLite::CreateTableColumnDetailList(TKdExConnection& connection,
                                                                             const std::string& sFullTableName)
{
    auto list = TDBVendorOp::CreateTableColumnDetailList(connection, sFullTableName);
    try {
        std::string schema, table;
        connection.SepalateFullObjectName(sFullTableName, schema, table);
        // table_xinfo marks generated columns (hidden 2 virtual, 3 stored) whichever way they were written.
        std::vector<std::string> generated;
        {
            auto ds =
                connection.CreateResultSet_Meta("select name, hidden from pragma_table_xinfo(" + QuoteLiteral(table) +
                                                (schema.empty() ? std::string() : ", " + QuoteLiteral(schema)) + ")");
            for (; !ds->Eof(); ds->Next()) {
                const std::string hidden = ds->FieldByName("hidden").AsString();
                if (hidden == "2" || hidden == "3") generated.push_back(ds->FieldByName("name").AsString());
            }
        }
        if (generated.empty()) return list;
        auto ds = connection.CreateResultSet_Meta("select sql from sqlite_master where type='table' and name = " +
                                                  QuoteLiteral(table));
        if (ds->Eof()) return list;
        const TStringList definitions = SQLiteTableDefinitions(ds->FieldByName("sql").AsString());
        for (int i = 0; i < list->Count() && static_cast<size_t>(i) < definitions.size(); ++i) {
            TColumnInfo& column = list->GetColumnInfo(i);
            if (std::find(generated.begin(), generated.end(), column.Name) == generated.end()) continue;
            column.IsVirtualColumn = true;
            column.DataType = "<Virtual column>";
            column.VirtualColumnDef = GeneratedExpression(definitions[static_cast<size_t>(i)]);
        }
    } catch (const std::exception&) {
        // The provider's list, as far as it was adjusted, is the answer.
    }
    return list;
}

std::unique_ptr<TConstraintList> TDBVendorOp_SQLite::CreateConstraintList(TKdExConnection& connection,
                                                                          const std::string& sFullTableName)
{
    auto list = std::make_unique<TConstraintList>();
    auto* provider = dynamic_cast<TKdUniDACConnectionProvider*>(&connection.Provider());
    if (!provider || !provider->UniConnection()) return list;
    std::string schema, table;
    connection.SepalateFullObjectName(sFullTableName, schema, table);
    TDbOptions restrictions;
    if (!schema.empty()) restrictions.Set("TABLE_SCHEMA", schema);
    if (!table.empty()) restrictions.Set("TABLE_NAME", table);
    auto ds = provider->UniConnection()->Db().OpenMetaData("constraints", restrictions);
    std::vector<std::pair<std::string, std::string>> constraints;
    for (; !ds->Eof(); ds->Next())
        constraints.emplace_back(ds->FieldByName("CONSTRAINT_NAME").AsString(),
                                 ds->FieldByName("CONSTRAINT_TYPE").AsString());
    ds.reset();
    for (const auto& [name, type] : constraints)
        list->AddConstraintInfo(name, type, schema, table,
                                provider->GetConstraintColumns_Uni(schema, table, schema, name));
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
    if (ds->Eof()) return "";
    TSqlFormatOptions options;
    options.BlockCommentIndependentLine = false;
    return FormatSql(ds->FieldByName("sql").AsString(), 0, options);
}

std::string TDBVendorOp_SQLite::DateToExpression(const TDateTimeValue& value)
{
    return "DATE('" + DateText(value) + "')";
}

std::string TDBVendorOp_SQLite::TimeToExpression(const TDateTimeValue& value)
{
    return "strftime('%H:%M:%f', '" + TimeText(value) + "')";
}

std::string TDBVendorOp_SQLite::DateTimeToExpression(const TDateTimeValue& value)
{
    return "strftime('%Y-%m-%d %H:%M:%f', '" + DateText(value) + " " + TimeText(value) + "')";
}

std::string TDBVendorOp_SQLite::BinaryToExpression(const TBytes& bytes)
{
    return "X'" + BlobToText(bytes, bemHex) + "'";
}

} // namespace kdn2
