// The internal provider over the access layer: connect, transactions, re-executable statements and the metadata
// lists built from the layer's metadata kinds.
#include "connection/uProviderUniDAC.h"

#include <cctype>
#include <chrono>
#include <map>
#include <fmt/format.h>
#include <thread>

#include "base/uLog.h"
#include "dbaccess/uStatementWatchdog.h"
#include "base/uOption.h"
#include "base/uTextUtils.h"
#include "connection/uInternalDBConnect.h"
#include "connection/uKdExConnection.h"
#include "ssh/uSSHBridge.h"
#include "dbaccess/uConnectionKeys.h"

namespace kdn2 {

namespace {

// A field the back end's metadata lacks reads as empty text, so such back ends behave as if the
// column were blank.
std::string FieldText(const TDataSet& ds, const char* field)
{
    const TField* f = ds.FindField(field);
    return f ? f->AsString() : std::string();
}

bool IsTruthText(const std::string& text)
{
    // Compares case-insensitively, so "yes", "t" and "1" count as true; anything else, the empty
    // text included, is false.
    const std::string u = UpperCase(text);
    return u == "1" || u == "TRUE" || u == "YES" || u == "T" || u == "Y";
}

} // namespace

// ---- statement ----

TKdExSqlCommand_UniDAC::TKdExSqlCommand_UniDAC() = default;

TKdExSqlCommand_UniDAC::~TKdExSqlCommand_UniDAC() = default;

bool TKdExSqlCommand_UniDAC::CopiesBack(const TKdExParameter& p, bool, bool) const
{
    // Whatever the other entries' directions are, prepared re-executions included.
    return IsOutputDirection(p.Direction);
}

// ---- provider ----

TKdUniDACConnectionProvider::TKdUniDACConnectionProvider(TKdExConnection& connection)
    : TKdAccessLayerProvider(connection)
{
}

TKdUniDACConnectionProvider::~TKdUniDACConnectionProvider() = default;

namespace {

// Counts only ASCII digits, letters and the underscore; bytes of multibyte characters are no word
// bytes.
bool IsWordByte(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

} // namespace

std::string NamedServerForTunnelEnd(std::string_view message, std::string_view host, std::string_view localPort,
                                    std::string_view server, std::string_view port)
{
    const std::string quoted = "\"" + std::string(host) + "\"", tail = ", port " + std::string(localPort);
    // The end of the tail at pos when a word ends there (a port number whole), else npos.
    const auto tailEnd = [&](size_t pos) {
        if (message.substr(pos, tail.size()) != tail) return std::string_view::npos;
        const size_t end = pos + tail.size();
        const bool wordAfter = end < message.size() && IsWordByte(message[end]);
        // With a digit last in the tail, the byte after it must not be a word byte, so port 5000
        // does not match in ', port 50001'. A tail ending in a non-word byte (an empty localPort)
        // instead needs a word byte after it.
        return IsWordByte(tail.back()) != wordAfter ? end : std::string_view::npos;
    };
    std::string named;
    size_t copied = 0;
    // The search goes on after each replacement's end, or one byte past a rejected match, so no
    // byte is copied twice.
    for (size_t at = message.find(quoted); at != std::string_view::npos;) {
        const size_t after = at + quoted.size();
        size_t end = std::string_view::npos;
        // The parenthesised form is tried first; when no tail follows the closing parenthesis, the
        // plain form right after the quote is tried.
        if (message.substr(after, 2) == " (")
            if (const size_t close = message.find(')', after + 2); close != std::string_view::npos)
                end = tailEnd(close + 1);
        if (end == std::string_view::npos) end = tailEnd(after);
        if (end == std::string_view::npos) {
            at = message.find(quoted, at + 1);
            continue;
        }
        named.append(message.substr(copied, at - copied));
        named.append("\"").append(server).append("\", port ").append(port);
        copied = end;
        at = message.find(quoted, end);
    }
    // Appends the text after the last replacement, or the whole message when nothing matched.
    named.append(message.substr(copied));
    return named;
}

namespace {

// The error of a connection through a tunnel with the database named as the user named it: the client library
// names the tunnel's local end (local:localPort), which the user never wrote and which is gone after the run.
EDbError NamedBeyondTunnel(const EDbError& e, const std::string& local, const std::string& localPort,
                           const std::string& server, const std::string& port, const std::string& sshHost,
                           const std::string& refusal)
{
    // A bracketed local end is also looked for without its brackets, the form in which messages
    // quote it.
    const std::string bare = local.size() > 2 && local.front() == '[' ? local.substr(1, local.size() - 2) : local;
    // For example, server dbhost with port 5432 gives "dbhost:5432"; with no port it gives just
    // "dbhost".
    const std::string database = port.empty() ? server : server + ":" + port;
    std::string message = e.what();
    // libpq: 'connection to server at "127.0.0.1", port 50000 failed' (with the address in parentheses after a name).
    message = NamedServerForTunnelEnd(message, bare, localPort, server, port);
    // The host:port form and the single-quoted host form are replaced next, after the
    // double-quoted forms above.
    message = ReplaceTextAll(message, local + ":" + localPort, database);
    message = ReplaceTextAll(message, "'" + bare + "'", "'" + server + "'");
    message += fmt::format(" (the database {} through the SSH tunnel of {})", database, sshHost);
    // The client library saw only the link end; the reason is the SSH server's.
    if (!refusal.empty())
        message = fmt::format("The SSH server {} refused to forward the connection to {}: {}. {}", sshHost, database,
                              refusal, message);
    // Keeps every field of the original error except the message, its kind included, so callers
    // classify the renamed error the same way.
    EDbError named(e.Backend(), message, e.NativeCode(), e.SqlState(), e.Position());
    named.SetKind(e.Kind());
    return named;
}

} // namespace

// Connects at most once: a live link returns at once. The string is translated into the link's
// settings, and a tunnel is opened when an SSH host is named, but never for a metadata provider.
// The open is retried on a lost handshake. Afterwards, a differing metadata Unicode setting makes
// a second provider connect for metadata.
void TKdUniDACConnectionProvider::Connect(const std::string& sConnectionString)
{
    if (!m_UniConnection) m_UniConnection = std::make_unique<TKdUniConnection>();
    // A second Connect on a live link changes nothing, even when given another string.
    if (m_UniConnection->Connected()) return;
    TStringList entries = DelimitedTextToList(sConnectionString);
    // The database as the user named it, for messages, where the client library sees the tunnel's local end.
    const std::string server = ConnectionValue(entries, "ServerName");
    std::string port = ConnectionValue(entries, "Port");
    const std::string sshHost = ConnectionValue(entries, "__SSHHostName");
    // A metadata provider opens no tunnel of its own; it gets the string this provider has already
    // rewritten to the tunnel's end.
    const bool tunnel = !m_bIsMeta && !sshHost.empty();
    bool tunnelOpen = false;
    // Rerun after the tunnel rewrites the entries and before each retry, so the link always
    // carries the current string. TLS checks the name the user wrote once this provider's tunnel
    // is open, otherwise the host handed down in m_sTunneledHost.
    auto apply = [&] {
        m_UniConnection->ApplyConnectionString(entries, m_bIsMeta);
        m_UniConnection->SetTunneledHost(tunnelOpen ? server : m_sTunneledHost);
        // A metadata link never prompts for a login.
        m_UniConnection->LoginPrompt = m_Connection.LoginPrompt() && !m_bIsMeta;
    };
    // A string the translation refuses (a TLS request that cannot be met) opens no tunnel either.
    apply();
    if (tunnel) {
        // The client library sees only the tunnel's local end: where the string names no port of the far end, the
        // tunnel forwards to the server's usual one.
        if (const int usual = InternalProviderTraits(m_UniConnection->ProviderType()).nTunnelPort;
            port.empty() && usual > 0) {
            // Written into the entries, so the tunnel forwards to that port and the error messages
            // name it.
            port = std::to_string(usual);
            SetConnectionValue(entries, "Port", port);
        }
        OpenTunnel(entries);
        tunnelOpen = true;
        apply();
    }
    m_UniConnection->EnableBCD = true;
    m_UniConnection->EnableFMTBCD = true;
    // Makes at most three attempts. Each lost handshake waits one second before anything else, the
    // last one included, and the third such failure is rethrown.
    for (int attempt = 1;; ++attempt) {
        try {
            m_UniConnection->Open();
            m_UniConnection->InitializeConnection();
            break;
        } catch (const EDbError& e) {
            // A server that dropped the handshake before naming its version is tried again; any other failure
            // reaches the caller.
            if (std::string(e.what()).find("Unable to get server version") == std::string::npos) {
                // Only through a tunnel is the message renamed: the entries now hold the tunnel's
                // local end, which NamedBeyondTunnel replaces with the user's server and port.
                if (tunnel)
                    throw NamedBeyondTunnel(e, ConnectionValue(entries, "ServerName"), ConnectionValue(entries, "Port"),
                                            server, port, sshHost,
                                            m_Connection.SSHBridge() ? m_Connection.SSHBridge()->ForwardingRefusal()
                                                                     : std::string());
                throw;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
            if (attempt == 3) throw;
            // The link is closed and the settings applied again before the next Open.
            m_UniConnection->Close();
            apply();
        }
    }

    if (!m_bIsMeta) {
        const std::string unicode = ConnectionValue(entries, "UseUnicode");
        // A second provider is made only when UseUnicode is set and differs from
        // UseUnicodeMetaData; its string is translated as a metadata one.
        if (!unicode.empty() && unicode != ConnectionValue(entries, "UseUnicodeMetaData")) {
            auto meta = std::make_unique<TKdUniDACConnectionProvider>(m_Connection);
            meta->SetIsMeta(true);
            // Its string names the tunnel's end: TLS verifies the host the user named there too.
            if (tunnel) meta->m_sTunneledHost = server;
            // The reference is taken before ownership moves to the connection, which then keeps
            // the provider alive while it connects.
            TKdUniDACConnectionProvider& ref = *meta;
            m_Connection.SetConnectionProviderMeta(std::move(meta));
            // Gets the rewritten entries, so it reaches the database through this provider's
            // tunnel.
            ref.Connect(ListToDelimitedText(entries));
        }
    }
}

// Opens an SSH forward to the named server and rewrites ServerName and Port in the entries to the
// tunnel's local end, where the client library then connects. The bridge is handed to the
// connection before it opens, so the connection owns it even when Open raises.
void TKdUniDACConnectionProvider::OpenTunnel(TStringList& entries)
{
    const std::string sMode = ConnectionValue(entries, "__SSHMode");
    // An empty or unrecognised mode uses the internal client.
    const TSSHMode mode = SameText(sMode, "ssh_command") || SameText(sMode, "ssh_command_w") ? smSshCommand
                          : SameText(sMode, "putty")                                         ? smPutty
                                                                                             : smInternal;
    const std::string sshHost = ConnectionValue(entries, "__SSHHostName");
    const std::string serverName = ConnectionValue(entries, "ServerName");
    TIPVersion sshIp = ipV4;
    // A colon means an IPv6 literal and a dotted quad stays IPv4. Only a host name consults
    // __SSHIPVersion, where a value other than v6 or Both means IPv4.
    if (sshHost.find(':') != std::string::npos)
        sshIp = ipV6;
    else if (!ContainsDottedQuad(sshHost)) {
        const std::string v = ConnectionValue(entries, "__SSHIPVersion");
        sshIp = SameText(v, "v6") ? ipV6 : SameText(v, "Both") ? ipBoth : ipV4;
    }
    auto bridge = std::make_unique<TSSHBridge>();
    TSSHBridge& ref = *bridge;
    m_Connection.SetSSHBridge(std::move(bridge));
    ref.KnownHostsFile = ConnectionValue(entries, "__SSHKnownHostsFile");
    // Manual mode pins the local port to one number, with the minimum equal to the maximum.
    if (SameText(ConnectionValue(entries, "__SSHLocalportMode"), "manual")) {
        ref.FindLocalPortMode = flpmApp;
        ref.FindLocalPortMin = ref.FindLocalPortMax =
            static_cast<uint16_t>(ReadPortNumber("__SSHLocalport", ConnectionValue(entries, "__SSHLocalport")));
    }
    // For the destination, a colon gives IPv6; a dotted quad, no IPVersion or v4 gives IPv4; v6
    // gives IPv6; any other value leaves both families.
    TIPVersion destIp = ipBoth;
    const std::string ipVersion = ConnectionValue(entries, "IPVersion");
    if (serverName.find(':') != std::string::npos)
        destIp = ipV6;
    else if (ContainsDottedQuad(serverName) || ipVersion.empty() || SameText(ipVersion, "v4"))
        destIp = ipV4;
    else if (SameText(ipVersion, "v6"))
        destIp = ipV6;
    // A bracket left open names no host: the clients would fail on it with a message of their own about something
    // else (a host name required, a port that is no number).
    for (const auto& [key, host] :
         {std::pair<const char*, std::string>{"__SSHHostName", sshHost}, {"ServerName", serverName}})
        if (host.starts_with('[') != host.ends_with(']'))
            throw EConvertError(fmt::format("Invalid connection string value. {}={}: an IPv6 address in brackets is "
                                            "written [address], both brackets or none.",
                                            key, ShownInMessage(host)));
    // Both ports are read only after the bracket checks, so a malformed host is reported first.
    const int sshPort = ReadPortNumber("__SSHPort", ConnectionValue(entries, "__SSHPort"));
    const int destPort = ReadPortNumber("Port", ConnectionValue(entries, "Port"));
    // The far end as the SSH server resolves it, without the brackets of an IPv6 address; the external clients get
    // them back in their forwarding's own syntax.
    const int localPort = ref.Open(mode, sshHost, sshPort, UnbracketedHost(serverName), destPort,
                                   ConnectionValue(entries, "__SSHUserName"), ConnectionValue(entries, "__SSHPassword"),
                                   ConnectionValue(entries, "__SSHKeyFile"), sshIp, destIp);
    SetConnectionValue(entries, "ServerName", destIp == ipV6 ? "[::1]" : destIp == ipV4 ? "127.0.0.1" : "localhost");
    SetConnectionValue(entries, "Port", std::to_string(localPort));
}

// Does nothing until connected, so a time-out set before connecting is not applied here.
void TKdUniDACConnectionProvider::SetLockWait(int nSeconds)
{
    if (!m_UniConnection || !m_UniConnection->Connected()) return;
    m_UniConnection->Db().SetLockWait(nSeconds);
    // A time-out given after connecting bounds every later wait on a server as well.
    SetWaitLimit(m_UniConnection->Db(), nSeconds);
}

void TKdUniDACConnectionProvider::Disconnect()
{
    if (m_UniConnection && m_UniConnection->Connected()) m_UniConnection->Close();
}

// Without parameters, the text runs directly and 0 is returned whatever it affected. With
// parameters, a fresh statement object gets copies of them and returns its own row count.
int64_t TKdUniDACConnectionProvider::ExecuteSQL(const std::string& sSql, TKdExParameters* params)
{
    if (!params) {
        m_UniConnection ? m_UniConnection->Db().ExecDirect(sSql) : throw Exception("Not connected.");
        return 0;
    }
    auto command = CreateSqlCommand();
    command->SetConnection(&m_Connection);
    command->SetSql(sSql);
    // Each entry is copied into the command's own list; the bytes are copied separately, since
    // AddParam takes none.
    for (int i = 0; i < params->Count(); ++i) {
        const TKdExParameter& p = params->GetParam(i);
        TKdExParameter& copy = command->Parameters().AddParam(p.ParamName, p.DataType, p.Size, p.Value, p.Direction);
        copy.Bytes = p.Bytes;
    }
    return command->Execute();
}

// Opens a query for sSql with the options' fetch size, an optional record cap and, where the back
// end supports it, the command time-out. Any failure is recorded against the connection with the
// SQL text and then rethrown.
std::unique_ptr<TDataSet> TKdUniDACConnectionProvider::CreateResultSet(const std::string& sSql, TKdExParameters* params,
                                                                       bool bBidirectional, bool bUseMaxRecord,
                                                                       bool bCachedUpdates)
{
    (void)bBidirectional; // every set of the layer reads forward; a caller that needs a row twice keeps it
    try {
        if (!m_UniConnection) throw Exception("Not connected.");
        auto query = m_UniConnection->Db().CreateQuery();
        if (InternalProviderTraits(m_UniConnection->ProviderType()).bCommandTimeout)
            query->SetCommandTimeout(Option().SqlTimeout);
        query->SetFetchRows(Option().DBFetchSize);
        if (bUseMaxRecord) query->SetMaxRecords(Option().DBMaxRecords);
        query->SetSql(sSql);
        if (params) {
            for (int i = 0; i < params->Count(); ++i) {
                const TKdExParameter& p = params->GetParam(i);
                // String parameters are bound as wide strings; other types keep their own.
                BindParamSlot(query->Params(), p, p.DataType == ftString ? ftWideString : p.DataType, p.Size);
            }
        }
        std::unique_ptr<TDbDataSet> ds;
        {
            TAsyncCommandScope running(m_Connection, query.get());
            // Stamped before opening as well as after, so the tick holds the start time when
            // opening throws.
            m_Connection.SetLastExecuteTickCount(GetTickCount());
            ds = query->Open();
            m_Connection.SetLastExecuteTickCount(GetTickCount());
        }
        ds->SetCachedUpdates(bCachedUpdates);
        ds->SetReadOnly(m_Connection.IsReadOnly());
        if (ds->ReadOnly()) m_Connection.Log().WriteDebug(m_Connection.DatabaseName() + " : Set readonly to DataSet.");
        return ds;
    } catch (const std::exception& e) {
        m_Connection.RecordQueryError(sSql, e.what());
        throw;
    }
}

bool TKdUniDACConnectionProvider::IsConnected() { return m_UniConnection && m_UniConnection->Connected(); }

bool TKdUniDACConnectionProvider::InTransaction() { return IsConnected() && m_UniConnection->Db().InTransaction(); }

void TKdUniDACConnectionProvider::CancelAsyncSql()
{
    // The running statement may be freed by its thread at any moment; the link it runs on lives as long as this
    // provider and breaks off whatever runs on it.
    if (m_UniConnection && m_Connection.AsyncSQLCommand()) m_UniConnection->Db().Cancel();
}

// Isolation level and read-only state are read from the connection at the start, so a later change
// affects only the next transaction.
void TKdUniDACConnectionProvider::BeginTrans()
{
    m_UniConnection->Db().StartTransaction(ToDbIsolationLevel(m_Connection.IsolationLebel()),
                                           m_Connection.IsReadOnly());
}

void TKdUniDACConnectionProvider::CommitTrans() { m_UniConnection->Db().Commit(); }

void TKdUniDACConnectionProvider::RollbackTrans() { m_UniConnection->Db().Rollback(); }

std::string TKdUniDACConnectionProvider::GetUserId()
{
    return m_UniConnection ? m_UniConnection->Settings().Username : std::string();
}

std::unique_ptr<TKdExSqlCommand> TKdUniDACConnectionProvider::CreateSqlCommand()
{
    return std::make_unique<TKdExSqlCommand_UniDAC>();
}

// Builds the procedure on the main link, raising when that link is not open. It adds one parameter
// per list entry, named by the list's key, with type and direction but no size or value yet.
std::unique_ptr<TKdStoredProc> TKdUniDACConnectionProvider::SetupStoredProc(const std::string& sStoredProcName,
                                                                            const TSPParamList& paramList)
{
    auto proc = std::make_unique<TProc>(MainAccessConnection(m_Connection));
    proc->Proc.StoredProcName = sStoredProcName;
    for (int i = 0; i < paramList.Count(); ++i) {
        const TSPParamInfo& info = paramList.At(i);
        TDbParam p;
        p.Name = paramList.Key(i);
        p.DataType = info.FieldType;
        p.Direction = info.Direction;
        proc->Proc.Params().Add(std::move(p));
    }
    return proc;
}

// A query call opens the procedure and keeps the set in the procedure object. Otherwise the back
// end's call form decides between a native call and a generated statement with positional
// parameters, whose values are copied back into the procedure's parameters.
TDataSet* TKdUniDACConnectionProvider::ExecStoredProc(TKdStoredProc& storedProc, bool bIsQuery)
{
    TProc& proc = AsProc(storedProc);
    TDbParams& packParams = proc.Proc.Params();
    if (bIsQuery) {
        // Assigning OpenSet frees the set of an earlier query call, so a pointer returned by that
        // call is no longer usable.
        proc.OpenSet = proc.Proc.Open();
        return proc.OpenSet.get();
    }
    const TProcCallForm form = InternalProviderTraits(GetProviderType()).ProcCall;
    if (form == TProcCallForm::Native) {
        proc.Proc.ExecProc();
        return nullptr;
    }
    // The other forms are statements with positional parameters P0, P1 ...
    TKdExParameters list;
    std::string args;
    std::string call = proc.Proc.StoredProcName;
    bool function = false;
    for (int i = 0; i < packParams.Count(); ++i) {
        const TDbParam& p = packParams[i];
        // Return values are bound as outputs; unknown directions stay unknown.
        TParamDirection d = pdUnknown;
        switch (p.Direction) {
        case pdInput: d = pdInput; break;
        case pdOutput:
        case pdReturnValue: d = pdOutput; break;
        case pdInputOutput: d = pdInputOutput; break;
        default: break;
        }
        const std::string name = fmt::format("P{}", i);
        // Every procedure parameter gets a list entry at the same index, the return value
        // included, so values are copied back index by index.
        list.AddParam(name, p.DataType, p.Size, p.Value, d);
        const bool result = p.Direction == pdReturnValue;
        // In block form the return value is assigned: a return value P0 with inputs P1 and P2
        // gives 'begin :P0 := proc(:P1, :P2); end;'.
        if (form == TProcCallForm::Block && result) {
            call = ":" + name + " := " + proc.Proc.StoredProcName;
            continue;
        }
        // In CallOrSelect form, a typed return value turns the call into a select, while an
        // untyped one is simply left out.
        if (form == TProcCallForm::CallOrSelect && result) {
            if (p.DataType != ftUnknown) function = true;
            continue;
        }
        args += (args.empty() ? ":" : ", :") + name;
    }
    if (form == TProcCallForm::Block) {
        m_Connection.ExecuteSQL("begin " + call + (args.empty() ? ";" : "(" + args + ");") + " end;", &list);
        for (int i = 0; i < packParams.Count(); ++i) packParams[i].Value = list.GetParam(i).Value;
        return nullptr;
    }
    // A function with inputs P1 and P2 gives 'select f(:P1, :P2)', and a procedure gives 'call
    // p(:P1, :P2)'; without arguments there are no parentheses.
    const std::string sql =
        std::string(function ? "select " : "call ") + proc.Proc.StoredProcName + (args.empty() ? "" : "(" + args + ")");
    if (function) {
        auto ds = m_Connection.CreateResultSet(sql, &list, true, false, false);
        // The return value is the first column of the first row, or null when there is no row or
        // no column; the other entries take the list's values.
        for (int i = 0; i < packParams.Count(); ++i) {
            if (packParams[i].Direction == pdReturnValue)
                packParams[i].Value = ds->Eof() || ds->FieldCount() == 0 ? TVariant{TNull{}} : ds->Fields(0).Value();
            else
                packParams[i].Value = list.GetParam(i).Value;
        }
    } else {
        m_Connection.ExecuteSQL(sql, &list);
        for (int i = 0; i < packParams.Count(); ++i) packParams[i].Value = list.GetParam(i).Value;
    }
    return nullptr;
}

// Untyped parameters report size 0; all others keep their own size.
int TKdUniDACConnectionProvider::ReceivedSize(const TDbParam& p) const { return p.DataType == ftUnknown ? 0 : p.Size; }

// ---- catalog ----

std::unique_ptr<TDataSet> TKdUniDACConnectionProvider::OpenMetaData(
    const std::string& kind, std::initializer_list<std::pair<const char*, std::string>> restrictions)
{
    TDbOptions r;
    // An empty value does not narrow: it is not set at all.
    for (const auto& [name, value] : restrictions)
        if (!value.empty()) r.Set(name, value);
    return m_UniConnection->Db().OpenMetaData(kind, r);
}

// Joins one index's columns in the catalog's row order, keeping only rows whose INDEX_NAME equals
// sIndexName exactly, letter case included.
std::string TKdUniDACConnectionProvider::GetIndexColumns_Uni(const std::string& sSchemaName,
                                                             const std::string& sTableName,
                                                             const std::string& sIndexSchemaName,
                                                             const std::string& sIndexName)
{
    auto ds = OpenMetaData("indexcolumns", {{"TABLE_SCHEMA", sSchemaName},
                                            {"TABLE_NAME", sTableName},
                                            {"INDEX_SCHEMA", sIndexSchemaName},
                                            {"INDEX_NAME", sIndexName}});
    std::string out;
    for (; !ds->Eof(); ds->Next()) {
        // An empty index name sets no restriction, so all indexes' rows come back and only those
        // with an empty name are kept.
        if (FieldText(*ds, "INDEX_NAME") != sIndexName) continue;
        out += (out.empty() ? "" : ",") + FieldText(*ds, "COLUMN_NAME");
    }
    return out;
}

// Works like the index columns above, by constraint name; the constraint schema is not used.
std::string TKdUniDACConnectionProvider::GetConstraintColumns_Uni(const std::string& sSchemaName,
                                                                  const std::string& sTableName,
                                                                  const std::string& /*sConstraintSchemaName*/,
                                                                  const std::string& sConstraintName)
{
    auto ds =
        OpenMetaData("constraintcolumns",
                     {{"TABLE_SCHEMA", sSchemaName}, {"TABLE_NAME", sTableName}, {"CONSTRAINT_NAME", sConstraintName}});
    std::string out;
    for (; !ds->Eof(); ds->Next()) {
        if (FieldText(*ds, "CONSTRAINT_NAME") != sConstraintName) continue;
        out += (out.empty() ? "" : ",") + FieldText(*ds, "COLUMN_NAME");
    }
    return out;
}

// Lists the schemas of the tables in catalog order, each once whatever its letter case, then adds
// the dialect's current schema if it is new.
TStringList TKdUniDACConnectionProvider::CreateSchemaList()
{
    TStringList list;
    auto add = [&](const std::string& s) {
        for (const auto& e : list)
            if (SameText(e, s)) return;
        list.push_back(s);
    };
    try {
        auto ds = OpenMetaData("tables", {});
        for (; !ds->Eof(); ds->Next()) {
            const std::string schema = FieldText(*ds, "TABLE_SCHEMA");
            // The first empty schema ends the scan, rows after it included.
            if (schema.empty()) break;
            add(schema);
        }
        if (TDBVendorOp* op = m_Connection.VendorOp()) {
            const std::string current = op->GetCurrentSchema(m_Connection);
            if (!current.empty()) add(current);
        }
    } catch (const EDbError& e) {
        // A catalogue the user may not read, or a back end without the "tables" kind: an empty list, which the
        // warning tells apart from a database without schemas.
        if (!m_Connection.IsCatalogGap(e, "Schema list")) throw;
        // A current schema already added is dropped as well: the list comes whole or empty.
        list.clear();
    }
    return list;
}

std::unique_ptr<TTableList> TKdUniDACConnectionProvider::CreateTableList(const std::string& sSchema, bool bEnumSysTable,
                                                                         bool bEnumView)
{
    auto list = std::make_unique<TTableList>();
    // Synonyms are always asked for and views only on request; the type restriction is passed as
    // one comma list.
    auto ds = OpenMetaData("tables", {{"TABLE_SCHEMA", sSchema},
                                      {"TABLE_TYPE", bEnumView ? "TABLE,VIEW,SYNONYM" : "TABLE,SYNONYM"}});
    for (; !ds->Eof(); ds->Next()) {
        const std::string schema = FieldText(*ds, "TABLE_SCHEMA");
        const std::string name = FieldText(*ds, "TABLE_NAME");
        const std::string type = UpperCase(FieldText(*ds, "TABLE_TYPE"));
        // Only the schema named SYSTEM, in any letter case, counts as a system schema.
        const bool system = SameText(schema, "SYSTEM");
        if (system && !bEnumSysTable) continue;
        // The full name is built by the connection from schema and name.
        list->AddTableInfo(m_Connection.SafedFullObjectName(schema, name), schema, name, type == "VIEW",
                           type == "MATERIALIZED VIEW", type == "SYNONYM", system, true);
    }
    return list;
}

// Starts from the dialect's column list and refines the type text and not-null flag from the
// catalog rows, matched by column name. The primary key is read last.
std::unique_ptr<TColumnList> TKdUniDACConnectionProvider::CreateTableColumnDetailList(const std::string& sFullTableName)
{
    TDBVendorOp* op = m_Connection.VendorOp();
    if (!op) throw Exception("The connection has no dialect.");
    auto list = op->CreateTableColumnList(m_Connection, sFullTableName);
    std::string schema, table;
    m_Connection.SepalateFullObjectName(sFullTableName, schema, table);
    auto ds = OpenMetaData("columns", {{"TABLE_SCHEMA", schema}, {"TABLE_NAME", table}});
    // When the query for the columns failed (a database that reads the dialect's quotes differently), the
    // catalog's own rows are the columns: an empty list would read as a table without any.
    const bool fromCatalog = list->Count() == 0;
    for (; !ds->Eof(); ds->Next()) {
        const std::string type = UpperCase(FieldText(*ds, "DATA_TYPE"));
        const std::string length = FieldText(*ds, "DATA_LENGTH");
        const std::string precision = FieldText(*ds, "DATA_PRECISION");
        const std::string scale = FieldText(*ds, "DATA_SCALE");
        std::string text = type;
        // VARCHAR types always carry their length. Numeric types carry their precision and scale
        // unless the scale is 0 or the precision unknown: 10,2 gives NUMBER(10, 2), 10 with no
        // scale gives NUMBER(10), and 10,0 gives plain NUMBER.
        if (type == "VARCHAR" || type == "VARCHAR2") {
            text = type + "(" + length + ")";
        } else if ((type == "NUMBER" || type == "NUMERIC" || type == "DECIMAL") && !precision.empty() && scale != "0") {
            text = scale.empty() ? type + "(" + precision + ")" : type + "(" + precision + ", " + scale + ")";
        }
        if (fromCatalog) {
            list->AddColumnInfo(FieldText(*ds, "COLUMN_NAME"), text, op->FieldTypeNameToFieldType(type), length, -1, -1,
                                !IsTruthText(FieldText(*ds, "NULLABLE")), FieldText(*ds, "DEFAULT_VALUE"), false, "",
                                "");
        } else if (TColumnInfo* column = list->Find(FieldText(*ds, "COLUMN_NAME"))) {
            // Columns the catalog does not name keep the dialect's values; catalog rows for
            // columns missing from the list are ignored.
            column->DataType = text;
            column->IsNotNull = !IsTruthText(FieldText(*ds, "NULLABLE"));
        }
    }
    list->PrimaryKeys = GetTablePrimaryKey(sFullTableName);
    return list;
}

// Returns the columns of the first PRIMARY KEY constraint. Back ends flagged for it fall back to
// the constraint named autoindex0 when no key was found.
std::string TKdUniDACConnectionProvider::GetTablePrimaryKey(const std::string& sFullTableName)
{
    std::string schema, table;
    m_Connection.SepalateFullObjectName(sFullTableName, schema, table);
    std::string result;
    auto ds = OpenMetaData("constraints", {{"TABLE_SCHEMA", schema}, {"TABLE_NAME", table}});
    for (; !ds->Eof(); ds->Next()) {
        if (FieldText(*ds, "CONSTRAINT_TYPE") != "PRIMARY KEY") continue;
        const std::string name = FieldText(*ds, "CONSTRAINT_NAME");
        if (!name.empty()) result = GetConstraintColumns_Uni(schema, table, schema, name);
        // The scan stops at the first primary key even when its name is empty, which leaves the
        // result empty.
        break;
    }
    if (result.empty() && InternalProviderTraits(m_UniConnection->ProviderType()).bPrimaryKeyAsAutoIndex)
        result = GetConstraintColumns_Uni(schema, table, "", "autoindex0");
    return result;
}

std::unique_ptr<TIndexList> TKdUniDACConnectionProvider::CreateIndexList(const std::string& sFullTableName)
{
    std::string schema, table;
    m_Connection.SepalateFullObjectName(sFullTableName, schema, table);
    auto list = std::make_unique<TIndexList>();
    auto ds = OpenMetaData("indexes", {{"TABLE_SCHEMA", schema}, {"TABLE_NAME", table}});
    const bool autoIndexKey = InternalProviderTraits(m_UniConnection->ProviderType()).bPrimaryKeyAsAutoIndex;
    // The columns of all the table's indexes in one request rather than one per index, grouped by index schema
    // and exact index name in row order: the same lists GetIndexColumns_Uni gives index by index.
    // Names are kept as they are: a comma text would split a column named with a blank or a comma.
    std::map<std::pair<std::string, std::string>, TIndexColumnList> columns;
    bool columnsRead = false;
    for (; !ds->Eof(); ds->Next()) {
        const std::string indexSchema = FieldText(*ds, "INDEX_SCHEMA");
        const std::string indexName = FieldText(*ds, "INDEX_NAME");
        // Only back ends flagged for it mark autoindex0, in any letter case, as the primary key;
        // all others mark no index primary here.
        const bool primary = autoIndexKey && LowerCase(indexName) == "autoindex0";
        const bool unique = IsTruthText(FieldText(*ds, "UNIQUE"));
        // Index columns are read once, at the first index row, so a table without indexes costs no
        // second request.
        if (!columnsRead) {
            auto cs = OpenMetaData("indexcolumns", {{"TABLE_SCHEMA", schema}, {"TABLE_NAME", table}});
            // A back end that reports the order of a column marks the descending ones.
            const bool sortOrders = cs->FindField("SORT_ORDER") != nullptr;
            for (; !cs->Eof(); cs->Next()) {
                TIndexColumn column{FieldText(*cs, "COLUMN_NAME"), std::nullopt};
                if (sortOrders && SameText(FieldText(*cs, "SORT_ORDER"), "DESC"))
                    column.Properties = TIndexColumnProperties{true, false};
                // Columns are grouped by index schema and exact index name, each group in the
                // catalog's row order.
                columns[{FieldText(*cs, "INDEX_SCHEMA"), FieldText(*cs, "INDEX_NAME")}].push_back(std::move(column));
            }
            columnsRead = true;
        }
        const auto found = columns.find({indexSchema, indexName});
        // An index the column request did not list gets an empty column list.
        list->AddIndexInfo(indexName, found == columns.end() ? TIndexColumnList{} : found->second, primary, unique,
                           false);
    }
    list->SortIndexList();
    return list;
}

// Reads the schema's procedures, all typed as procedures. One is marked invalid only where the
// back end has a STATUS column and it says INVALID.
std::unique_ptr<TProcList> TKdUniDACConnectionProvider::CreateProcedureList(const std::string& sSchema)
{
    auto list = std::make_unique<TProcList>();
    try {
        auto ds = OpenMetaData("procedures", {{"PROCEDURE_SCHEMA", sSchema}});
        const bool hasStatus = ds->FindField("STATUS") != nullptr;
        for (; !ds->Eof(); ds->Next()) {
            const std::string schema = FieldText(*ds, "PROCEDURE_SCHEMA");
            const std::string name = FieldText(*ds, "PROCEDURE_NAME");
            const bool valid = !(hasStatus && FieldText(*ds, "STATUS") == "INVALID");
            list->AddProcInfo(m_Connection.SafedFullObjectName(schema, name), schema, name, "", ptProcedure, valid, "",
                              "?");
        }
    } catch (const EDbError& e) {
        // A procedure catalogue the user may not read, or a back end without the kind: the entries read before
        // the error stay; the warning says the list is incomplete.
        if (!m_Connection.IsCatalogGap(e, "Rest of the procedure list")) throw;
    }
    // Sorted even when reading stopped early.
    list->Sort();
    return list;
}

// The overload id is not used.
std::unique_ptr<TSPParamList> TKdUniDACConnectionProvider::CreateProcedureParameterList(
    const std::string& sFullProcedureName, const std::string& /*sOverloadId*/)
{
    std::string schema, name;
    m_Connection.SepalateFullObjectName(sFullProcedureName, schema, name);
    auto list = std::make_unique<TSPParamList>();
    // Quoted restrictions make the pack match the names as written.
    auto ds = OpenMetaData("procedureparameters", {{"PROCEDURE_SCHEMA", schema.empty() ? "" : "\"" + schema + "\""},
                                                   {"PROCEDURE_NAME", name.empty() ? "" : "\"" + name + "\""}});
    const bool hasDirection = ds->FindField("DIRECTION") != nullptr;
    for (; !ds->Eof(); ds->Next()) {
        std::string paramName = FieldText(*ds, "PARAMETER_NAME");
        // A leading @ is dropped, so @Id and Id name the same parameter.
        if (!paramName.empty() && paramName[0] == '@') paramName.erase(0, 1);
        std::string direction;
        if (hasDirection) {
            direction = FieldText(*ds, "DIRECTION");
        } else {
            const std::string t = FieldText(*ds, "PARAMETER_TYPE");
            // Without a DIRECTION column, numeric kinds map as 0 result, 1 in, 2 out and 3 in/out;
            // any other value leaves the direction unknown.
            direction = t == "0" ? "RESULT" : t == "1" ? "IN" : t == "2" ? "OUT" : t == "3" ? "IN/OUT" : "";
        }
        const std::string typeName = FieldText(*ds, "DATA_TYPE");
        TParamDirection d = pdUnknown;
        if (SameText(direction, "IN") || SameText(direction, "INPUT"))
            d = pdInput;
        else if (SameText(direction, "OUT") || SameText(direction, "OUTPUT"))
            d = pdOutput;
        else if (SameText(direction, "IN/OUT") || SameText(direction, "INPUT/OUTPUT") ||
                 SameText(direction, "IN,OUT") || SameText(direction, "INPUT,OUTPUT"))
            d = pdInputOutput;
        else if (SameText(direction, "RESULT") || SameText(direction, "RETURN"))
            d = pdReturnValue;
        // A parameter named RETURN_VALUE, or one without a name (renamed Result), is the return
        // value whatever its direction said.
        if (SameText(paramName, "RETURN_VALUE")) d = pdReturnValue;
        if (paramName.empty()) {
            paramName = "Result";
            d = pdReturnValue;
        }
        TFieldType type = ftUnknown;
        // Type text starting with a digit is read as an ADO type code. Names go through the
        // dialect, and without a dialect the type stays unknown.
        if (!typeName.empty() && std::isdigit(static_cast<unsigned char>(typeName[0])))
            type = ADODataTypeToFieldType(StrToInt(typeName));
        else if (TDBVendorOp* op = m_Connection.VendorOp())
            type = op->FieldTypeNameToFieldType(typeName);
        list->AddParamInfo(paramName, type, typeName, d, false);
    }
    return list;
}

std::unique_ptr<TFKList> TKdUniDACConnectionProvider::CreateFkList(const std::string&, const std::string&)
{
    return std::make_unique<TFKList>();
}

// Answers fixed names from the link's settings and server, and all others from its specific
// options. Secret keys are answered empty before anything else.
TVariant TKdUniDACConnectionProvider::GetDatabaseProperty(const std::string& sPropertyName)
{
    // Passwords and keys are never handed out, whatever their letter case.
    if (IsSecretConnectionKey(sPropertyName)) return std::string();
    try {
        // Before the first connect, every property is empty.
        if (!m_UniConnection) return std::string();
        const TDbConnectParams& s = m_UniConnection->Settings();
        if (SameText(sPropertyName, "Provider")) return s.ProviderName;
        if (SameText(sPropertyName, "Username")) return s.Username;
        if (SameText(sPropertyName, "Server")) return s.Server;
        if (SameText(sPropertyName, "Port")) return std::to_string(s.Port);
        if (SameText(sPropertyName, "Database")) return s.Database;
        if (SameText(sPropertyName, "ServerVersion") || SameText(sPropertyName, "DBMS Version"))
            return m_UniConnection->Db().ServerVersion();
        if (SameText(sPropertyName, "ServerVersionFull") || SameText(sPropertyName, "DBMS Name"))
            return m_UniConnection->Db().ServerVersionFull();
        if (SameText(sPropertyName, "EncryptionKey")) return std::string();
        // Names not matched above are looked up in the provider-specific options, as given.
        return s.SpecificOptions.Get(sPropertyName);
    } catch (const EDbError& e) {
        // A server that does not report its version: a property is an answer the caller may do without, so it
        // gets none, and the warning says why. A closed link ends the request.
        if (!m_Connection.IsCatalogGap(e, "Database property " + sPropertyName)) throw;
        return std::string();
    }
}

// Takes the name as the full text up to the version number: the number either ends the text or
// stands as a word followed by neither a digit nor a dot. Full "Server 8.0.36" with version
// "8.0.36" gives "Server". For "Foo 15.40" with version "15.4", only the first occurrence is
// checked, no word boundary follows, and the whole text is returned.
std::string TKdUniDACConnectionProvider::GetRDBMSName()
{
    const std::string full = m_UniConnection->Db().ServerVersionFull();
    const std::string version = m_UniConnection->Db().ServerVersion();
    size_t end = std::string::npos;
    if (!version.empty() && full.size() >= version.size() &&
        full.compare(full.size() - version.size(), version.size(), version) == 0)
        end = full.size() - version.size();
    // The servers' own texts go on after the number ("PostgreSQL 15.4 (Debian 15.4-1) on x86_64...",
    // "MariaDB 10.11.6-MariaDB-0+deb12u1"): the name is what stands before the number as a word of its own.
    else if (const size_t at = version.empty() ? std::string::npos : full.find(" " + version);
             at != std::string::npos) {
        const size_t after = at + 1 + version.size();
        if (after == full.size() || (!std::isdigit(static_cast<unsigned char>(full[after])) && full[after] != '.'))
            end = at;
    }
    // When the number is not found, the whole text stands as the name.
    if (end == std::string::npos) return full;
    std::string name = full.substr(0, end);
    while (!name.empty() && static_cast<unsigned char>(name.back()) <= ' ') name.pop_back();
    return name;
}

std::string TKdUniDACConnectionProvider::GetRDBMSVersion() { return m_UniConnection->Db().ServerVersion(); }

// Null whenever not connected, which MainAccessConnection turns into its error.
TDbConnection* TKdUniDACConnectionProvider::AccessConnection()
{
    return m_UniConnection && m_UniConnection->Connected() ? &m_UniConnection->Db() : nullptr;
}

TInternalDBProviderType TKdUniDACConnectionProvider::GetProviderType() const
{
    return m_UniConnection ? m_UniConnection->ProviderType() : iptUnknown;
}

} // namespace kdn2
