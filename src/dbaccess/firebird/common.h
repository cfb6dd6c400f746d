// Private to the Firebird back end: RAII owners of the libfbclient handles, descriptor areas and the classes
// behind its factory.
#pragma once

#include <ibase.h>

#include <array>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/uIconv.h"
#include "base/uTextUtils.h"
#include "dbaccess/uDbAccess.h"
#include "dbaccess/uSessionCharset.h"
#include "dbaccess/uHostLookup.h"
#include "sqltext/uSqlSupport.h"

namespace kdn2::firebird {

constexpr const char* kBackendName = "InterBase";
// Firebird's character-set ids of the values that matter here.
constexpr int kCharsetNone = 0;
constexpr int kCharsetOctets = 1;

class FbConnection;
class FbDataSet;

using SentSql = TDbSentSql;

// Raises the error of a failed call as EDbError: every status line, SQLCODE as the native code, the SQLSTATE, and
// the place in the original text of sent when the server names a line and column.
[[noreturn]] void RaiseStatus(const ISC_STATUS* status, const SentSql* sent = nullptr);
// Raises when status holds an error.
// A column's type without its "may be NULL" bit.
inline int BaseType(const XSQLVAR& v) { return v.sqltype & ~1; }

inline void Check(const ISC_STATUS* status, const SentSql* sent = nullptr)
{
    if (status[0] == 1 && status[1] != 0) RaiseStatus(status, sent);
}

// An extended descriptor area of n variables.
class Sqlda {
public:
    explicit Sqlda(int n = 1) { Resize(n); }
    void Resize(int n);
    XSQLDA* get() { return reinterpret_cast<XSQLDA*>(m_Memory.data()); }
    XSQLVAR& operator[](int i) { return get()->sqlvar[i]; }
    int Count() const { return reinterpret_cast<const XSQLDA*>(m_Memory.data())->sqld; }

private:
    std::vector<ISC_QUAD> m_Memory; // aligned storage
};

// A transaction handle that rolls back when it goes without a commit.
class Transaction {
public:
    Transaction() = default;
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    Transaction(Transaction&& o) noexcept : m_Handle(o.m_Handle) { o.m_Handle = 0; }
    Transaction& operator=(Transaction&& o) noexcept;
    ~Transaction() { RollbackQuietly(); }
    isc_tr_handle* Ptr() { return &m_Handle; }
    bool Active() const { return m_Handle != 0; }
    void Commit();
    void Rollback();
    void RollbackQuietly() noexcept;

private:
    isc_tr_handle m_Handle = 0;
};

// A prepared statement handle, dropped when it goes.
class Statement {
public:
    Statement() = default;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() { Drop(); }
    isc_stmt_handle* Ptr() { return &m_Handle; }
    bool Valid() const { return m_Handle != 0; }
    void Drop() noexcept;

private:
    isc_stmt_handle m_Handle = 0;
};

// Storage behind the input variables of one execution.
struct BoundParams {
    std::vector<std::string> Data;
    std::vector<short> Null;
};

// A statement prepared with its described input and output: what the query and the data set share.
struct Prepared {
    Statement Stmt;
    SentSql Sent;
    Sqlda In;
    // The input types as the server described them; binding writes over the descriptor area's copy.
    std::vector<XSQLVAR> InDescribed;
    Sqlda Out;
    // For an EXECUTE BLOCK of array rows: the statement of one row, whose markers the block's parameters repeat.
    SentSql RowSent;
    int Type = 0;
    uint64_t Session = 0;
    // The SQL dialect the text is read in: the program's own SQL is written for dialect 3; a script's statement is
    // read as isql-fb reads it, in the database's own.
    unsigned short Dialect = SQL_DIALECT_V6;
    // A script's statement as the user wrote it (TDbConnection::ScriptStatements).
    bool Script = false;
};

// The transaction of a statement: the connection's open one, or one of its own that ends with the statement.
class StatementTransaction {
public:
    explicit StatementTransaction(FbConnection& conn);
    isc_tr_handle* Handle() { return m_pHandle; }
    bool Own() const { return m_Own.Active(); }
    // Hands the own transaction over (to a data set); empty when the statement runs in the connection's one.
    Transaction Take() { return std::move(m_Own); }
    void Commit()
    {
        if (m_Own.Active()) m_Own.Commit();
    }

private:
    Transaction m_Own;
    isc_tr_handle* m_pHandle;
};

class FbConnection : public TDbConnection {
public:
    ~FbConnection() override;
    std::string BackendName() const override { return kBackendName; }
    bool Connected() const override { return m_Db != 0; }
    bool InTransaction() const override { return m_Trans.Active(); }
    // Outside the user's transaction every statement ran in one of its own, committed with it.
    bool RollbackUndoesNothing() const override { return m_Db != 0 && !m_Trans.Active(); }
    void Cancel() override;
    void Drop() override;
    bool CommitRefused(const EDbError& e) const override { return m_Db != 0 && IsServerRefusalState(e.SqlState()); }
    // isc_cancelled, the server's answer to fb_cancel_operation.
    bool Cancelled(const EDbError& e) const override { return m_Db != 0 && e.SqlState() == "HY008"; }

    // The attachment; raises when the connection is closed.
    isc_db_handle* Db();
    // The user's open transaction (inactive when none).
    Transaction& UserTransaction() { return m_Trans; }
    // A new transaction: read committed with record versions, waiting for locks, unless told otherwise.
    Transaction Begin(TDbIsolationLevel level = dilReadCommitted, bool readOnly = false);
    // Runs a "SET TRANSACTION ..." text as the user's transaction.
    void BeginFromText(const std::string& sql);
    // A script's DDL statement was committed on its own while the user's transaction stood (as isql-fb's AUTODDL
    // does): the transaction's snapshot does not see it, so a statement is prepared in a transaction of its own,
    // as isql-fb prepares, until the user's ends.
    void NoteDdlCommitted() { m_bDdlCommitted = true; }
    bool DdlCommittedInTransaction() const { return m_bDdlCommitted && m_Trans.Active(); }
    // Before the user's transaction ends: sets that read in it take their remaining rows into memory.
    void DetachSets();
    std::vector<FbDataSet*> m_Sets;
    // Counts the opens, so that a statement prepared in an earlier attachment is known to be gone.
    uint64_t Session() const { return m_nSession; }

    // Texts in the attachment's character set: bad receives the offset of the first character the set cannot
    // carry as itself, or npos.
    // charset is the set the value is described in (a column's under the attachment set NONE), -1 for none.
    std::string ToServer(std::string_view text, size_t& bad, int charset = -1) const;
    // Raises the refusal of the character at offset bad of text; where says where the text stands (" of column
    // 'U'"), position the character's place in a statement.
    [[noreturn]] void RefuseToSend(std::string_view text, size_t bad, std::string_view where, int position = -1,
                                   int charset = -1) const;
    // A statement's text in the attachment's character set, or the refusal naming the character and its place.
    std::string StatementToServer(const SentSql& sent) const;
    // Text the server sent back to UTF-8, or the refusal of a byte the set does not read, naming the value's column
    // and row (from 1; 0 where it is no row's) where a column is given.
    std::string FromServer(std::string_view bytes, std::string_view column = {}, int64_t row = 0,
                           int charset = -1) const;
    // A character set by id: its name and the bytes of its widest character (for the parameter types of array
    // blocks).
    struct TCharset {
        std::string Name;
        int Bytes = 1;
    };
    TCharset Charset(int id);
    // The attachment's character set as Charset= named it ("UTF8" by default).
    const std::string& CharsetName() const { return m_sCharset; }

    // The SQL dialect of the database (1 or 3), asked once per attachment.
    unsigned short DatabaseDialect();
    // Prepares sent in the transaction trans; errors raise.
    void Prepare(Prepared& p, isc_tr_handle* trans);

protected:
    std::string HostToLookUp(const TDbConnectParams& params) const override
    {
        return HostNameToLookUp(UnbracketedHost(params.Server));
    }
    void DoOpen(const TDbConnectParams& params) override;
    void DoClose() override;
    void DoStartTransaction(TDbIsolationLevel level, bool readOnly) override;
    void DoCommit() override;
    void DoRollback() override;
    int64_t DoExecDirect(const std::string& sql) override;
    std::unique_ptr<TDbQuery> DoCreateQuery() override;
    std::unique_ptr<TDataSet> DoOpenMetaData(const std::string& kind, const TDbOptions& restrictions) override;
    std::string DoServerVersion() override;
    std::string DoServerVersionFull() override;

private:
    isc_db_handle m_Db = 0;
    // The sockets the attachment opened: the library does not name its own, and a drop shuts them down.
    std::map<int, std::string> m_Sockets;
    Transaction m_Trans;
    std::mutex m_CancelLock;
    uint64_t m_nSession = 0;
    unsigned short m_nDatabaseDialect = 0;
    bool m_bDdlCommitted = false;
    // The attachment's character set where texts are converted to it (none under UTF8, and under NONE, whose
    // texts are the bytes as they stand), and its name.
    std::unique_ptr<TSessionCharset> m_Charset;
    std::string m_sCharset;
    // The attachment's set writes '~' and '\u203E' of another set's column as one byte (SJIS_0208's 0x7E).
    bool m_bTildeIsOverline = false;
    std::vector<std::pair<int, TCharset>> m_Charsets;
    // Under the attachment set NONE the server hands texts over as they stand, in whatever set their column
    // declares: the sets of the columns that declare one the program converts, by id, learnt as statements are
    // prepared (a value is described in its column's set).
    std::map<int, std::unique_ptr<TSessionCharset>> m_ColumnCharsets;
    // Learns the sets of the variables of da, those of a statement's parameters where sent is given; refuses a
    // variable in a set the program can read by no table, naming its column (or parameter).
    void LearnColumnCharsets(const XSQLDA& da, const SentSql* sent = nullptr);
    // The table the server reads the set of one byte a character name by.
    std::unique_ptr<TEncoding> ServerByteTable(const std::string& name);
    // The refusal of a value in the set charset the program has no table of; what names the value ("Column \"C\"").
    std::string NoTableMessage(int charset, std::string_view what) const;
    // The set values described in charset are converted in; nullptr where the attachment's own is (or none is).
    const TSessionCharset* CharsetOf(int charset, std::string* name = nullptr) const;
    // Under the attachment set NONE, the encoding of the texts of the set NONE: the file's (NoSetEncoding), else
    // UTF-8; nullptr under another attachment set.
    const TSessionCharset* NoSetCharset() const;
    mutable std::unique_ptr<TSessionCharset> m_NoSetCharset;
    mutable const TEncoding* m_pNoSetFile = nullptr;
};

class FbQuery : public TDbQuery {
public:
    explicit FbQuery(FbConnection& conn) : TDbQuery(conn), m_Conn(conn) {}
    ~FbQuery() override { Release(); }
    void Cancel() override { m_Conn.Cancel(); }

protected:
    int64_t DoExecute() override;
    int64_t DoExecuteArray(int rowCount) override;
    std::unique_ptr<TDbDataSet> DoOpen() override;
    void SqlChanged() override
    {
        m_Prepared.reset();
        m_Blocks.clear();
        m_nBlockSession = 0;
    }
    // The prepared statements are freed on the server.
    void ReleaseStatement() override { SqlChanged(); }

private:
    // The statement prepared in trans (again when the attachment changed).
    Prepared& Prepare(isc_tr_handle* trans);
    // Runs the prepared statement once with row's values (-1: Value); the rows it changed.
    int64_t Run(isc_tr_handle* trans, int row, Sqlda* out);
    // Array execution through EXECUTE BLOCK; false when the statement cannot go into a block. wholeOnly: only when
    // every row fits one block, and false (nothing left behind) when that block fails.
    bool ExecuteInBlocks(isc_tr_handle* trans, int rowCount, int64_t& total, bool wholeOnly);
    FbConnection& m_Conn;
    std::unique_ptr<Prepared> m_Prepared;
    // The EXECUTE BLOCK statements prepared for array execution, by their row count: compiling one costs more than
    // running it, and an import sends many batches of one size.
    std::map<int, std::unique_ptr<Prepared>> m_Blocks;
    // Rows one block takes, for the statement prepared in attachment m_nBlockSession (0: not worked out).
    int m_nBlockRows = 0;
    uint64_t m_nBlockSession = 0;
};

// Rows of a cursor fetched one at a time; the set holds the statement and, outside the user's transaction, a
// transaction of its own that it commits when it is closed or read to the end.
class FbDataSet : public TDbDataSet {
public:
    FbDataSet(FbConnection& conn, std::unique_ptr<Prepared> prepared, Transaction own, isc_tr_handle* trans,
              int fetchRows, int maxRecords);
    // A statement that returned one row at once (EXECUTE PROCEDURE, RETURNING) or none.
    FbDataSet(FbConnection& conn, std::unique_ptr<Prepared> prepared, isc_tr_handle* trans, bool hasRow,
              int64_t rowsAffected);
    ~FbDataSet() override;
    // Reads the remaining rows into memory, because the transaction the cursor runs in ends.
    void Detach();
    // The connection closes: the set no longer touches it.
    void Abandon();
    // True when the set reads in the user's transaction.
    bool InUserTransaction() const { return m_bUserTransaction; }

protected:
    bool FetchRow() override;
    void CloseCursor() override;

private:
    // The fields of the output area; allocate: points the area at the set's own storage.
    void Describe(bool allocate = true);
    std::vector<TVariant> ReadRow();
    // Raises the error of a failed fetch.
    [[noreturn]] void RaiseFetchStatus(const ISC_STATUS* status);
    void Show(std::vector<TVariant> row);
    FbConnection& m_Conn;
    std::unique_ptr<Prepared> m_Prepared;
    Transaction m_Own;
    isc_tr_handle* m_pTrans = nullptr;
    bool m_bUserTransaction = false;
    bool m_bCursor = false;
    bool m_bAbandoned = false;
    std::vector<std::vector<char>> m_Buffers;
    std::vector<short> m_Null;
    std::deque<std::vector<TVariant>> m_Buffered;
    // Rows fetched from the server so far, for the place of a value its refusal names.
    int64_t m_nRowsRead = 0;
};

// The encoding of a set of one byte a character by the table chars gives: the UTF-8 text of each byte, empty for a
// byte that is no character of the set.
std::unique_ptr<TEncoding> MakeByteTableEncoding(std::string name, std::array<std::string, 256> chars);

// Bytes the widest character of a character set takes (CHAR values come padded to that).
int CharsetBytes(int id);

// Points the variables of an output area at storage of their own size.
void AllocateOutput(Sqlda& out, std::vector<std::vector<char>>& buffers, std::vector<short>& nulls);
// The value of one fetched variable; blobs are read in trans. row (from 1, 0 where the value is no row's) and column
// name the value in a refusal.
TVariant DecodeValue(FbConnection& conn, isc_tr_handle* trans, const XSQLVAR& var, const std::string& column,
                     int64_t row = 0);
// Field definition of an output variable.
TFieldDef FieldDefOf(const FbConnection& conn, const XSQLVAR& var);
// Binds row's values (-1: Value) of the parameters the sent text names into the input area of p.
// markerParams says which parameter each marker of one row takes; a block of several rows repeats them.
void BindParams(FbConnection& conn, isc_tr_handle* trans, Prepared& p, const std::vector<int>& markerParams,
                const TDbParams& params, int row, BoundParams& bound, bool asDescribed = false);
// The column an INSERT's column list names for the value written as marker (by its place among the sent text's
// markers); empty where the statement is no INSERT ... (columns) VALUES (...) or the value is more than the marker.
std::string InsertColumnOf(const SentSql& sent, size_t marker);
// Why a decimal's text (plain digits) is more than a column of that scale holds ("1.235 has more decimals than
// ..."); empty where the scale holds every digit that is not a trailing zero.
std::string ScaleRefusal(std::string_view text, int scale);
// Why a time or time stamp (withDate) is finer than the ten-thousandths of a second Firebird keeps; empty where
// it is not.
std::string FractionRefusal(const TDateTimeValue& dt, bool withDate);
// Raises the refusal of a value the database would store changed: "The value for column 'C' <why>.", the
// parameter named where the statement names no column for it.
[[noreturn]] void RefuseChangedValue(const SentSql& sent, size_t marker, const std::string& param,
                                     const std::string& why);
// Rows the statement's last execution inserted, updated or deleted.
int64_t AffectedRows(isc_stmt_handle* stmt);

// Rows of one metadata kind.
std::unique_ptr<TDataSet> OpenMetaData(FbConnection& conn, const std::string& kind, const TDbOptions& restrictions);

} // namespace kdn2::firebird
