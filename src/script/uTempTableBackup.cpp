// Keeping a table's rows across its DROP TABLE and CREATE TABLE in a script.
#include "script/uTempTableBackup.h"

#include <fmt/format.h>

#include "base/uTextUtils.h"
#include "connection/uKdExConnection.h"
#include "dbaccess/uDbAccess.h"
#include "script/uScriptDialect.h"
#include "sqltext/uSqlSupport.h"

namespace kdn2 {

namespace {

constexpr std::string_view kBackupOnlyDrop = "BackupToTempTable 疑似命令はDROP TABLEステートメントでのみ使用できます。";
constexpr std::string_view kBackupParseFailed = "BackupToTempTable 疑似命令でDROP TABLE構文のパースに失敗しました。";
constexpr std::string_view kBackupUnsupported = "BackupToTempTable 疑似命令に対応できないRDBMSです。";
constexpr std::string_view kBackupFailed = "BackupToTempTable 疑似命令の実行に失敗しました。";
constexpr std::string_view kRestoreOnlyCreate =
    "RestoreFromTempTable 疑似命令はCREATE TABLEステートメントでのみ使用できます。";
constexpr std::string_view kRestoreParseFailed =
    "RestoreFromTempTable 疑似命令でCREATE TABLE構文のパースに失敗しました。";
constexpr std::string_view kRestoreFailed = "RestoreFromTempTable 疑似命令の実行に失敗しました。 ";
// Messages go to a terminal: a bare carriage return there would overwrite the first line with the second.
constexpr std::string_view kParagraph = "\n\n";

// Tokens of a statement with blanks and comments between them skipped.
class TTokenReader {
public:
    TTokenReader(std::string_view sql, bool backSlashEscape)
        : m_Sql(sql), m_bBackSlash(backSlashEscape), m_Pos(SkipBlanksAndComments(sql, 1))
    {
    }
    std::string_view Peek() const
    {
        const std::string_view token = GetSqlToken(m_Sql, m_Pos, false, m_bBackSlash);
        if (token.empty()) return token;
        const char open = token.front();
        if (open != '"' && open != '`' && open != '[') return token;
        // A doubled closing quote inside a quoted name belongs to the name: "a""b", [a]]b], `a``b`.
        const char close = open == '[' ? ']' : open;
        size_t i = static_cast<size_t>(m_Pos - 1) + 1;
        while (i < m_Sql.size()) {
            if (m_Sql[i] == close) {
                if (i + 1 < m_Sql.size() && m_Sql[i + 1] == close) {
                    i += 2;
                    continue;
                }
                return m_Sql.substr(static_cast<size_t>(m_Pos - 1), i + 1 - static_cast<size_t>(m_Pos - 1));
            }
            ++i;
        }
        return token;
    }
    std::string_view Next()
    {
        const std::string_view token = Peek();
        m_Pos = SkipBlanksAndComments(m_Sql, m_Pos + static_cast<TTextPos>(token.size()));
        return token;
    }

private:
    std::string_view m_Sql;
    bool m_bBackSlash;
    TTextPos m_Pos;
};

// The table a DROP or CREATE statement names: full name as written and the name of its backup table.
struct TNamedTable {
    std::string FullName;
    std::string BackupName;
};

TNamedTable ReadTableName(TKdExConnection& connection, TTokenReader& tokens, std::string_view parseError)
{
    std::string schema;
    std::string name(tokens.Next());
    if (tokens.Peek() == ".") {
        tokens.Next();
        schema = std::move(name);
        name = std::string(tokens.Next());
    }
    if (name.empty() || name == ";") throw Exception(std::string(parseError));
    TNamedTable t;
    t.FullName = schema.empty() ? name : schema + "." + name;

    const std::string qs = connection.GetQuoteCharStart();
    const std::string qe = connection.GetQuoteCharEnd();
    std::string ignoredSchema, bare;
    TDBVendorOp::SepalateFullObjectName_(t.FullName, ignoredSchema, bare, qs, qe);
    // The bare name came out of the script: a closing quote inside it must not end the quoted backup name.
    std::string backup = TempTableName(bare);
    if (!qe.empty()) backup = ReplaceTextAll(backup, qe, qe + qe);
    t.BackupName = (schema.empty() ? "" : schema + ".") + qs + backup + qe;
    return t;
}

// A probe of what the database takes: its refusal (EDbError, or the Exception a provider raises for it) is the
// answer "no". Anything else (no memory, a fault of our own) is no answer and goes on up.
bool Succeeds(const std::function<void()>& action)
{
    try {
        action();
        return true;
    } catch (const Exception&) {
        return false;
    }
}

std::vector<std::string> FieldNames(const TDataSet& dataSet)
{
    std::vector<std::string> names;
    for (int i = 0; i < dataSet.FieldCount(); ++i) names.push_back(dataSet.Fields(i).FieldName());
    return names;
}

std::string QuoteName(std::string_view name, const std::string& qs, const std::string& qe)
{
    const std::string body = qe.empty() ? std::string(name) : ReplaceTextAll(name, qe, qe + qe);
    return qs + body + qe;
}

} // namespace

std::string TempTableName(std::string_view name) { return "$$" + std::string(name); }

void ParseBackupToTempTable(TKdExConnection& connection, std::string_view, TSqlData& item)
{
    TTokenReader tokens(item.Sql(), ScriptDialectOf(connection).BackSlashEscape);
    if (!SameText(tokens.Next(), "DROP") || !SameText(tokens.Next(), "TABLE"))
        throw Exception(std::string(kBackupOnlyDrop));
    bool bIfExists = false;
    if (SameText(tokens.Peek(), "IF")) {
        tokens.Next();
        if (!SameText(tokens.Next(), "EXISTS")) throw Exception(std::string(kBackupParseFailed));
        bIfExists = true;
    }
    const TNamedTable table = ReadTableName(connection, tokens, kBackupParseFailed);
    const std::string& B = table.BackupName;
    const std::string& F = table.FullName;

    const std::string copy = connection.Dialect().CopyTableStatement(B, F);
    if (copy.empty()) throw Exception(std::string(kBackupUnsupported));

    if (bIfExists) {
        try {
            connection.CreateResultSet("select 1 from " + F + " where 1=2");
        } catch (const EDbError& e) {
            // Only a table that is not there has nothing to keep. A refusal to read it (a privilege the user lacks)
            // says nothing of its rows, which the DROP would take: the run ends before it.
            if (connection.ErrorKind(e) == TDbErrorKind::MissingObject) return;
            throw Exception(fmt::format("{}{}{}", kBackupFailed, kParagraph, e.what()));
        }
    }
    try {
        connection.ExecuteSQL(copy);
    } catch (const Exception& first) {
        // The database refusing the dialect's copy statement (a server without that form): the standard form is
        // tried, and only when it fails too does the backup fail.
        if (Succeeds([&] { connection.ExecuteSQL("create table " + B + " as (select * from " + F + ") with data"); }))
            return;
        if (Succeeds([&] { connection.Query1("select 1 from " + B); }))
            throw Exception(fmt::format("既にテンポラリテーブル({0})が存在するためBackupToTempTableは失敗しました。{1}"
                                        "\"drop table {0}\"でテンポラリテーブルを削除するか、"
                                        "BackupToTempTable 疑似命令の記述を削除してください。",
                                        B, kParagraph));
        throw Exception(fmt::format("{}{}{}", kBackupFailed, kParagraph, first.what()));
    }
}

void ParseRestoreFromTempTable(TKdExConnection& connection, std::string_view, TSqlData& item)
{
    TTokenReader tokens(item.Sql(), ScriptDialectOf(connection).BackSlashEscape);
    if (!SameText(tokens.Next(), "CREATE")) throw Exception(std::string(kRestoreOnlyCreate));
    // Modifier words such as GLOBAL TEMPORARY may stand between CREATE and TABLE.
    bool bTable = false;
    for (int i = 0; i < 5 && !bTable; ++i) bTable = SameText(tokens.Next(), "TABLE");
    if (!bTable) throw Exception(std::string(kRestoreOnlyCreate));
    if (SameText(tokens.Peek(), "IF")) {
        tokens.Next();
        if (!SameText(tokens.Next(), "NOT") || !SameText(tokens.Next(), "EXISTS"))
            throw Exception(std::string(kRestoreParseFailed));
    }
    const TNamedTable table = ReadTableName(connection, tokens, kRestoreParseFailed);
    item.SetRestoreFromTempTable(true);
    item.SetRestoreFromTempSrcTable(table.BackupName);
    item.SetRestoreFromTempDestTable(table.FullName);
}

void ExecRestoreFromTempTable(TKdExConnection& connection, const TSqlData& item)
{
    const std::string& S = item.RestoreFromTempSrcTable();
    const std::string& D = item.RestoreFromTempDestTable();
    std::vector<std::string> source;
    try {
        source = FieldNames(*connection.CreateResultSet("select * from " + S + " where 1=2", nullptr, true));
    } catch (const EDbError& e) {
        // A backup table that does not exist: no backup was made (a DROP TABLE IF EXISTS of a missing table), and
        // the warning says nothing was restored. Any other failure to read it (a lost connection, a privilege the
        // user lacks) ends the run: its rows are still waiting in the backup table.
        if (connection.ErrorKind(e) != TDbErrorKind::MissingObject)
            throw Exception(fmt::format("{}{}{}", kRestoreFailed, kParagraph, e.what()));
        connection.Log().WriteWarn(fmt::format("RestoreFromTempTable: no rows restored from {}: {}", S, e.what()));
        return;
    }
    const std::vector<std::string> dest =
        FieldNames(*connection.CreateResultSet("select * from " + D + " where 0=1", nullptr, true));

    const std::string qs = connection.GetQuoteCharStart();
    const std::string qe = connection.GetQuoteCharEnd();
    std::string selectList, insertList;
    for (const std::string& name : source) {
        for (const std::string& destName : dest) {
            if (!SameText(name, destName)) continue;
            if (!selectList.empty()) {
                selectList += ", ";
                insertList += ", ";
            }
            selectList += QuoteName(name, qs, qe);
            insertList += QuoteName(destName, qs, qe);
            break;
        }
    }
    // Dropping the backup here would lose the rows; saying nothing would hide that they were not restored.
    if (selectList.empty())
        throw Exception(fmt::format("{}{}{} has no column of the same name as a column of {}; the rows stay in {}.",
                                    kRestoreFailed, kParagraph, D, S, S));

    TDBVendorOp& dialect = connection.Dialect();
    // Identity insertion lets the restored rows keep their identity values where the dialect has it.
    const bool bIdentityOn = Succeeds([&] { dialect.SetIdentityInsert(connection, D, true); });

    auto finish = [&] {
        if (bIdentityOn) Succeeds([&] { dialect.SetIdentityInsert(connection, D, false); });
        dialect.RowsRestored(connection, D);
    };
    try {
        try {
            connection.ExecuteSQL("insert into " + D + "(" + insertList + ") select " + selectList + " from " + S);
        } catch (const std::exception& e) {
            throw Exception(fmt::format("{}{}{}", kRestoreFailed, kParagraph, e.what()));
        }
        try {
            connection.ExecuteSQL(dialect.DropTableStatement(S));
        } catch (const std::exception& e) {
            throw Exception(fmt::format("{}{}{}", kRestoreFailed, kParagraph, e.what()));
        }
    } catch (...) {
        finish();
        throw;
    }
    finish();
}

TDirectiveContext MakeDirectiveContext(TKdExConnection& connection)
{
    TDirectiveContext context;
    context.Dialect = ScriptDialectOf(connection);
    context.BackupToTempTable = [&connection](std::string_view line, TSqlData& item) {
        ParseBackupToTempTable(connection, line, item);
    };
    context.RestoreFromTempTable = [&connection](std::string_view line, TSqlData& item) {
        ParseRestoreFromTempTable(connection, line, item);
    };
    return context;
}

} // namespace kdn2
