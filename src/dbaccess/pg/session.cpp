// The PostgreSQL connection: opening with the translated settings and TLS rules, transactions, direct execution,
// cancel, client encodings and server versions.
#include "dbaccess/pg/common.h"
#include "dbaccess/pg/statement.h"
#include "dbaccess/pg/uPgBackend.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <cstdlib>
#include <unistd.h>

#include <fmt/format.h>

#include "base/uLog.h"
#include "base/uTextUtils.h"
#include "dbaccess/uLibrarySources.h"
#include "dbaccess/uStatementWatchdog.h"
#include "platform/uPlatform.h"

namespace kdn2::pg {

namespace {

// Where Debian keeps the system's trusted certificate authorities, for verification without a CA file of its own.
constexpr const char* kSystemCaBundle = "/etc/ssl/certs/ca-certificates.crt";

void LogNotice(void*, const char* message)
{
    if (!Logger().IsStarted()) return;
    std::string text = message ? message : "";
    while (!text.empty() && text.back() == '\n') text.pop_back();
    Logger().WriteDebug(text);
}

// What libpq itself reads where the program passes a setting of its own or none: the service file PGSERVICE names,
// then its environment variables (PGSSLMODE, PGREQUIRESSL, PGSSLROOTCERT, PGOPTIONS), then its compiled-in defaults,
// in libpq's own order of precedence.
struct TLibpqDefaults {
    std::string SslMode, SslRootCert, Options;
};

TLibpqDefaults ReadLibpqDefaults()
{
    TLibpqDefaults d;
    std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> options(PQconndefaults(), &PQconninfoFree);
    if (!options) throw EDbError("PostgreSQL", "Out of memory while reading the PostgreSQL client's settings.");
    for (const PQconninfoOption* o = options.get(); o->keyword; ++o) {
        if (!o->val) continue;
        const std::string_view key = o->keyword;
        if (key == "sslmode") d.SslMode = o->val;
        if (key == "sslrootcert") d.SslRootCert = o->val;
        if (key == "options") d.Options = o->val;
    }
    return d;
}

// Whether libpq holds an authority of the user's in its default place, root.crt under .postgresql of its home. libpq
// has no call that tells: it looks for the file only as TLS starts, and PQconndefaults does not show it. So its
// documented rule stands here: the home is HOME, or the account's own where HOME is unset or empty, and the file
// counts once it exists (libpq then loads it, or fails on it, without looking further).
bool LibpqDefaultRootCertExists()
{
    std::string home = platform::GetEnv("HOME").value_or("");
    if (home.empty()) home = platform::GetAccountHome();
    struct stat st {};
    return !home.empty() && ::stat((home + "/.postgresql/root.crt").c_str(), &st) == 0;
}

std::string ServerName(PgServer server)
{
    switch (server) {
    case PgServer::PostgreSQL: return "PostgreSQL";
    case PgServer::Redshift: return "Redshift";
    }
    return "PostgreSQL";
}

} // namespace

PgConnection::PgConnection(PgServer server) : m_Server(server), m_sBackendName(ServerName(server)) {}

PgConnection::~PgConnection()
{
    Close();
    EndWatch(*this);
}

PGconn* PgConnection::Pg()
{
    if (!m_Conn) throw EDbError(m_sBackendName, fmt::format("The {} connection is not open.", m_sBackendName));
    return m_Conn.get();
}

std::string PgConnection::ForcedName() const
{
    // The server's name for the encoding ("SJIS"), as the user chose it; under SQL_ASCII the server converts
    // nothing and the program's own charset is the encoding.
    if (!m_sForcedName.empty()) return m_sForcedName;
    const char* client = m_Conn ? PQparameterStatus(m_Conn.get(), "client_encoding") : nullptr;
    if (client && *client && !SameText(client, "SQL_ASCII") && !SameText(client, "UTF8")) return client;
    return m_Forced ? m_Forced->Encoding().Name() : std::string("UTF8");
}

bool PgConnection::Utf8Wire() const
{
    if (!m_Forced || !m_Conn) return false;
    const char* server = PQparameterStatus(m_Conn.get(), "server_encoding");
    const char* client = PQparameterStatus(m_Conn.get(), "client_encoding");
    return server && !SameText(server, "SQL_ASCII") && client && SameText(client, "UTF8");
}

std::optional<std::string> PgConnection::ReportedSetting(std::string_view name)
{
    const char* value = m_Conn ? PQparameterStatus(m_Conn.get(), std::string(name).c_str()) : nullptr;
    if (!value) return std::nullopt;
    return std::string(value);
}

void PgConnection::KeepUtf8Wire()
{
    if (!m_Forced || !m_Conn) return;
    const char* server = PQparameterStatus(m_Conn.get(), "server_encoding");
    const char* client = PQparameterStatus(m_Conn.get(), "client_encoding");
    if (!server || SameText(server, "SQL_ASCII") || !client || SameText(client, "UTF8") ||
        SameText(client, "SQL_ASCII"))
        return;
    // The session's client encoding was set to the forced one (the statement the settings run after open, or the
    // script's own): the program holds texts to it itself, over UTF-8, where the server's conversion would make
    // two characters one.
    if (m_sForcedName.empty()) m_sForcedName = client;
    ResultHandle r(PQexec(m_Conn.get(), "SET client_encoding TO 'UTF8'"));
    if (!r) RaiseConnError(*this);
    if (PQresultStatus(r.get()) != PGRES_COMMAND_OK) RaiseResultError(*this, r.get(), nullptr);
}

std::string PgConnection::ToServer(std::string_view text) const
{
    if (!m_Forced) return std::string(text);
    // The server reads the bytes with its own table for the encoding; the bytes of every character that reads
    // back as itself here read as that character there too (or are refused by the server), so what would come
    // back as "?" or as a look-alike (the wave dash as the full-width tilde) is refused before it is sent.
    std::string bytes = m_Forced->Encode(text, ForcedName());
    // Over UTF-8 the server reads the very characters checked here.
    return Utf8Wire() ? std::string(text) : bytes;
}

std::string PgConnection::FromServer(std::string_view text, const ValueAt* at) const
{
    if (!m_Forced) return std::string(text);
    const std::string where = at ? fmt::format(" of row {}, column \"{}\"", at->Row, at->Column) : std::string();
    if (Utf8Wire()) {
        // The stored text itself: what the forced encoding cannot carry as itself is refused, as on the way in,
        // never handed on as its look-alike.
        size_t bad;
        m_Forced->TryEncode(text, bad);
        if (bad == std::string_view::npos) return std::string(text);
        m_Forced->RefuseToRead(text, bad, ForcedName(), where);
    }
    return m_Forced->Decode(text, ForcedName(), where);
}

std::string PgConnection::MessageFromServer(std::string_view text) const
{
    return m_Forced && !Utf8Wire() ? m_Forced->Encoding().GetString(text) : std::string(text);
}

ConnHandle PgConnection::Connect(const TDbConnectParams& params, const std::string& sslMode, bool verify,
                                 const std::string& libpqRootCert, const std::string& userOptions)
{
    std::vector<std::pair<std::string, std::string>> kv;
    auto add = [&](const char* key, const std::string& value) {
        if (!value.empty()) kv.emplace_back(key, value);
    };
    // The name stays where TLS verifies it, once for each address the link may go to; through a tunnel that is
    // the host the user named, while the link goes to the tunnel's end.
    const std::string name = UnbracketedHost(params.TunneledHost.empty() ? params.Server : params.TunneledHost);
    std::vector<std::string> reached = params.ServerAddresses;
    if (reached.empty() && !params.TunneledHost.empty()) reached.push_back(UnbracketedHost(params.Server));
    std::string hosts = name, addresses;
    for (const std::string& address : reached) {
        if (!addresses.empty()) hosts += "," + name;
        addresses += (addresses.empty() ? "" : ",") + address;
    }
    add("host", hosts);
    add("hostaddr", addresses);
    if (params.Port > 0) add("port", std::to_string(params.Port));
    add("dbname", params.Database);
    add("user", params.Username);
    add("password", params.Password);
    add("connect_timeout", params.SpecificOptions.Get("ConnectionTimeout"));
    add("application_name", "kdn2cmd");
    // Texts are UTF-8 inside the program, and on the wire also under a forced encoding (Utf8Wire).
    add("client_encoding", "UTF8");
    // Values are read in one known text form whatever the server's defaults; Redshift refuses startup options. The
    // date style is set once connected (Open), where only its output half changes.
    // The settings libpq reads for itself (PGOPTIONS, a service's options) come first and stay: only the program's
    // own follow them, since passing the key replaces what libpq would have read.
    if (TakesSessionSettings())
        add("options", (userOptions.empty() ? "" : userOptions + " ") +
                           "-c IntervalStyle=postgres -c bytea_output=hex -c extra_float_digits=3");
    // Without a mode of the string's, libpq's own reading decides (a service, PGSSLMODE, or its default prefer).
    add("sslmode", sslMode);
    if (sslMode != "disable") {
        const TDbTlsSettings& tls = params.Tls;
        std::string ca = tls.CACertFile;
        // The system's authorities only where the user has none of their own for libpq to read.
        if (ca.empty() && verify && libpqRootCert.empty() && !LibpqDefaultRootCertExists() &&
            ::access(kSystemCaBundle, R_OK) == 0)
            ca = kSystemCaBundle;
        add("sslrootcert", ca);
        add("sslcert", tls.CertFile);
        add("sslkey", tls.KeyFile);
    }
    std::vector<const char*> keys, values;
    for (const auto& [k, v] : kv) {
        keys.push_back(k.c_str());
        values.push_back(v.c_str());
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    ConnHandle conn(PQconnectdbParams(keys.data(), values.data(), 0));
    if (!conn) throw EDbError(m_sBackendName, "Out of memory while connecting to the PostgreSQL server.");
    if (PQstatus(conn.get()) != CONNECTION_OK) {
        std::string message(TrimRightChars(PQerrorMessage(conn.get()), " \n"));
        // libpq shows the first byte it did not expect; the user needs to know that the port speaks another protocol.
        if (message.find("expected authentication request from server") != std::string::npos ||
            message.find("invalid response to SSL negotiation") != std::string::npos)
            message += " (the answer is not PostgreSQL's protocol: is a PostgreSQL server listening at that port?)";
        throw EDbError(m_sBackendName, message.empty() ? "Cannot connect to the PostgreSQL server." : message);
    }
    return conn;
}

void PgConnection::DoOpen(const TDbConnectParams& params)
{
    if (m_Conn) return;
    m_Params = params;
    const TDbOptions& opt = params.SpecificOptions;

    m_Forced.reset();
    m_sForcedName.clear();
    if (const std::string forced = opt.Get("ForcedEncoding"); !forced.empty() && !SameText(forced, "UTF-8"))
        m_Forced = std::make_unique<TSessionCharset>(m_sBackendName, "client encoding", "ForceEncoding",
                                                     MakeIconvEncoding(forced, forced));

    // TLS: the connection layer decided libpq's mode from the string ("verify-full" where it asks for TLS and does
    // not trust the server); without TLS settings there is none, and without a mode libpq's own default applies.
    const TDbTlsSettings& tls = params.Tls;
    const std::string mode = !tls.Enabled ? std::string("disable") : opt.Get("SSLMode");
    const TLibpqDefaults libpq = ReadLibpqDefaults();
    // libpq's settings name their source: a string's mode below theirs is refused before any login.
    const TLibpqTls configured = AskLibpqTls("", m_sBackendName);
    if (configured.Configured)
        RefuseStringBelowSource(m_sBackendName, mode, tls.ModeEntry, configured.Mode, configured.By);
    // The mode the session opens with: the string's, or libpq's own where the string gives none. One libpq's own
    // settings make that requires TLS is checked after the login as the string's is.
    const std::string effective = !mode.empty() ? mode : libpq.SslMode.empty() ? std::string("prefer") : libpq.SslMode;
    if (mode.empty() && effective != "disable" && effective != "allow" && effective != "prefer")
        m_Params.Tls.Request = configured.By;
    const bool verify = effective.starts_with("verify");
    const std::string where = ServerAndPort(params);
    if (effective == "require" && tls.TrustServerCertificate.value_or(false))
        Logger().WriteWarn(fmt::format("{} {}: TLS without verifying the server certificate "
                                       "(SSLTrustServerCertificate=True).",
                                       m_sBackendName, where));
    else if (verify && (tls.IgnoreServerCertificateValidity.value_or(false) ||
                        tls.IgnoreServerCertificateConstraints.value_or(false)))
        Logger().WriteWarn(fmt::format("{} {}: the client library cannot ignore single certificate checks; "
                                       "the server certificate is verified in full.",
                                       m_sBackendName, where));

    ConnHandle conn;
    try {
        conn = Connect(params, mode, verify, libpq.SslRootCert, libpq.Options);
    } catch (const EDbError& e) {
        const std::string text = e.what();
        const std::string& asked = m_Params.Tls.Request;
        if (text.find("does not support SSL") != std::string::npos && !asked.empty())
            throw EDbError(m_sBackendName, fmt::format("{}\nTLS was asked for ({}), but the server {} offers none: the "
                                                       "connection was closed before the login was sent.",
                                                       text, asked, where));
        if (verify && text.find("does not support SSL") == std::string::npos &&
            text.find("certificate") != std::string::npos)
            throw EDbError(m_sBackendName,
                           text + "\nThe server's certificate could not be verified. Name the authority that "
                                  "signed it with SSLCACert=<file>, or accept the server unverified with "
                                  "SSLTrustServerCertificate=True.");
        throw;
    }

    PQsetNoticeProcessor(conn.get(), &LogNotice, nullptr);
    {
        std::lock_guard lock(m_CancelLock);
        m_Cancel.reset(PQgetCancel(conn.get()));
    }
    m_Conn = std::move(conn);
    m_Sockets = SocketsOf(PQsocket(m_Conn.get()));
    ++m_nSession;
    try {
        // Dates are written as ISO; the order of day, month and year in dates the user's statements give stays
        // the database's own (its setting, or the server's), as psql finds it: "ISO" alone keeps the order set.
        if (TakesSessionSettings()) ExecDirect("SET DateStyle = ISO");
        LoadSpatialTypes();
    } catch (...) {
        Close();
        throw;
    }
}

void PgConnection::LoadSpatialTypes()
{
    // The spatial types are PostGIS's, with OIDs of their own in every database.
    m_GeometryOid = m_GeographyOid = InvalidOid;
    ResultHandle r(PQexec(m_Conn.get(), "SELECT t.oid, t.typname FROM pg_catalog.pg_type t "
                                        "WHERE t.typname IN ('geometry', 'geography') AND t.typtype = 'b'"));
    if (!r || PQstatus(m_Conn.get()) != CONNECTION_OK) RaiseConnError(*this);
    if (PQresultStatus(r.get()) == PGRES_TUPLES_OK) {
        for (int i = 0; i < PQntuples(r.get()); ++i) {
            const Oid oid = static_cast<Oid>(std::strtoul(PQgetvalue(r.get(), i, 0), nullptr, 10));
            (std::string(PQgetvalue(r.get(), i, 1)) == "geometry" ? m_GeometryOid : m_GeographyOid) = oid;
        }
    }
}

void PgConnection::DoClose()
{
    for (PgDataSet* set : std::vector<PgDataSet*>(m_Sets)) set->Abandon();
    m_Sets.clear();
    m_Streaming = nullptr;
    if (m_Loading) m_Loading->BreakLoad();
    {
        std::lock_guard lock(m_CancelLock);
        m_Cancel.reset();
    }
    m_Conn.reset();
}

void PgConnection::FreeForCommand()
{
    if (m_Loading) m_Loading->BreakLoad();
    if (m_Streaming) {
        PgDataSet* set = m_Streaming;
        set->Detach();
    }
}

ResultHandle PgConnection::Exec(const SentSql& sent, const BoundParams& bound)
{
    FreeForCommand();
    SetLastErrorPosition(-1);
    const std::string text = ToServer(sent.Text);
    ResultHandle r(PQexecParams(Pg(), text.c_str(), bound.Count(), bound.Types.empty() ? nullptr : bound.Types.data(),
                                bound.Values.empty() ? nullptr : bound.Values.data(),
                                bound.Lengths.empty() ? nullptr : bound.Lengths.data(),
                                bound.Formats.empty() ? nullptr : bound.Formats.data(), 0));
    if (!r) RaiseConnError(*this);
    const ExecStatusType status = PQresultStatus(r.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) RaiseResultError(*this, r.get(), &sent);
    KeepUtf8Wire();
    // An extension created during the run (PostGIS) brings type OIDs the ones read at connect do not know.
    if (std::string_view(PQcmdStatus(r.get())).ends_with(" EXTENSION")) LoadSpatialTypes();
    return r;
}

int64_t PgConnection::DoExecDirect(const std::string& sql)
{
    SentSql sent;
    sent.Text = sql;
    sent.Original = sql;
    ResultHandle r = Exec(sent, BoundParams{});
    const char* n = PQcmdTuples(r.get());
    return n && *n ? std::strtoll(n, nullptr, 10) : 0;
}

void PgConnection::DoStartTransaction(TDbIsolationLevel level, bool readOnly)
{
    static const char* const levels[] = {"READ UNCOMMITTED", "READ COMMITTED", "REPEATABLE READ", "SERIALIZABLE"};
    DoExecDirect(fmt::format("BEGIN ISOLATION LEVEL {}{}", levels[level], readOnly ? " READ ONLY" : ""));
}

void PgConnection::DoCommit() { DoExecDirect("COMMIT"); }

void PgConnection::DoRollback() { DoExecDirect("ROLLBACK"); }

bool PgConnection::InTransaction() const
{
    if (!m_Conn) return false;
    const PGTransactionStatusType s = PQtransactionStatus(m_Conn.get());
    // While a set streams or a load is open the connection reports "active"; the state is then the one it had when
    // the set or the load began.
    if (s == PQTRANS_ACTIVE) return m_Loading ? m_bInTransactionBeforeLoad : m_bInTransactionBeforeStream;
    return s == PQTRANS_INTRANS || s == PQTRANS_INERROR;
}

std::unique_ptr<TDbQuery> PgConnection::DoCreateQuery() { return std::make_unique<PgQuery>(*this); }

bool PgConnection::CommitRefused(const EDbError& e) const
{
    // libpq's own errors carry no SQLSTATE; a server that ends the session says so with class 08 or 57.
    const std::string_view state = e.SqlState();
    return m_Conn && PQstatus(m_Conn.get()) == CONNECTION_OK && state.size() == 5 && !state.starts_with("08") &&
           !state.starts_with("57");
}

bool PgConnection::Cancelled(const EDbError& e) const
{
    return m_Conn && PQstatus(m_Conn.get()) == CONNECTION_OK && e.SqlState() == "57014";
}

void PgConnection::Cancel()
{
    std::lock_guard lock(m_CancelLock);
    if (!m_Cancel) return;
    char error[256];
    // A failed request leaves the statement running, which is all the caller can be told anyway.
    PQcancel(m_Cancel.get(), error, sizeof error);
}

void PgConnection::Drop()
{
    // The statement's thread waits on this socket: shut down, it fails there ("server closed the connection").
    // Known by its inode, so that a socket that took the number after the close is left alone.
    ShutdownSockets(m_Sockets);
}

std::string PgConnection::DoServerVersion()
{
    const char* v = PQparameterStatus(Pg(), "server_version");
    std::string s = v ? v : "";
    // "15.4 (Debian 15.4-1)": the number alone.
    return s.substr(0, s.find(' '));
}

std::string PgConnection::DoServerVersionFull()
{
    SentSql sent;
    sent.Text = sent.Original = "SELECT pg_catalog.version()";
    ResultHandle r = Exec(sent, BoundParams{});
    return PQntuples(r.get()) > 0 ? FromServer(PQgetvalue(r.get(), 0, 0)) : std::string();
}

std::unique_ptr<TDataSet> PgConnection::DoOpenMetaData(const std::string& kind, const TDbOptions& restrictions)
{
    return pg::OpenMetaData(*this, kind, restrictions);
}

} // namespace kdn2::pg
