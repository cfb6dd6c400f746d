// The dialect base class: the generic answers to every DBMS-specific question, in sections a new dialect goes
// through (recognition and session, names and quoting, catalogue lists, object source, script reading, values and
// types, import, table backup), and the script-reading rules one struct carries.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/uConvert.h"
#include "base/uDataTypes.h"
#include "base/uSysUtils.h"
#include "connection/uKdConnectionProvider.h"
#include "connection/uKdExBatchParams.h"
#include "connection/uKdExMetadata.h"
#include "connection/uKdExValueCheck.h"
#include "sqltext/uSqlData.h"
#include "sqltext/uSqlReading.h"

namespace kdn2 {

class TKdExBatchExecute;
class TKdExConnection;
class TKdExParameters;
struct TSqlErrorInfo;
// The target database kinds of ER documents (er/uERDomainDecoder.h).
enum TRDBMSType : uint8_t;

// The case in which a DBMS stores identifiers that are not quoted.
enum TCaseIdentifier : int { ciUpper, ciLower };

// Optional features a caller may ask a dialect about.
enum TDBOpFunctionId : int {
    dbfSchema,
    dbfChangeSchema,
    dbfExplain,
    dbfTrigger,
    dbfSetComment,
    dbfShowControlPanel,
    dbfExplainTableInfo,
    dbfConstraintList,
    dbfToRowLimitQuery,
    dbfValueToExpression,
    dbfSchemaColumnListDictionary
};

// Column lists of a whole schema by full table name (keys compared exactly); owns its lists.
using TSchemaColumnListDictionary = std::map<std::string, std::unique_ptr<TColumnList>>;

// How a DBMS reads a script: where its statements end, which quotes and comments it knows and which statements
// return rows. The defaults are the generic dialect's rules; a dialect answers the ones its DBMS reads otherwise in
// TDBVendorOp::ScriptRules. The script splitter keeps a copy, so that splitting needs no connection.
struct TScriptDialect {
    // EXPLAIN returns its plan as rows (Oracle's EXPLAIN PLAN fills a table instead).
    bool ExplainGivesRows = true;
    // "$$" or "$tag$" opens a text running to the same tag, whatever separators it holds.
    bool DollarQuotes = true;
    // INSERT, UPDATE and DELETE with OUTPUT return rows, unless OUTPUT ... INTO keeps them.
    bool OutputGivesRows = false;
    // INSERT, UPDATE and DELETE with RETURNING return rows.
    bool ReturningGivesRows = false;
    // A line holding only "/" ends a routine's text (run option roProcedureDDL) and is not sent with it.
    bool SlashEndsRoutine = false;
    // MERGE must end with ";": it is sent with the ";" that ended it in the script.
    bool MergeKeepsSemicolon = false;
    // Backslash escapes inside string literals (the dialect's BackSlashEscape).
    bool BackSlashEscape = false;
    // Backslash escapes inside '...' only, as the session reads them now (PostgreSQL with
    // standard_conforming_strings off).
    bool StringBackslashEscape = false;
    // Statements are JSON commands of the database (MongoDB), not SQL.
    bool MongoDB = false;
    // "#" begins a comment to the end of its line (MySQL, MariaDB).
    bool HashComments = false;
    // "#" first on a line where no statement has begun begins a comment line, which the shell skips (SQLite's).
    bool HashCommentLines = false;
    // "--" begins a comment only before a blank or a control character (MySQL, MariaDB: "5--1" is 5 - -1).
    bool DashCommentsNeedBlank = false;
    // "outer:LOOP", "body:BEGIN": a label glued to its colon (MySQL, MariaDB).
    bool GluedLabels = false;
    // CREATE TRIGGER ... BEGIN ...; ...; END is one statement, its inner ";" included: the trigger's own text up to
    // the END (SQLite).
    bool TriggerBodies = false;
    // E'...' holds backslash escapes (PostgreSQL).
    bool EscapeStrings = false;
    // "/*!" and "/*M!" comments hold code the server runs (MySQL, MariaDB): a statement written only as such a
    // comment is sent.
    bool ExecutableComments = false;
    // A "/*" inside a block comment opens a nested one (PostgreSQL).
    bool NestedComments = false;
    // q'<d>...<d>' is a text, whatever quotes and separators it holds (Firebird).
    bool AlternativeQuotes = false;
    // CREATE [OR REPLACE] FUNCTION or PROCEDURE ... BEGIN ...; ...; END is one statement, its inner ";" included
    // (PostgreSQL's BEGIN ATOMIC, taken whole as psql does).
    bool RoutineBodies = false;
    // A $$ body reaches the server as written when parameters are filled in: no ":name" in it is a parameter and no
    // colon before a digit is set apart.
    bool ParamDollarQuotes = false;
    // A script that ends inside a block comment it opened runs the statement text before the comment with a
    // warning, as the DBMS's own shell sends the comment with the statement and the database reads it to the end of
    // the text (SQLite); elsewhere its client refuses it. A quoted text left open ends the run on every database.
    bool EndInsideTextWarns = false;

    // How the splitter reads the text.
    TSqlReading Reading() const
    {
        TSqlReading r;
        r.BackslashEscapes = BackSlashEscape;
        r.StringBackslashEscapes = StringBackslashEscape;
        r.EscapeStrings = EscapeStrings;
        r.DollarQuotes = DollarQuotes;
        r.HashComments = HashComments;
        r.DashCommentsNeedBlank = DashCommentsNeedBlank;
        r.GluedLabels = GluedLabels;
        r.ExecutableComments = ExecutableComments;
        r.NestedComments = NestedComments;
        r.AlternativeQuotes = AlternativeQuotes;
        r.Bodies.TriggerBodies = TriggerBodies;
        r.Bodies.RoutineBodies = RoutineBodies;
        return r;
    }
    bool operator==(const TScriptDialect&) const = default;

    // How the parameter scans read the text: as the splitter, dollar quotes only where their colons are kept.
    TSqlReading ParamReading() const
    {
        TSqlReading r = Reading();
        r.DollarQuotes = ParamDollarQuotes;
        return r;
    }
};

// A character set a script set whose text the program reads by the server's own table of it: its name as the server
// takes it, the setting the script set it by, as messages name it ("the client encoding"), and the shape of its codes
// (Shift_JIS's: a lead byte 0x81-0x9F or 0xE0-0xFC and one more; else EUC's: 0x8F and two more, or two bytes), and
// whether the server reads a statement in the set, each code whole (MariaDB: a code it reads as "\" escapes nothing),
// or converts the text first and reads what it converted to (PostgreSQL). A set of the session itself, which no
// script chooses (Firebird's attachment set, "character set (Charset)"), reads only a script read in the
// encoding of its codes' shape (Shift_JIS or EUC-JP): one in another encoding is sent as it reads.
struct TScriptServerSet {
    std::string Name;
    std::string Setting;
    bool ShiftJisCodes = false;
    bool ReadsCodesWhole = false;
    bool SessionSet = false;
    // Where not empty, how the server takes a string literal of the set's own bytes, which it reads without a
    // conversion, ahead of their hexadecimal in quotes (MariaDB: "_sjis X"); and the ASCII characters it writes in
    // the set at other bytes than their own (sjis writes "\" at 0x815F), as TDBVendorOp::ServerWritesAsciiOtherwise
    // answers.
    std::string BytesIntroducer = {};
    std::string AsciiWrittenOtherwise = {};
    // The ASCII bytes the server reads in the set as other characters (Firebird's SJIS_0208 reads 0x5C as "¥" and
    // 0x7E as "‾"): in a file's text and in a script's quoted texts, comments and pseudo-commands they are read as the
    // server reads them, as the codes beyond ASCII are.
    std::string AsciiReadOtherwise = {};
    // True where the set reads two codes beyond ASCII as one character (MariaDB's cp932: 0xEEF9 and 0x81CA as "￢"):
    // a literal holding a code the script's reading reads as it reads another goes as the set's own bytes, since its
    // text would be written back as the other code.
    bool ReadsTwoCodesAsOne = false;
    // Where not empty, the expression a binary parameter of the set's codes stands in, "{}" its marker, for a column
    // to store them as they are (PostgreSQL: "pg_catalog.convert_from({}, 'EUC_JP')"): every value of such a column
    // then goes as its codes, and the server, not the program, checks they are codes of the set.
    std::string CodesExpression = {};
    // With a BytesIntroducer, true where the literal of the set's own bytes is the introducer before a quoted text of
    // them, each byte beyond ASCII as \xHH (PostgreSQL's E'...', whose escapes give bytes of the database's own
    // encoding, which a database in that very set stores unconverted); else their hexadecimal in quotes.
    bool BytesEscaped = false;
};

// The literal by which the server takes bytes, codes of set, as they are (set.BytesIntroducer, BytesEscaped).
std::string SetBytesLiteral(const TScriptServerSet& set, std::string_view bytes);

// The ASCII bytes table (a server's own table of a set) reads as other characters than ASCII's.
std::string AsciiReadOtherwise(const TEncoding& table);

// The length of the code of a set at the start of bytes, in its shape: Shift_JIS's lead byte and one more, or one
// byte; EUC's 0x8F and two more, or two bytes (0x8E kana among them).
size_t CodeLength(std::string_view bytes, bool shiftJis);

// A code of a Shift_JIS or EUC-JP file kept as a character of Unicode's private planes (U+F0000 and the two bytes;
// U+100000 and the last two of EUC's 0x8F codes) where the program's reading of it would not tell which code it was:
// out gets the character that keeps code; KeptCodeAt gives the code kept by the UTF-8 character at text[at], empty
// for any other; HoldsTwinCodes whether text may hold such a character (its lead bytes).
void AppendKeptCode(std::string& out, std::string_view code);
std::string KeptCodeAt(std::string_view text, size_t at);
bool HoldsTwinCodes(std::string_view text);
// text written back by reading, each character that keeps a code as that code: the bytes it was read from.
// nBadOffset as TEncoding::Encode sets it.
std::string TwinCodesAsBytes(std::string_view text, const TEncoding& reading, size_t& nBadOffset);

// An encoding that reads a file as reading (code page 932's Shift_JIS or EUC-JP) does, but each code beyond ASCII
// that server (the table by which the server reads the codes of a set of that shape sent to it) reads as a character
// as server reads it: the server then gets the very code the file holds. A code server reads as no character, or as
// one it writes at other bytes, is read as reading reads it, and refused where it is sent as the client refuses it
// (or written back as that code where server's table writes reading's character so); but one the server reads as no
// character and reading reads is kept (AppendKeptCode), to be refused naming it. It writes as reading does, a kept
// code as itself.
std::unique_ptr<TEncoding> ReadingByServerTable(const TEncoding& reading, std::unique_ptr<TEncoding> server,
                                                bool shiftJis);

// bytes, a file's text in codes of set's shape that reading (code page 932's Shift_JIS or EUC-JP) reads, as the server
// reads them in set: each code beyond ASCII it reads as a character becomes that character. The codes known does not
// hold yet are asked of ask (what the server reads each as, "" for none) and kept there. A code the server reads as
// no character stays as reading reads it, to be refused where it is sent.
std::string ReadCodesByServerTable(std::string_view bytes, const TEncoding& reading, const TScriptServerSet& set,
                                   std::map<std::string, std::string>& known,
                                   const std::function<std::vector<std::string>(const std::vector<std::string>&)>& ask);

// The codes a dialect asks its server to read (TDBVendorOp::ServerReadsCodes), as the hexadecimal of one string with a
// line feed after each, which every set reads as itself; and the server's reading of that string, hexadecimal
// UTF-8, cut back into one text for each code.
std::string CodesJoinedHex(const std::vector<std::string>& codes);
std::vector<std::string> CodesReadBack(std::string_view answerHex, const std::vector<std::string>& codes,
                                       const TScriptServerSet& set);

// The generic dialect: accepts every connection and answers through the provider, plain SQL or empty results.
// Keeps no per-connection state; every operation that needs the database gets the connection it works for.
// A new dialect overrides, section by section, the questions whose generic answer does not suit its DBMS.
class TDBVendorOp {
public:
    TDBVendorOp() = default;
    virtual ~TDBVendorOp() = default;
    TDBVendorOp(const TDBVendorOp&) = delete;
    TDBVendorOp& operator=(const TDBVendorOp&) = delete;

    // -- Recognition, server and session --
    // Whether this dialect takes the open connection; a dialect that takes it sets up the session here. The generic
    // one logs "DB : Unknown" and accepts.
    virtual bool ValidateDriver(TKdExConnection& connection);
    // dbfSchema: the schema list is not empty; every other feature: False.
    virtual bool IsSupport(TKdExConnection& connection, TDBOpFunctionId functionId);
    virtual bool IsAsyncSupport();
    virtual std::string GetRDBMSVersion(TKdExConnection& connection);
    // The version up to its first ".".
    virtual std::string GetRDBMSMajorVersion(TKdExConnection& connection);
    // The major version as a number; -1 when it is not one.
    virtual int GetRDBMSMajorVersionNo(TKdExConnection& connection);
    // The statement that sets the session's isolation level; empty: the dialect has none, nothing is sent.
    virtual std::string IsolationStatement(TDBIsolationLebel level);
    // A time-out given after the connection was made; a dialect that set one on the session sends it again.
    virtual void SessionTimeoutChanged(TKdExConnection& /*connection*/, int /*nSecond*/) {}
    // True for an informational message of the server that is noise and never reaches the user.
    virtual bool IsIgnoredInfoMessage(std::string_view /*sDescription*/) { return false; }
    // Sets the record's Position to -1 (unknown).
    virtual void GetLastErrorPos(TKdExConnection& connection, TSqlErrorInfo& sqlErrorInfo);
    // The files on this machine that hold the connection's database (SQLite's main and attached files), which no
    // output of the run may replace; empty where the database lives in a server.
    virtual TStringList DatabaseFiles(TKdExConnection& /*connection*/) { return {}; }
    // The names of the files the database makes and deletes beside a database file while it writes (SQLite's
    // "-journal", "-wal" and "-shm"), whether or not they exist now: an output of such a name would be lost to it.
    virtual TStringList DatabaseSideFiles(const std::string& /*sDatabaseFile*/) { return {}; }

    // -- Names, schemas and quoting --
    virtual std::string QuoteCharStart();
    // Follows QuoteCharStart, so a dialect overriding only the opening quote changes both.
    virtual std::string QuoteCharEnd();
    virtual TCaseIdentifier CaseIdentifier();
    virtual bool BackSlashEscape();
    // SafedFullObjectName_ without cascade, with m_ciCaseIdentifier and no no-quote list.
    virtual std::string SafedFullObjectName(const std::string& sSchemaName, const std::string& sTableName,
                                            const std::string& sQuoteCharStart, const std::string& sQuoteCharEnd,
                                            bool bCaseSencitive);
    // The table or view a name the user typed denotes, read as the database reads it in a statement (quoted parts
    // keep their case, unquoted ones fold, a bare name follows the search path): its schema and name as the
    // catalogue lists them. std::nullopt: the database has no such table. The generic answer takes the name at its
    // word, split into its parts.
    virtual std::optional<std::pair<std::string, std::string>> ResolveTableName(TKdExConnection& connection,
                                                                                const std::string& sTypedName);
    // The schema a name the user typed denotes, read as the database reads a schema name in a statement, as the
    // catalogue lists it; std::nullopt: the database has no such schema. The generic answer takes the name at its
    // word, quotes removed.
    virtual std::optional<std::string> ResolveSchemaName(TKdExConnection& connection, const std::string& sTypedName);
    // A bare name completed with the current schema (in the dialect's case); a name with "." unchanged.
    virtual std::string NormalizeTableName(TKdExConnection& connection, const std::string& sIncompleteTableName);
    // A schema or table name as the catalogue compares it with another: two names with the same key name one
    // object, two with different keys two objects ("Parent" and parent where the database keeps letter case). The
    // generic answer ignores ASCII letter case.
    virtual std::string CatalogNameKey(TKdExConnection& connection, std::string_view sName);
    // The "User ID" of the connection string.
    virtual std::string GetCurrentSchema(TKdExConnection& connection);
    // Raises TKdDBException: the generic dialect cannot change the schema.
    virtual void SetCurrentSchema(TKdExConnection& connection, const std::string& sSchemaName);
    virtual TStringList CreateOmittedSchemaList(TKdExConnection& connection);
    virtual bool IsOmittableSchema(TKdExConnection& connection, const std::string& sSchema);

    // -- Catalogue: lists of schemas, tables, columns, keys, routines and comments --
    // The cause the DBMS's own error number names, for an error its vendor's ODBC driver reports only as the
    // "syntax error or access rule violation" 42000: a missing object or privilege, or Other (a syntax error, and
    // any number of a DBMS this dialect does not know the numbers of).
    virtual TDbErrorKind KindOfNativeError(int /*nNativeCode*/) const { return TDbErrorKind::Other; }
    // The cause of a database error as this DBMS tells it: the kind its back end read, else for 42000 the one
    // KindOfNativeError names; a dialect whose driver reports every error under one state (sqliteodbc) reads more.
    virtual TDbErrorKind ErrorKindOf(const EDbError& e) const;
    virtual TStringList CreateSchemaList(TKdExConnection& connection);
    virtual std::unique_ptr<TTableList> CreateTableList(TKdExConnection& connection, const std::string& sSchema,
                                                        bool bEnumSysTable, bool bEnumView);
    // The columns of "select * from <table> where 0=1" (retried with the name quoted); none, with a warning, for a
    // table that is not there; any other failure raises the database's error.
    virtual std::unique_ptr<TColumnList> CreateTableColumnList(TKdExConnection& connection,
                                                               const std::string& sFullTableName);
    virtual std::unique_ptr<TColumnList> CreateTableColumnDetailList(TKdExConnection& connection,
                                                                     const std::string& sFullTableName);
    // Column detail lists of every table of a schema; raises (having freed everything) on the first failure.
    virtual std::unique_ptr<TSchemaColumnListDictionary> CreateSchemaColumnListDictionary(
        TKdExConnection& connection, const std::string& sSchemaName, bool bEnumSysTable, bool bEnumView);
    virtual std::string GetTablePrimaryKey(TKdExConnection& connection, const std::string& sFullTableName);
    virtual std::unique_ptr<TIndexList> CreateIndexList(TKdExConnection& connection, const std::string& sFullTableName);
    virtual std::unique_ptr<TProcList> CreateProcedureList(TKdExConnection& connection, const std::string& sSchema);
    virtual std::unique_ptr<TSPParamList> CreateProcedureParameterList(TKdExConnection& connection,
                                                                       const std::string& sFullProcedureName,
                                                                       const std::string& sOverloadId);
    // One overload: the parameter list with an empty overload id.
    virtual std::unique_ptr<TSPParamListOverloads> CreateProcedureParameterListAll(
        TKdExConnection& connection, const std::string& sFullProcedureName);
    virtual std::unique_ptr<TFKList> CreateFkList(TKdExConnection& connection, const std::string& sPkFullTableName,
                                                  const std::string& sFkFullTableName);
    // The foreign keys whose referencing or referenced table is in sSchemaName (others may come with them), in the
    // order CreateFkList gives them; nullptr where reading every key at once costs no more (the connection then
    // keeps the list of all keys).
    virtual std::unique_ptr<TFKList> CreateSchemaFkList(TKdExConnection& connection, const std::string& sSchemaName);
    virtual std::unique_ptr<TConstraintList> CreateConstraintList(TKdExConnection& connection,
                                                                  const std::string& sFullTableName);
    virtual std::unique_ptr<TTriggerList> CreateTriggerList(TKdExConnection& connection,
                                                            const std::string& sFullTableName);
    virtual std::unique_ptr<TPublicSynonymList> CreatePublicSynonymList(TKdExConnection& connection);
    virtual std::unique_ptr<TCommentDictionary> CreateTableCommentList(TKdExConnection& connection,
                                                                       const std::string& sSchema);
    virtual std::unique_ptr<TCommentDictionary> CreateTableColumnComment(TKdExConnection& connection,
                                                                         const std::string& sFullTableName);
    // "comment on table <name as given> is '<comment>'".
    virtual void SetTableComment(TKdExConnection& connection, const std::string& sFullTableName,
                                 const std::string& sComment);
    // "comment on column <table>.<column> is '<comment>'".
    virtual void SetTableColumnComment(TKdExConnection& connection, const std::string& sFullTableName,
                                       const std::string& sColumnName, const std::string& sComment);
    // nullptr: no partitions known.
    virtual std::unique_ptr<TStringList> CreateChildPartitionList(TKdExConnection& connection,
                                                                  const std::string& sFullTableName);
    virtual std::unique_ptr<TDBObjectList> CreateObjectList(TKdExConnection& connection, const std::string& sSchema);
    virtual std::unique_ptr<TDBObjectList> CreateAdminObjectList(TKdExConnection& connection);
    virtual TStringList CreateExtendPropertyList(TKdExConnection& connection, const std::string& sFullTableName,
                                                 const std::string& sObjectType);
    // Drops the catalogue rows a dialect keeps between calls; the connection calls it whenever it clears its caches.
    virtual void ClearCatalogCache() {}

    // -- Object source --
    // The CREATE TABLE text for sObjectType exactly "TABLE"; empty otherwise.
    virtual std::string GetSource(TKdExConnection& connection, const std::string& sFullObjectName,
                                  const std::string& sObjectType, const std::string& sOverloadId);
    // A CREATE TABLE text from the column details and the primary key; empty for a table without columns.
    virtual std::string GetTableSource(TKdExConnection& connection, const std::string& sFullTableName);
    // Why a view's source is not shown, when reading it failed with e because the user may not read it; empty when
    // e is any other failure.
    virtual std::string WithheldSourceReason(const std::exception& e);
    // The facts about a table the database withholds from the connected user, one line each saying which facts and
    // why (columns the user holds no privilege on, triggers without the privilege to see them); empty where the user
    // may read every fact, which the generic answer assumes.
    virtual TStringList WithheldTableFacts(TKdExConnection& /*connection*/, const std::string& /*sSchema*/,
                                           const std::string& /*sTable*/)
    {
        return {};
    }
    // Called by the connection after every catalogue query, its rows all read: raises the failure the server
    // reported only beside an answer that looks whole (a table it could not open, left out of a catalogue view).
    // The generic answer trusts the answer.
    virtual void CheckCatalogueAnswer(TKdExConnection& /*connection*/, const std::string& /*sSql*/) {}

    // -- Scripts: reading and running statements --
    // The script splitter's rules; the generic ones with the dialect's BackSlashEscape. A dialect whose DBMS reads
    // scripts otherwise changes the fields that differ on the answer of the class it derives from.
    virtual TScriptDialect ScriptRules();
    // True for a statement whose ":name" words are its own variables (a routine body): the script runner sends it
    // as written, without filling in parameters.
    virtual bool HoldsOwnVariables(std::string_view /*sSql*/) { return false; }
    // The command of the database's own client that the statement is, which the server does not read (isql-fb's SET
    // SQL DIALECT), named as the message names it; empty for SQL. The script runner refuses it naming its line.
    virtual std::string ScriptClientCommand(std::string_view /*sSql*/) const { return {}; }
    // Called before and after a script's statement runs (after its rows were written): a dialect that relies on a
    // setting of the session the script may change (the zone MariaDB's time stamps come in) takes note of it as the
    // server has it after the statement (TKdExConnection::ReportedSessionSetting, or a query where the road has no
    // such report), never from the statement's text.
    // A setting the program owns (the client encoding it sends the script's text in) that the statement changed is
    // set back after it; the words of the warning that says so are returned (empty when nothing was set back).
    virtual void ScriptStatementStarts(TKdExConnection& /*connection*/, std::string_view /*sSql*/) {}
    virtual std::string ScriptStatementEnded(TKdExConnection& /*connection*/, std::string_view /*sSql*/) { return {}; }
    // True where the script last set its client's character set to UTF-8: a dump in another one writes the text
    // it declares so (its table and view definitions) in UTF-8, as its client sends it.
    virtual bool ScriptDeclaresUtf8() const { return false; }
    // True where the database's own client reads a script's lines without the carriage return before each line
    // feed (isql-fb): a text or a routine's source spanning lines of a CR LF file is stored with line feeds alone.
    virtual bool ScriptLineEndsAreLineFeeds() const { return false; }
    // The character set the script last set its client's text in, where the program holds no table of it equal to
    // the server's and reads its text beyond ASCII by the server's own (nullopt for any other).
    virtual std::optional<TScriptServerSet> ScriptServerSet() const { return std::nullopt; }
    // True where a script may set such a set (ScriptServerSet): codes of it the program's own tables lack are kept as
    // the script holds them until its statement is read, rather than refused before the first statement.
    virtual bool ScriptMaySetServerSet() const { return false; }
    // True where a script's string literals go to the server as the bytes the script holds (Firebird's texts of no
    // character set under Charset=NONE): a code the script's encoding reads as it reads another stays in them.
    virtual bool ScriptLiteralsTakeFileBytes() const { return false; }
    // True where the session holds texts of no character set as a file's own bytes (Firebird attached in NONE): an
    // export to a Shift_JIS or EUC-JP file writes a code of such a text that the file's encoding reads as it reads
    // another as the code it is. Elsewhere a text's characters are its own, and each is written as the file writes it.
    virtual bool NoSetTextIsFileBytes(TKdExConnection& /*connection*/) { return false; }
    // For a statement of a script read by reading (Shift_JIS or EUC-JP) outside any such set, which the server
    // refused with e: where e is its refusal to bring a character into a column's set, the codes of the statement
    // (codes: its bytes in the script) that no text of the session's set brings to a column of the server's own set
    // of the script's shape, named in a sentence; empty where none is, or e is another error.
    // After a statement of such a script ran: raises, naming what the server said, where the server stored text of it
    // as other characters than the program sent (MariaDB outside strict mode stores "?" for a character the column's
    // set lacks, where the script's own client, in the set of the script's codes, stores the codes).
    virtual void ScriptCodesStored(TKdExConnection& /*connection*/, const TEncoding& /*reading*/) {}
    virtual std::string ScriptCodesRefused(TKdExConnection& /*connection*/, const EDbError& /*e*/,
                                           std::string_view /*codes*/, const TEncoding& /*reading*/)
    {
        return {};
    }
    // What the server reads each of codes (the bytes of one character of set.Name) as, in UTF-8, in their order; ""
    // for a code it reads as no character. A server that refuses to read them raises its error in the words of the
    // script's setting.
    virtual std::vector<std::string> ServerReadsCodes(TKdExConnection& connection, const TScriptServerSet& set,
                                                      const std::vector<std::string>& codes);
    // The ASCII characters the server writes in set (one with a BytesIntroducer) at other bytes than their own, asked
    // of the server.
    virtual std::string ServerWritesAsciiOtherwise(TKdExConnection& /*connection*/, const TScriptServerSet& /*set*/)
    {
        return {};
    }
    // For a file the program reads by reading (/IMPORT's rows) and sends in the session's own character set: an
    // encoding that reads it as the server reads the codes sent in that set (ReadingByServerTable), where the set has
    // the shape of reading and the program's table of reading reads some of its codes otherwise; nullptr else.
    virtual std::unique_ptr<TEncoding> FileReadByServer(TKdExConnection& /*connection*/, const TEncoding& /*reading*/)
    {
        return nullptr;
    }
    // The text columns of a table whose character set the server reads by a table of its own that differs from code
    // page 932's (MariaDB's sjis and ujis), by column name: an import's text a Shift_JIS or EUC-JP file gives such a
    // column is read as the server reads the file's codes in it (ReadCodesByServerTable, by ServerReadsCodes).
    virtual std::map<std::string, TScriptServerSet> ServerSetColumns(TKdExConnection& /*connection*/,
                                                                     const std::string& /*sFullTableName*/)
    {
        return {};
    }
    // True where the server stores bytes sent to such a column, on every road, as text of the column's set, code for
    // code, as it stores its own client's text in that set (MariaDB): the file's codes then go as they are, for a
    // code the server reads as a character it writes at other bytes (ujis's 0xA1C0, read as "\") would not arrive
    // from text.
    virtual bool ServerSetColumnTakesCodes() const { return false; }
    // True where the database's own dump tool writes a three-byte EUC-JP character (lead 0x8F) of a text literal with a
    // backslash before its third byte, which the server's lexer drops: a script read as EUC-JP drops it too.
    virtual bool ScriptEscapesEucThirdByte() const { return false; }
    // Called before a script's first statement is cut: a dialect whose ScriptRules follow a setting of the session
    // (how string literals read a backslash) reads it here, and again in ScriptStatementEnded after each statement;
    // the rest of the script is then cut by the rules as they are.
    virtual void ScriptStarts(TKdExConnection& /*connection*/) {}
    // Statements carrying up to nBytes are about to go (a script's statement, an import's rows): a dialect whose
    // server ends the connection on a statement over a size limit asks the limit now, while the connection
    // stands, so that StatementSizeCause can name it (once; the answer is kept).
    virtual void ExpectStatementSize(TKdExConnection& /*connection*/, int64_t /*nBytes*/) {}
    // Why e, raised by a statement carrying nBytes, ended the connection, when that size may have been over the
    // server's limit (MySQL's max_allowed_packet, which the server answers only with "server has gone away"): the
    // words to add to the server's message. Empty for any other error.
    virtual std::string StatementSizeCause(const std::exception& /*e*/, int64_t /*nBytes*/) const { return {}; }
    virtual bool IsRowLimitQuery(const std::string& sSql);
    virtual std::string ToRowLimitQuery(const std::string& sSql, int nLimit);

    // -- Values and types --
    // DATE 'yyyy-MM-dd'
    virtual std::string DateToExpression(const TDateTimeValue& value);
    // TIME 'HH:mm:ss.zzz'
    virtual std::string TimeToExpression(const TDateTimeValue& value);
    // TIMESTAMP 'yyyy-MM-dd HH:mm:ss.zzz'
    virtual std::string DateTimeToExpression(const TDateTimeValue& value);
    // "null": the generic dialect has no binary literal.
    virtual std::string BinaryToExpression(const TBytes& bytes);
    // True where a column type named DATE holds a time of day too.
    virtual bool DateHoldsTime() const { return false; }
    // The ER target database whose default type names suit this DBMS; none for a DBMS no ER document targets.
    virtual std::optional<TRDBMSType> ERDataTypeTarget(TKdExConnection& connection);

    // -- Import: emptying a table and storing rows --
    // True where TRUNCATE commits the open transaction, or its failure spoils it. The generic answer comes from
    // the internal provider's DBMS: its MySQL, Oracle and PostgreSQL servers (Redshift among them) commit there
    // also when no dialect of theirs took the connection.
    virtual bool TruncateEndsTransaction(TKdExConnection& connection);
    // True where the database commits the open transaction before it runs sql (a statement of a script or of the
    // program): a lost answer to it leaves the transaction's work committed or not. None by default.
    virtual bool CommitsOpenTransaction(std::string_view /*sql*/) const { return false; }
    // A statement that empties the table when TRUNCATE failed; empty: none, "delete from" alone empties it.
    virtual std::string EmptyTableStatement(const std::string& /*sFullTableName*/) { return {}; }
    // The tables a delete of every row of the table changes through the foreign keys referring to it (ON DELETE
    // CASCADE, SET NULL, SET DEFAULT; the children of a cascading child too), each as "name (ON DELETE rule)". Here
    // read from CreateFkList; a dialect whose database may not apply its keys says so itself.
    virtual TStringList TablesChangedByDelete(TKdExConnection& connection, const std::string& sFullTableName);
    // True where TRUNCATE over ADO goes straight to the provider, not through a parameterised command.
    virtual bool TruncateBypassesCommand() { return false; }
    // True where a column keeps a value its declared type does not describe ('n/a' in a REAL column): imported
    // text that does not read as the column's type is stored as text instead of refusing the row.
    virtual bool KeepsAnyValueInAnyColumn() const { return false; }
    // The column type a spatial column (its SubDataType) takes an import's values as: the bytes of its binary form
    // unless the database reads the text an export writes of it.
    virtual TFieldType SpatialImportType(int /*nSubDataType*/, TFieldType binaryType) const { return binaryType; }
    // True for a spatial column whose imported text goes through GeometryFromText.
    virtual bool IsGeometryColumn(const TColumnInfo& /*column*/) { return false; }
    // The bytes a spatial column takes for the text the export wrote of its value.
    virtual TBytes GeometryFromText(std::string_view sText);
    // The inserter of a dialect that writes batches of more than one row as multi-row INSERT texts of its own
    // (sInsertSql is the parameterised INSERT of one row); none: one of the generic inserters takes the rows. (This
    // default and ImportInserter's are defined in batch/, where an inserter's type is whole.)
    virtual std::unique_ptr<TKdExBatchExecute> CreateMultiRowInsert(TKdExConnection& connection,
                                                                    const std::string& sFullTableName,
                                                                    const TColumnList& columns, int nBatchSize,
                                                                    const std::string& sInsertSql);
    // False where rows the dialect's own inserter does not take go one statement at a time, never as parameter
    // arrays or batches of parameterised statements.
    virtual bool TakesParameterArrays() const { return true; }
    // Readies the session of an import so that a value the database would store changed (cut to the column's
    // length, moved into range) fails its row instead of passing with a warning; returns the statement that puts
    // the session back, empty when nothing was changed.
    virtual std::string RefuseChangedValues(TKdExConnection& /*connection*/) { return {}; }
    // False for a table that keeps the rows a statement stored before the row that failed it (one without
    // transactions): such a table is imported one row at a time, so that a failed batch sent again stores no row
    // twice and the failing row is the one named.
    virtual bool UndoesFailedStatement(TKdExConnection& /*connection*/, const std::string& /*sFullTableName*/)
    {
        return true;
    }
    // The inserter an import's rows go through: the one given, or one around it that sends a row the session's
    // strictness would refuse, although the database stored it so and the export wrote it, its own way.
    virtual std::unique_ptr<TKdExBatchExecute> ImportInserter(TKdExConnection& connection,
                                                              const std::string& sFullTableName,
                                                              std::unique_ptr<TKdExBatchExecute> inserter);
    // What each column of the inserter's parameters (named as the table's columns) holds exactly, in parameter
    // order: the import refuses a field its column would store changed. Here what the parameter types tell alone,
    // for every database: a binary column takes hex digits, an integer one whole numbers of its range (where columns
    // keep any value, only the first); a dialect adds what its declared types say (lengths, scales, fractions).
    virtual std::vector<TColumnHolds> ColumnHolds(TKdExConnection& connection, const std::string& sFullTableName,
                                                  const TKdExBatchParams& inserter);
    // The columns of the table whose values the database computes and no insert may name (catalogue names): an
    // import leaves their fields out.
    virtual TStringList ComputedColumns(TKdExConnection& /*connection*/, const std::string& /*sFullTableName*/)
    {
        return {};
    }
    // True when the table has an identity column that refuses given values unless identity insertion is on.
    virtual bool HasIdentityColumn(TKdExConnection& /*connection*/, const std::string& /*sFullTableName*/)
    {
        return false;
    }
    // Turns identity insertion of the table on or off when it has an identity column and answers true; otherwise
    // sends nothing and answers false (the generic dialect has no identity insertion). sFullTableName goes into
    // the statement as given; errors reach the caller.
    virtual bool SetIdentityInsert(TKdExConnection& /*connection*/, const std::string& /*sFullTableName*/, bool /*bOn*/)
    {
        return false;
    }

    // -- Export --
    // The first value of the table, in the order sOrderBy (" order by ...", or empty) reads its rows, that a CSV
    // text cannot carry as itself, as "row <n>, column '<name>': <why>" (or a column none of whose values has a text,
    // as "the array column '<name>' of table <table>"); empty where every stored value has a text.
    virtual std::string FirstUnwritableValue(TKdExConnection& /*connection*/, const std::string& /*sFullTableName*/,
                                             const std::string& /*sOrderBy*/)
    {
        return {};
    }
    // The rows the export writes of the table, in the order sOrderBy; null where "select * from" the table hands
    // every stored value over as itself, which the caller then reads.
    virtual std::unique_ptr<TDataSet> OpenExportRows(TKdExConnection& /*connection*/,
                                                     const std::string& /*sFullTableName*/,
                                                     const std::string& /*sOrderBy*/)
    {
        return nullptr;
    }
    // The same rows for a file in file's encoding (Shift_JIS or EUC-JP), where columns of the server's own Japanese
    // sets of that shape hold codes the server's conversion to UTF-8 reads as one character: those columns' text
    // keeps the codes the server holds (ServerCodeRows), for CodeKeepingWriting(file) to write as they are. Null
    // where the table has no such column, or file is in no such shape.
    virtual std::unique_ptr<TDataSet> OpenExportCodeRows(TKdExConnection& /*connection*/,
                                                         const std::string& /*sFullTableName*/,
                                                         const std::string& /*sOrderBy*/, const TEncoding& /*file*/)
    {
        return nullptr;
    }
    // The rows of a script's query sSql, run with its parameters, where the connection's driver would hand values
    // over changed; null where the query runs as written.
    virtual std::unique_ptr<TDataSet> OpenScriptQueryRows(TKdExConnection& /*connection*/, const std::string& /*sSql*/,
                                                          TKdExParameters* /*params*/)
    {
        return nullptr;
    }

    // -- Backup of a table to a temporary copy and its restore --
    // The statement that creates table sBackupTable as a copy of sTable with its rows (both names as they go into
    // SQL); empty where the database cannot copy a table so.
    virtual std::string CopyTableStatement(const std::string& sBackupTable, const std::string& sTable) const;
    // The statement that drops a table for good.
    virtual std::string DropTableStatement(const std::string& sTable) const;
    // Called once rows came back into a re-created table with their own key values, so that keys the database
    // generates later do not collide with them. Never raises.
    virtual void RowsRestored(TKdExConnection& /*connection*/, const std::string& /*sFullTableName*/) {}

    // -- Routines every dialect inherits --
    // The "Provider" of the connection string; "" when absent.
    static std::string GetFullProvider(const TKdExConnection& connection);
    // GetFullProvider up to its first ".".
    static std::string GetProvider(const TKdExConnection& connection);
    // A database property; a secret name (password, key, token ...) always gives an empty text.
    TVariant GetDatabaseProperty(TKdExConnection& connection, const std::string& sPropertyName);
    std::string GetDatabasePropertyString(TKdExConnection& connection, const std::string& sPropertyName);
    std::string GetRDBMSName(TKdExConnection& connection);
    // The field type of a bare type name (DATE is a date-time where DateHoldsTime says so).
    TFieldType FieldTypeNameToFieldType(std::string_view sFieldTypeName) const;
    // The full name with each part enclosed in the quote characters when it needs it; a quote character inside an
    // enclosed part is doubled. With bCascade the text schema + "." + table is cut at each "." outside quotes.
    static std::string SafedFullObjectName_(const std::string& sSchemaName, const std::string& sTableName,
                                            const std::string& sQuoteCharStart, const std::string& sQuoteCharEnd,
                                            bool bCaseSencitive, bool bCascade, TCaseIdentifier ciCaseIdentifier,
                                            const TStringList* ssNoQuotedList);
    // Splits at the first "." outside quoted sections; enclosing quotes are removed and doubled quote characters
    // inside made single again.
    static void SepalateFullObjectName_(const std::string& sSafedFullObjectName, std::string& sSchemaName,
                                        std::string& sObjectName, const std::string& sQuoteCharStart,
                                        const std::string& sQuoteCharEnd);
    void SepalateFullObjectName(const std::string& sSafedFullObjectName, std::string& sSchemaName,
                                std::string& sTableName, const std::string& sQuoteCharStart,
                                const std::string& sQuoteCharEnd) const;
    // Ends trimmed of blanks and control characters, every inner run of tab, CR, LF and blank one blank.
    static std::string TrimString(std::string_view sText);
    // The one way a value is written into SQL: a quoted string literal, quotes doubled (and backslashes when the
    // dialect treats them as escapes).
    std::string QuoteLiteral(std::string_view value);

protected:
    // The standard SQL name of the level ("READ COMMITTED"); empty for a value outside the enumeration.
    static std::string IsolationLevelName(TDBIsolationLebel level);
    // "SET TRANSACTION ISOLATION LEVEL <name>" after sPrefix (MySQL puts "SET SESSION" in front of the rest);
    // empty for a value outside the enumeration.
    static std::string StandardIsolationStatement(TDBIsolationLebel level, std::string_view sSet = "SET");
    // The CREATE TABLE text from the column details and the primary key, a name quoted where its characters or case
    // need it; with sComputedHead a computed column is "name<sComputedHead><expression>" (" as " on SQL Server), as
    // the database's own DDL writes it (without, a plain column). Empty for a table without columns.
    std::string TableTextFromColumns(TKdExConnection& connection, const std::string& sFullTableName,
                                     std::string_view sComputedHead);
    // The columns of ServerSetColumns whose set has the shape of file's encoding (Shift_JIS, else EUC-JP); empty for
    // a file of any other encoding, whose text the server's conversion writes as well as any.
    std::vector<std::string> ColumnsOfFileShape(TKdExConnection& connection, const std::string& sFullTableName,
                                                const TEncoding& file);

    TCaseIdentifier m_ciCaseIdentifier = ciUpper;
    bool m_bBackSlashEscape = false;
};

} // namespace kdn2
