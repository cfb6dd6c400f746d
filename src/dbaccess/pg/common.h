// Private to the PostgreSQL back end: RAII owners of the libpq handles and the classes behind its factory.
#pragma once

#include <libpq-fe.h>

#include <fmt/format.h>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "dbaccess/uDbAccess.h"
#include "dbaccess/uHostLookup.h"
#include "base/uConvert.h"
#include "dbaccess/uSessionCharset.h"

namespace kdn2::pg {

struct ConnFinisher {
    void operator()(PGconn* c) const { PQfinish(c); }
};
struct ResultClearer {
    void operator()(PGresult* r) const { PQclear(r); }
};
struct CancelFreer {
    void operator()(PGcancel* c) const { PQfreeCancel(c); }
};
using ConnHandle = std::unique_ptr<PGconn, ConnFinisher>;
using ResultHandle = std::unique_ptr<PGresult, ResultClearer>;
using CancelHandle = std::unique_ptr<PGcancel, CancelFreer>;

class PgConnection;

// A statement text as sent to the server: the ":name" markers of the original replaced by "$n", n counting only
// the parameters the text names.
using SentSql = TDbSentSql;

// Parameter values in the form PQexecParams takes; the strings they point into live here too.
struct BoundParams {
    std::vector<std::string> Storage;
    std::vector<const char*> Values;
    std::vector<int> Lengths;
    std::vector<int> Formats;
    std::vector<Oid> Types;
    int Count() const { return static_cast<int>(Values.size()); }
};

// Fills bound with the values of the parameters sent's text refers to (row -1: Value, else ArrayValues[row]); the
// types are decided on the first call for a query.
void BindParams(PgConnection& conn, const SentSql& sent, const TDbParams& params, int row, BoundParams& bound);

// True for a result that starts a COPY between the server and the client.
bool IsClientCopy(const PGresult* result);
// Raises the error a failed result carries as EDbError, placed in the original text of sent when the server tells
// where; also records the position for the dialect (PgLastErrorPosition). A COPY with the client is ended first.
[[noreturn]] void RaiseResultError(PgConnection& conn, const PGresult* result, const SentSql* sent);
// Raises the connection's own error (lost connection, failed send) as EDbError.
[[noreturn]] void RaiseConnError(PgConnection& conn);
// Records the last error position of the process: -1 when the statement that starts now has none yet.
void SetLastErrorPosition(int position);

// How the text of one column becomes a field value.
enum class ValueRule { Text, Boolean, Integer, Float, Decimal, Money, Bytes, Date, Time, DateTime, Geometry };

class PgDataSet;
class PgQuery;

// Where a value read stands: its row of the result (from 1) and its column.
struct ValueAt {
    int64_t Row;
    const std::string& Column;
};

// The servers this back end speaks to: PostgreSQL itself, or Redshift (PostgreSQL's protocol without the session
// settings and the COPY that Redshift refuses).
enum class PgServer { PostgreSQL, Redshift };

class PgConnection : public TDbConnection {
public:
    explicit PgConnection(PgServer server);
    ~PgConnection() override;
    std::string BackendName() const override { return m_sBackendName; }
    bool Connected() const override { return m_Conn != nullptr; }
    bool InTransaction() const override;
    void Cancel() override;
    void Drop() override;
    bool CommitRefused(const EDbError& e) const override;
    bool Cancelled(const EDbError& e) const override;
    // END [WORK | TRANSACTION] commits as COMMIT does.
    bool EndsTransaction(const std::vector<std::string>& words) const override
    {
        return !words.empty() && (words[0] == "COMMIT" || words[0] == "END");
    }

    // The server reports each change of a setting the protocol names (client_encoding, TimeZone,
    // standard_conforming_strings, DateStyle ...) as it happens, a function's or a rolled-back transaction's too.
    bool ReportsSettings() const override { return m_Conn != nullptr; }
    std::optional<std::string> ReportedSetting(std::string_view name) override;
    std::string HeldClientEncoding() const override { return m_Forced && Utf8Wire() ? m_sForcedName : std::string(); }

    // The open handle; raises when the connection is closed.
    PGconn* Pg();
    // Before another command: a result set still streaming on this connection reads its remaining rows into
    // memory, so that the connection is free.
    void FreeForCommand();
    // The set that streams on this connection now (nullptr when none); set by the set itself.
    PgDataSet* m_Streaming = nullptr;
    // The query whose bulk load is open on this connection (nullptr when none); set by the query itself.
    PgQuery* m_Loading = nullptr;
    // Whether a transaction was open when the load began.
    bool m_bInTransactionBeforeLoad = false;
    // Every set of this connection still alive: they let go of it when it closes.
    std::vector<PgDataSet*> m_Sets;
    // Whether a transaction was open when the streaming set began.
    bool m_bInTransactionBeforeStream = false;

    // Runs one statement with bound parameters and returns its whole result; errors raise.
    ResultHandle Exec(const SentSql& sent, const BoundParams& bound);

    // Statement texts and string values in the server's client encoding; results back to UTF-8. Under a forced
    // client encoding a character the encoding cannot carry as itself, and bytes it cannot read, raise; at names
    // the row and column of a value read.
    std::string ToServer(std::string_view text) const;
    std::string FromServer(std::string_view text, const ValueAt* at = nullptr) const;
    // FromServer for a message of the server or the client library: an unreadable byte becomes U+FFFD, so that
    // the message itself is never lost.
    std::string MessageFromServer(std::string_view text) const;
    bool Converts() const { return m_Forced != nullptr; }
    // After a statement that may have set the session's client encoding: back to UTF-8 where the wire is the
    // program's (Utf8Wire). The connection must be free.
    void KeepUtf8Wire();

    // A name for a prepared statement, unique on this connection.
    std::string NewStatementName() { return fmt::format("kdn2_s{}", ++m_nStatements); }
    // Counts the opens, so that a statement prepared in an earlier session is known to be gone.
    uint64_t Session() const { return m_nSession; }

    // Type OIDs of PostGIS's geometry and geography, InvalidOid where the database has none.
    Oid GeometryOid() const { return m_GeometryOid; }
    Oid GeographyOid() const { return m_GeographyOid; }
    // Whether the server sends query rows as COPY TO STDOUT text (Redshift does not).
    bool CopiesOut() const { return m_Server == PgServer::PostgreSQL; }
    // Whether rows can be loaded by COPY FROM STDIN (Redshift loads only from its own storage).
    bool CopiesIn() const { return m_Server == PgServer::PostgreSQL; }
    // Whether the server takes the startup options and session settings the program reads values by (Redshift
    // refuses them).
    bool TakesSessionSettings() const { return m_Server == PgServer::PostgreSQL; }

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
    std::optional<bool> DoSessionEncrypted() override { return PQsslInUse(m_Conn.get()) == 1; }

private:
    // userOptions: the options libpq itself would read (PGOPTIONS, a service's), kept before the program's own;
    // libpqRootCert: the authority libpq itself would read, which the system's bundle does not replace.
    ConnHandle Connect(const TDbConnectParams& params, const std::string& sslMode, bool verify,
                       const std::string& libpqRootCert, const std::string& userOptions);
    // Reads the OIDs of PostGIS's geometry and geography; the connection must be free.
    void LoadSpatialTypes();
    PgServer m_Server;
    std::string m_sBackendName;
    ConnHandle m_Conn;
    // The cancel object of the open connection; another thread may use it while a statement runs.
    std::mutex m_CancelLock;
    CancelHandle m_Cancel;
    // The socket of the open connection, for Drop.
    std::map<int, std::string> m_Sockets;
    // The forced client encoding (ForceEncoding), or none; its Encode refuses what would read back as another
    // character.
    std::unique_ptr<TSessionCharset> m_Forced;
    // The encoding's name in messages.
    std::string ForcedName() const;
    // The server's name of the forced encoding, from the statement that set the session's client encoding to it.
    std::string m_sForcedName;
    // Whether texts travel as UTF-8 that the program holds to the forced encoding itself: the server's own
    // conversion to Shift_JIS or EUC-JP gives one code to two characters (the wave dash and the full-width tilde),
    // so a value read through it could not be told from its look-alike. Only a database in SQL_ASCII, which
    // converts nothing, or a session set to SQL_ASCII (LooseEncoding) carries the forced encoding's own bytes.
    bool Utf8Wire() const;
    Oid m_GeometryOid = InvalidOid;
    Oid m_GeographyOid = InvalidOid;
    uint64_t m_nStatements = 0;
    uint64_t m_nSession = 0;
};

// Field definition and value rule of a column of type oid with type modifier typmod.
TFieldDef FieldDefOfType(const PgConnection& conn, Oid type, int typmod, ValueRule& rule);
// The value of one column's text.
TVariant DecodeValue(const PgConnection& conn, ValueRule rule, const char* text, int length,
                     const ValueAt* at = nullptr);

// Rows of one metadata kind.
std::unique_ptr<TDataSet> OpenMetaData(PgConnection& conn, const std::string& kind, const TDbOptions& restrictions);

} // namespace kdn2::pg
