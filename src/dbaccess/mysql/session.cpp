// The MySQL connection: opening with time-out, utf8mb4 and the TLS rules, transactions, direct execution, cancel
// through a second short connection, and server versions.
#include "dbaccess/mysql/common.h"
#include "dbaccess/mysql/uMySqlBackend.h"

#include <arpa/inet.h>
#include <errmsg.h>
#include <mysql/plugin_auth.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdarg>
#include <fmt/format.h>
#include <mutex>

#include "base/uLog.h"
#include "sqltext/uSqlSupport.h"
#include "dbaccess/uLibrarySources.h"
#include "dbaccess/uStatementWatchdog.h"

namespace kdn2::mysql {

namespace {

constexpr const char* kSystemCaBundle = "/etc/ssl/certs/ca-certificates.crt";

// The client library's record of an authentication plugin, as its plugin interface 1.0 lays it out. Declared here
// because the library's own plugin header does not compile on Debian 12 (it includes a header the package lacks).
struct AuthPluginRecord {
    int Type;
    unsigned int InterfaceVersion;
    const char* Name;
    const char* Author;
    const char* Description;
    unsigned int Version[3];
    const char* License;
    void* MysqlApi;
    int (*Init)(char*, size_t, int, va_list);
    int (*Deinit)();
    int (*Options)(const char*, const void*);
    int (*AuthenticateUser)(MYSQL_PLUGIN_VIO*, MYSQL*);
};
constexpr int kAuthenticationPluginType = 2;
constexpr unsigned int kAuthenticationPluginInterface = 0x0100;
constexpr const char* kTlsGuardPlugin = "kdn2_tls_guard";

// Set by the guard when it refused a server that offers no TLS, so that the failed connect can say why.
thread_local bool t_bRefusedForNoTls = false;

// The client library enforces TLS only together with certificate verification: with
// SSLTrustServerCertificate=True it sends the login (user name and the password's scramble) in plain text to a
// server that offers no TLS, and only the OK that follows shows the connection is not encrypted. The guard is the
// first authentication step the library runs, after it read the server's greeting and before it writes anything:
// it refuses a server whose greeting offers no TLS, and otherwise hands over to the native password step, whose
// reply the library sends only after switching to TLS. A server whose accounts use another method asks the client
// to switch to it, as it does for any client that starts with a method the account does not use.
int TlsGuardAuthenticate(MYSQL_PLUGIN_VIO* vio, MYSQL* my)
{
    unsigned long capabilities = 0;
    if (mariadb_get_infov(my, MARIADB_CONNECTION_SERVER_CAPABILITIES, &capabilities) != 0 ||
        (capabilities & CLIENT_SSL) == 0) {
        t_bRefusedForNoTls = true;
        return CR_ERROR;
    }
    auto* native = reinterpret_cast<AuthPluginRecord*>(
        mysql_client_find_plugin(my, "mysql_native_password", kAuthenticationPluginType));
    if (!native || !native->AuthenticateUser) return CR_ERROR;
    return native->AuthenticateUser(vio, my);
}

AuthPluginRecord g_TlsGuard{kAuthenticationPluginType,
                            kAuthenticationPluginInterface,
                            kTlsGuardPlugin,
                            "kdn2cmd",
                            "refuses a server that offers no TLS before the login is sent",
                            {1, 0, 0},
                            "GPL",
                            nullptr,
                            nullptr,
                            nullptr,
                            nullptr,
                            TlsGuardAuthenticate};

// The client library keeps process-wide state that must be set up once, before threads use it; the TLS guard is
// registered with it then.
void InitLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] {
        mysql_library_init(0, nullptr, nullptr);
        MysqlHandle my(mysql_init(nullptr));
        if (!my || !mysql_client_register_plugin(my.get(), reinterpret_cast<st_mysql_client_plugin*>(&g_TlsGuard)))
            throw EDbError(kBackendName, "The TLS check of the MySQL client library could not be set up.");
    });
}

// The methods a client answers without TLS, none of which shows the password to the wire. Left out are the
// clear-text ones: mysql_clear_password, and dialog, which PAM accounts use; a server that asks for either ends the
// attempt (CR_PLUGIN_NOT_ALLOWED) before the password leaves.
constexpr const char* kHiddenPasswordMethods = "mysql_native_password,mysql_old_password,client_ed25519,"
                                               "caching_sha2_password,sha256_password,auth_gssapi_client";

// How one connection attempt uses TLS: as the string required it; when the server offers it (no TLS entry); not at
// all (the string declined it); or required, unverified, for an account whose password the server asks for in
// clear text.
enum class TTlsUse { Required, WhenOffered, Declined, ForClearText };

// One connection; null, with clearTextAsked set, when the server asked for a clear-text password the attempt did
// not allow.
MysqlHandle Attempt(const TDbConnectParams& params, bool warn, TTlsUse use, bool& clearTextAsked)
{
    InitLibrary();
    MysqlHandle my(mysql_init(nullptr));
    if (!my) throw EDbError(kBackendName, "Out of memory while connecting to the MySQL server.");
    MYSQL* m = my.get();
    const TDbOptions& opt = params.SpecificOptions;
    if (const std::string t = opt.Get("ConnectionTimeout"); !t.empty()) {
        const unsigned int seconds = static_cast<unsigned int>(StrToInt(t));
        mysql_optionsv(m, MYSQL_OPT_CONNECT_TIMEOUT, &seconds);
    }
    // Texts are UTF-8 inside the program, whatever the table's own character set.
    mysql_optionsv(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    // A server must never be able to ask for a local file.
    const unsigned int noLocalInfile = 0;
    mysql_optionsv(m, MYSQL_OPT_LOCAL_INFILE, &noLocalInfile);
    if (opt.IsTrue("Compress")) mysql_optionsv(m, MYSQL_OPT_COMPRESS, nullptr);

    const TDbTlsSettings& tls = params.Tls;
    const bool required = use == TTlsUse::Required;
    const bool verify = required && !tls.TrustServerCertificate.value_or(false);
    if (required) {
        my_bool enforce = 1;
        my_bool verifyCert = verify ? 1 : 0;
        mysql_optionsv(m, MYSQL_OPT_SSL_ENFORCE, &enforce);
        mysql_optionsv(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verifyCert);
        mysql_optionsv(m, MYSQL_DEFAULT_AUTH, kTlsGuardPlugin);
        std::string ca = tls.CACertFile;
        if (ca.empty() && verify && ::access(kSystemCaBundle, R_OK) == 0) ca = kSystemCaBundle;
        if (!ca.empty()) mysql_optionsv(m, MYSQL_OPT_SSL_CA, ca.c_str());
        if (!tls.CertFile.empty()) mysql_optionsv(m, MYSQL_OPT_SSL_CERT, tls.CertFile.c_str());
        if (!tls.KeyFile.empty()) mysql_optionsv(m, MYSQL_OPT_SSL_KEY, tls.KeyFile.c_str());
        if (!tls.CipherList.empty()) mysql_optionsv(m, MYSQL_OPT_SSL_CIPHER, tls.CipherList.c_str());
        const std::string where = "MySQL " + ServerAndPort(params);
        if (warn && !verify)
            Logger().WriteWarn(where +
                               ": TLS without verifying the server certificate (SSLTrustServerCertificate=True).");
        else if (warn && (tls.IgnoreServerCertificateValidity.value_or(false) ||
                          tls.IgnoreServerCertificateConstraints.value_or(false)))
            Logger().WriteWarn(where + ": the client library cannot ignore single certificate checks; the server "
                                       "certificate is verified in full.");
    } else if (use != TTlsUse::Declined) {
        // Asked for TLS without verifying, the library goes on in clear with a server that offers none, as its own
        // client does; the guard, first to run once the greeting is read, refuses such a server where the password
        // is to cross as it is.
        my_bool on = 1;
        my_bool off = 0;
        mysql_optionsv(m, MYSQL_OPT_SSL_ENFORCE, &on);
        mysql_optionsv(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &off);
        if (use == TTlsUse::ForClearText) mysql_optionsv(m, MYSQL_DEFAULT_AUTH, kTlsGuardPlugin);
    }
    if (use == TTlsUse::WhenOffered || use == TTlsUse::Declined)
        mysql_optionsv(m, MARIADB_OPT_RESTRICTED_AUTH, kHiddenPasswordMethods);

    auto text = [](const std::string& s) { return s.empty() ? nullptr : s.c_str(); };
    // The library verifies the server's certificate against the host it connects to, and takes no name apart from
    // the address: a name that resolved within the limit just now is given as it is then.
    const std::string name = UnbracketedHost(params.Server);
    const std::string host = verify ? name : OneAddressOr(params.ServerAddresses, name);
    const auto noTls = [&] {
        if (use == TTlsUse::ForClearText)
            return EDbError(kBackendName, fmt::format("The MySQL server {} asks for the password in clear text (an "
                                                      "account that logs in through PAM or mysql_clear_password) and "
                                                      "offers no TLS: the password is never sent outside TLS.",
                                                      ServerAndPort(params)));
        return EDbError(kBackendName, fmt::format("TLS was asked for ({}), but the MySQL server {} offers no TLS: "
                                                  "the connection is closed before the login is sent.",
                                                  tls.Request.empty() ? std::string("EnableSSL=TRUE") : tls.Request,
                                                  ServerAndPort(params)));
    };
    t_bRefusedForNoTls = false;
    // One statement per call: no multi-statement flag.
    if (!mysql_real_connect(m, text(host), params.Username.c_str(), params.Password.c_str(), text(params.Database),
                            static_cast<unsigned int>(params.Port > 0 ? params.Port : 0), nullptr, 0)) {
        if (t_bRefusedForNoTls) throw noTls();
        if ((use == TTlsUse::WhenOffered || use == TTlsUse::Declined) && mysql_errno(m) == CR_PLUGIN_NOT_ALLOWED) {
            clearTextAsked = true;
            return {};
        }
        throw ServerError(mysql_error(m), mysql_errno(m), mysql_sqlstate(m));
    }
    // The guard has seen the server offer TLS; this stays as the last word should a library ever skip it.
    if ((required || use == TTlsUse::ForClearText) && mysql_get_ssl_cipher(m) == nullptr) throw noTls();
    return my;
}

// What MariaDB's option files ask of TLS, as the client library itself reads them (its groups [client],
// [client-server], [client-mariadb]: my.cnf of the system, MARIADB_HOME or MYSQL_HOME, ~/.my.cnf, and their
// includes). The library reads them only inside a connect, and keeps what they said only with
// CLIENT_REMEMBER_OPTIONS; this one cannot reach anything: a protocol this platform lacks ends it right after the
// files, and a file that names TCP or a socket instead meets a port of this process that takes no connection, or a
// socket path that cannot exist.
struct TOptionFilesTls {
    // The setting as a message names it; empty where the files ask for no TLS.
    std::string By;
    bool Verify = false;
};

TOptionFilesTls OptionFilesTls()
{
    InitLibrary();
    struct TSocket {
        ~TSocket()
        {
            if (Fd >= 0) ::close(Fd);
        }
        int Fd;
    } const sock{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    const int fd = sock.Fd;
    if (fd < 0) throw EDbError(kBackendName, "No socket for asking the MySQL client library for its option files.");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw EDbError(kBackendName, "No port for asking the MySQL client library for its option files.");
    MysqlHandle my(mysql_init(nullptr));
    if (!my) throw EDbError(kBackendName, "Out of memory while connecting to the MySQL server.");
    MYSQL* m = my.get();
    mysql_optionsv(m, MYSQL_READ_DEFAULT_GROUP, "client");
    const unsigned int pipe = MYSQL_PROTOCOL_PIPE;
    mysql_optionsv(m, MYSQL_OPT_PROTOCOL, &pipe);
    if (mysql_real_connect(m, "127.0.0.1", "", "", nullptr, ntohs(address.sin_port), "/proc/self/kdn2-no-socket",
                           CLIENT_REMEMBER_OPTIONS))
        throw EDbError(kBackendName, "The MySQL client library connected where nothing listens.");
    my_bool verify = 0;
    my_bool enforce = 0;
    mysql_get_optionv(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify);
    mysql_get_optionv(m, MYSQL_OPT_SSL_ENFORCE, &enforce);
    if (verify) return {"ssl-verify-server-cert in MariaDB's option files", true};
    if (enforce) return {"ssl-enforce in MariaDB's option files", false};
    return {};
}

// The string's TLS where MariaDB's option files ask for more: a string that names no TLS takes theirs, one that
// declines TLS is refused naming both; the library's own client would hold to the files.
TDbConnectParams WithOptionFilesTls(const TDbConnectParams& params)
{
    if (params.Tls.Enabled) return params;
    const TOptionFilesTls files = OptionFilesTls();
    if (files.By.empty()) return params;
    if (!params.Tls.Declined.empty())
        RefuseStringBelowSource(kBackendName, "disable", params.Tls.Declined, "require", files.By);
    TDbConnectParams raised = params;
    raised.Tls.Enabled = true;
    raised.Tls.Request = files.By;
    if (!files.Verify) raised.Tls.TrustServerCertificate = true;
    return raised;
}

} // namespace

MySqlConnection::~MySqlConnection()
{
    Close();
    EndWatch(*this);
}

MYSQL* MySqlConnection::My()
{
    if (!m_My) throw EDbError(kBackendName, "The MySQL connection is not open.");
    return m_My.get();
}

MysqlHandle MySqlConnection::Connect(const TDbConnectParams& params, bool warn) const
{
    const TDbTlsSettings& tls = params.Tls;
    const TTlsUse first = tls.Enabled            ? TTlsUse::Required
                          : tls.Declined.empty() ? TTlsUse::WhenOffered
                                                 : TTlsUse::Declined;
    bool clearTextAsked = false;
    MysqlHandle my = Attempt(params, warn, first, clearTextAsked);
    if (!clearTextAsked) return my;
    if (first == TTlsUse::Declined)
        throw EDbError(kBackendName, fmt::format("The MySQL server {} asks for the password in clear text (an account "
                                                 "that logs in through PAM or mysql_clear_password), and {} asks for "
                                                 "no TLS: the password is never sent outside TLS.",
                                                 ServerAndPort(params), tls.Declined));
    // The password as it is goes to the server only inside TLS: a second connection requires TLS (unverified, as
    // the first one used it) and lets the clear-text methods answer.
    return Attempt(params, warn, TTlsUse::ForClearText, clearTextAsked);
}

void MySqlConnection::DoOpen(const TDbConnectParams& params)
{
    if (m_My) return;
    m_Params = WithOptionFilesTls(params);
    // The library checks the certificate against the host it connects to and takes no other name: through a tunnel
    // that is the tunnel's end, which no certificate of the server names.
    if (const TDbTlsSettings& tls = m_Params.Tls;
        !params.TunneledHost.empty() && tls.Enabled && !tls.TrustServerCertificate.value_or(false) &&
        UnbracketedHost(params.TunneledHost) != UnbracketedHost(params.Server))
        throw EDbError(kBackendName,
                       fmt::format("The MySQL client library verifies the server's certificate against the address it "
                                   "connects to, here the SSH tunnel's end {}, and cannot check it against {}: no "
                                   "verified TLS connection is made through the tunnel. Give "
                                   "SSLTrustServerCertificate=True to use TLS without verifying the server, or "
                                   "connect to {} without the tunnel.",
                                   params.Server, params.TunneledHost, params.TunneledHost));
    m_My = Connect(m_Params, true);
    m_Sockets = SocketsOf(static_cast<int>(mysql_get_socket(m_My.get())));
    m_nThreadId = mysql_thread_id(m_My.get());
}

void MySqlConnection::DoClose()
{
    if (m_Loading) m_Loading->BreakLoad();
    for (MySqlDataSet* set : std::vector<MySqlDataSet*>(m_Sets)) set->Abandon();
    m_Sets.clear();
    m_Streaming = nullptr;
    m_nThreadId = 0;
    m_My.reset();
}

void MySqlConnection::FreeForCommand()
{
    if (m_Loading) m_Loading->BreakLoad();
    if (m_Streaming) m_Streaming->Detach();
}

bool MySqlConnection::BulkExecution()
{
    // MySQL proper announces itself with CLIENT_MYSQL; MariaDB from 10.2 on offers bulk operations.
    unsigned long capabilities = 0;
    unsigned long extended = 0;
    if (mariadb_get_infov(My(), MARIADB_CONNECTION_SERVER_CAPABILITIES, &capabilities) ||
        mariadb_get_infov(My(), MARIADB_CONNECTION_EXTENDED_SERVER_CAPABILITIES, &extended))
        return false;
    return (capabilities & CLIENT_MYSQL) == 0 && (extended & (MARIADB_CLIENT_STMT_BULK_OPERATIONS >> 32)) != 0;
}

namespace {

// Two statements are a syntax error at the second one; every back end says this in the same words.
void RaiseIfTwoStatements(const std::string& text, const TSqlReading& reading, unsigned int errorNumber,
                          const char* sqlState)
{
    constexpr unsigned int kParseError = 1064;
    if (errorNumber != kParseError) return;
    if (const std::optional<size_t> second = FindSecondStatement(text, reading)) {
        const int position = static_cast<int>(Utf16Position(text, static_cast<TTextPos>(*second + 1)));
        throw EDbError(kBackendName, MoreThanOneStatementMessage(position), static_cast<int>(kParseError), sqlState,
                       position);
    }
}

} // namespace

StmtHandle MySqlConnection::Prepare(const SentSql& sent)
{
    FreeForCommand();
    StmtHandle stmt(mysql_stmt_init(My()));
    if (!stmt) RaiseError(*this);
    if (mysql_stmt_prepare(stmt.get(), sent.Text.c_str(), sent.Text.size()) != 0) {
        RaiseIfTwoStatements(sent.Text, SessionReading(MySqlReading()), mysql_stmt_errno(stmt.get()),
                             mysql_stmt_sqlstate(stmt.get()));
        RaiseError(*this, stmt.get());
    }
    return stmt;
}

int64_t MySqlConnection::DoExecDirect(const std::string& sql) { return RunText(sql, true); }

int64_t MySqlConnection::RunText(const std::string& sql, bool bCountRows)
{
    FreeForCommand();
    MYSQL* m = My();
    if (mysql_real_query(m, sql.c_str(), sql.size()) != 0) {
        RaiseIfTwoStatements(sql, SessionReading(MySqlReading()), mysql_errno(m), mysql_sqlstate(m));
        RaiseError(*this);
    }
    int64_t affected = 0;
    // A statement that returns rows has them read and dropped.
    ResultHandle result(mysql_store_result(m));
    if (result)
        affected = bCountRows ? static_cast<int64_t>(mysql_num_rows(result.get())) : 0;
    else if (mysql_field_count(m) != 0)
        RaiseError(*this);
    else
        affected = static_cast<int64_t>(mysql_affected_rows(m));
    result.reset();
    // The status results a CALL adds are read too, so the connection is ready for the next command.
    while (mysql_more_results(m)) {
        if (mysql_next_result(m) > 0) RaiseError(*this);
        ResultHandle more(mysql_store_result(m));
    }
    return affected < 0 ? 0 : affected;
}

void MySqlConnection::DoStartTransaction(TDbIsolationLevel level, bool readOnly)
{
    static const char* const levels[] = {"READ UNCOMMITTED", "READ COMMITTED", "REPEATABLE READ", "SERIALIZABLE"};
    // The level applies to the next transaction only, which is the one started here.
    DoExecDirect(fmt::format("SET TRANSACTION ISOLATION LEVEL {}", levels[level]));
    DoExecDirect(readOnly ? "START TRANSACTION READ ONLY" : "START TRANSACTION");
}

void MySqlConnection::DoCommit() { DoExecDirect("COMMIT"); }

void MySqlConnection::DoRollback() { DoExecDirect("ROLLBACK"); }

bool MySqlConnection::InTransaction() const
{
    // A bulk load is always inside a transaction, and its running execution owns the handle's status.
    if (m_Loading) return true;
    return m_My && (m_My->server_status & SERVER_STATUS_IN_TRANS) != 0;
}

std::unique_ptr<TDbQuery> MySqlConnection::DoCreateQuery() { return std::make_unique<MySqlQuery>(*this); }

bool MySqlConnection::CommitRefused(const EDbError& e) const
{
    const int code = e.NativeCode();
    // 2000 to 2999 are the client library's own (the link lost, the server gone); a server that ends the session
    // says so by shutting down (1053), killing it (1927), its query (1317) or aborting it (1152).
    const bool server = code > 0 && (code < 2000 || code >= 3000);
    return m_My && server && code != 1053 && code != 1152 && code != 1317 && code != 1927;
}

void MySqlConnection::Cancel()
{
    const unsigned long id = m_nThreadId;
    if (id == 0) return;
    // The running statement holds its own link; a second short one asks the server to break it off.
    try {
        TDbConnectParams params = m_Params;
        params.SpecificOptions.Set("ConnectionTimeout", "5");
        MysqlHandle killer = Connect(params, false);
        const std::string sql = fmt::format("KILL QUERY {}", id);
        mysql_real_query(killer.get(), sql.c_str(), sql.size());
    } catch (const EDbError&) {
        // A cancel that cannot reach the server leaves the statement running; nothing else can be done.
    }
}

void MySqlConnection::Drop()
{
    // The statement's thread waits on this socket: shut down, it fails there ("Lost connection"). Known by its
    // inode, so that a socket that took the number after the close is left alone.
    ShutdownSockets(m_Sockets);
}

std::string MySqlConnection::DoServerVersion()
{
    // "10.11.6-MariaDB-0+deb12u1": the number alone.
    const std::string info = mysql_get_server_info(My());
    return info.substr(0, info.find('-'));
}

std::string MySqlConnection::DoServerVersionFull()
{
    const std::string info = mysql_get_server_info(My());
    return (info.find("MariaDB") != std::string::npos ? "MariaDB " : "MySQL ") + info;
}

std::string MySqlConnection::QuoteName(std::string_view name) const
{
    std::string out = "`";
    for (char c : name) {
        if (c == '`') out += '`';
        out += c;
    }
    out += '`';
    return out;
}

std::unique_ptr<TDataSet> MySqlConnection::DoOpenMetaData(const std::string& kind, const TDbOptions& restrictions)
{
    return mysql::OpenMetaData(*this, kind, restrictions);
}

} // namespace kdn2::mysql
