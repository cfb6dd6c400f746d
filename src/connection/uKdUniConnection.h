// The pack connection of the internal provider: translates a connection string into the access-layer settings of
// one DBMS kind, remembers that kind, opens its back end and runs the statement the settings ask for after open.
#pragma once

#include <cstdint>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/uSysUtils.h"
#include "connection/uKdConnectionProvider.h"
#include "dbaccess/uDbAccess.h"
#include "platform/uInterrupt.h"

namespace kdn2 {

// How a stored procedure of an internal connection is called.
enum class TProcCallForm {
    Native,      // the access layer's own procedure call
    Block,       // an anonymous block "begin :P0 := name(:P1); end;", the result assigned to its parameter
    CallOrSelect // "call name(:P0)", or "select name(:P0)" when a typed result is asked
};

// Where the internal providers differ in running statements and the access layer does not hide it. Each provider
// type has one row in uKdUniConnection.cpp, with its "ProviderName", its translation of the connection string and
// these traits; the row is found by a switch without default, so a new type does not build until it has one. A new
// provider also needs its back end and its dialect (the README's code map names where each lives).
struct TInternalProviderTraits {
    bool bCommandTimeout = false; // queries take the statement time-out (/Timeout) as their command time-out
    TProcCallForm ProcCall = TProcCallForm::Native;
    bool bDecimalParamsAsText = false; // array parameters of DECIMAL columns travel as text, not as BCD
    // A primary key declared without a constraint name shows in the metadata only as the index "autoindex0".
    bool bPrimaryKeyAsAutoIndex = false;
    // The server's usual port, for the far end of an SSH tunnel whose string names none: the client library sees only
    // the tunnel's local end, so the program chooses. 0 where a port must be named.
    int nTunnelPort = 0;
};

// The traits of a provider type; iptUnknown and the types that run statements the common way get the defaults.
const TInternalProviderTraits& InternalProviderTraits(TInternalDBProviderType type);

// The "ProviderName" that chooses a provider type; empty for a type no name chooses (iptUnknown, Compact).
std::string InternalProviderTypeName(TInternalDBProviderType type);

// The keys a provider type's connection string is read by, TLS keys and the program's own "__" keys aside: those its
// translation reads and those every provider's string may carry. A key no type reads is refused by name.
std::vector<std::string> InternalProviderKeys(TInternalDBProviderType type);

// Refuses, showing no piece of it, an entry that can be a value cut at a ";" it held: one without "=", or after a
// secret one whose key the string's readers do not read. internal: entries of a string for the program's own client
// libraries, every key of which it knows; else entries of a string whose keys go on to a driver (ODBC, or a stored
// dbExpress string), where an entry without "=" is refused after a secret, and a tail is told by a name of TLS or a
// password that no driver reads.
void RefuseCutValues(const TStringList& entries, bool internal);

// The road of the table of connection keys that a provider type's translation reads; 0 for a type no name chooses.
std::uint32_t InternalProviderRoad(TInternalDBProviderType type);

// Refuses, naming its key, an entry of a flag, a TLS mode, a file or a number given without a value ("EnableSSL="):
// taken for the key's default, it would leave TLS, a check or a file the writer meant to set at a default that may
// be none of them, without a word. everyRow: a string for the program's own client libraries, every such key of which
// is judged (the tunnel's aside, which the tunnel reads only when it is asked for, and the settings store writes
// empty where unused); else a string whose other keys are a driver's, where the TLS keys every road reads are.
void RefuseEmptyValues(std::string_view text, bool everyRow);

class TKdUniConnection {
public:
    TKdUniConnection();
    ~TKdUniConnection();
    TKdUniConnection(const TKdUniConnection&) = delete;
    TKdUniConnection& operator=(const TKdUniConnection&) = delete;

    // Chooses the DBMS by "ProviderName" (ignoring case) and runs its translation; an unknown name sets
    // iptUnknown and changes nothing else. entries are "name=value" lines; bMetaConnection matters for MySQL only.
    void ApplyConnectionString(const TStringList& entries, bool bMetaConnection);
    void ApplyConnectionString_Oracle(const TStringList& entries, bool bMetaConnection);
    void ApplyConnectionString_DB2(const TStringList& entries, bool bMetaConnection);
    void ApplyConnectionString_SQLServer(const TStringList& entries, bool bMetaConnection);
    void ApplyConnectionString_PostgreSQL(const TStringList& entries, bool bMetaConnection);
    void ApplyConnectionString_MySQL(const TStringList& entries, bool bMetaConnection);
    void ApplyConnectionString_Interbase(const TStringList& entries, bool bMetaConnection);
    void ApplyConnectionString_SQLite(const TStringList& entries, bool bMetaConnection);
    void ApplyConnectionString_Access(const TStringList& entries, bool bMetaConnection);
    void ApplyConnectionString_MongoDB(const TStringList& entries, bool bMetaConnection);
    void ApplyConnectionString_ODBC(const TStringList& entries, bool bMetaConnection);

    // DBMS kind chosen by the last ApplyConnectionString.
    TInternalDBProviderType ProviderType() const { return m_ProviderType; }
    // The back end the settings open ("SQLite", "PostgreSQL", "Redshift", "SQL Server" ...); empty before any
    // translation.
    const std::string& ProviderName() const { return m_Settings.ProviderName; }
    // The translated settings: server, port, database, user, password, the back end's options and TLS.
    const TDbConnectParams& Settings() const { return m_Settings; }
    // Statement run after every successful open; set only by the PostgreSQL translation and never cleared.
    const std::string& InitializeSQL() const { return m_sInitializeSQL; }

    // Options the provider sets on every open.
    bool LoginPrompt = false;
    bool EnableBCD = false;
    bool EnableFMTBCD = false;

    // Through an SSH tunnel: the host the user named, which TLS verifies while the settings name the tunnel's end.
    void SetTunneledHost(const std::string& host) { m_Settings.TunneledHost = host; }

    // Opens the back end of ProviderName with the settings; a back end this build lacks raises naming the missing
    // client. Nothing happens when already open.
    void Open();
    // Runs InitializeSQL on the open connection when it is not empty.
    void InitializeConnection();
    void Close();
    bool Connected() const;
    // The open access-layer connection; raises when closed.
    TDbConnection& Db();

private:
    // Server, port, database, user and password from the entries most databases share; nDefaultPort stands for
    // a missing "Port" (0: the port stays as it was).
    void ApplyServerAndLogin(const TStringList& entries, int nDefaultPort);

    TDbConnectParams m_Settings;
    TInternalDBProviderType m_ProviderType = iptUnknown;
    std::string m_sInitializeSQL;
    std::unique_ptr<TDbConnection> m_Db;
    // Cancels m_Db's running statement on an interrupt; declared after m_Db, so it goes first.
    std::unique_ptr<platform::TInterruptCancel> m_InterruptCancel;
};

// Seconds a login may take ("ConnectionTimeout" of the internal providers and the ODBC roads): 15, or the statement
// time-out /Timeout when that is shorter, so a server that never answers cannot hold a run longer than it.
std::string LoginTimeout();

// The PostgreSQL client-encoding name of a locale charset as nl_langinfo names it ("UTF-8" gives "UTF8",
// "SHIFT_JIS" gives "SJIS"); empty for charsets outside the table.
std::string PgCharsetOfLocaleCharset(std::string_view charset);

// The port number of a connection-string entry key (the integer reader's forms, "$1538" among them); a value
// outside 1 to 65535, which no connection can use, raises EConvertError "Invalid connection string value.
// <key>=<value>: a port is 1 to 65535.".
int ReadPortNumber(std::string_view key, const std::string& value);

} // namespace kdn2
