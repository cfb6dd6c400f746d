// Connection strings: both split/join rules, key access, the dbExpress conversions and the one-time password.
#include "connection/uInternalDBConnect.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "platform/uProcess.h"
#include "dbaccess/uConnectionKeys.h"

namespace kdn2 {
namespace {

// Entries split at semicolons outside double quotes; inside quotes a semicolon belongs to the
// entry and a doubled quote stands for one. Empty entries are kept, a trailing one included, an
// empty text gives no entries, and "\"\"" gives one empty entry. Joining quotes only what needs
// it, so every text comes back unchanged except the last, which is rejoined as a;b;c.
TEST(DelimitedText, SplitAndJoinRoundTrips)
{
    struct Case {
        const char* text;
        TStringList entries;
        const char* joined; // nullptr: the same text
    } cases[] = {
        {"a=1;\"b=x;y\";c=3", {"a=1", "b=x;y", "c=3"}, nullptr},
        {"a=1;", {"a=1", ""}, nullptr},
        {";a", {"", "a"}, nullptr},
        {"", {}, nullptr},
        {"\"\"", {""}, nullptr},
        {"\"q=say \"\"hi\"\"\"", {"q=say \"hi\""}, nullptr},
        {"a;;b", {"a", "", "b"}, nullptr},
        {"\"a\"b;c", {"a", "b", "c"}, "a;b;c"}, // text after a closing quote starts the next entry
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DelimitedTextToList(c.text), c.entries) << c.text;
        EXPECT_EQ(ListToDelimitedText(c.entries), c.joined ? c.joined : c.text) << c.text;
    }
}

// Both a Provider entry and __ConnectionType=ADO mark a string as ADO. ADO entries keep their
// quotes, and an ODBC value keeps its braces and its doubled "}}". The internal kind strips quotes
// as DelimitedTextToList does. Every case must join back to the same text, a trailing semicolon
// included.
TEST(ConnectionString, AdoAndInternalKinds)
{
    struct Case {
        const char* text;
        bool ado;
        TStringList entries;
    } cases[] = {
        {"Provider=P;Extended Properties=\"a;b\"", true, {"Provider=P", "Extended Properties=\"a;b\""}},
        {"__ConnectionType=ADO;Data Source=\"x;y\"", true, {"__ConnectionType=ADO", "Data Source=\"x;y\""}},
        {"__ConnectionType=Internal;\"Password=a;b\"", false, {"__ConnectionType=Internal", "Password=a;b"}},
        {"__ConnectionType=Internal;\"Password=a\"\"b\"", false, {"__ConnectionType=Internal", "Password=a\"b"}},
        {"__ConnectionType=Internal;a=1;", false, {"__ConnectionType=Internal", "a=1", ""}},
        {"Provider=P;", true, {"Provider=P", ""}},
        {"Driver={x;y};Pwd={a;\"b}}c}", true, {"Driver={x;y}", "Pwd={a;\"b}}c}"}},
    };
    for (const auto& c : cases) {
        const TStringList entries = ConnectionStringToList(c.text);
        EXPECT_EQ(IsAdoTypeConnectionString(entries), c.ado) << c.text;
        EXPECT_EQ(entries, c.entries) << c.text;
        EXPECT_EQ(ListToConnectionString(entries), c.text) << c.text;
    }
    // Empty entries ahead of the first real one are left out when joining.
    EXPECT_EQ(ListToConnectionString({"", "", "Provider=P"}), "Provider=P");
}

// A value in braces, as ODBC writes one, is read once where the string is read: the program's own entries keep the
// value alone, which its stored form gives back as read; a brace left open, or text after the closing one, is
// refused without the value.
TEST(ConnectionString, BracedValuesOfTheProgramsOwnStrings)
{
    // In the internal kind a braced value loses its braces and each doubled "}}" becomes "}":
    // "{a;b}}c}" gives "a;b}c", and "{{x}}}" gives "{x}". Spaces around the key stay, those after
    // the closing brace go, and a brace not at the value's start is plain text.
    struct Case {
        const char* text;
        TStringList entries;
    } cases[] = {
        {"__ConnectionType=Internal;Password={a;b}}c};Port=1",
         {"__ConnectionType=Internal", "Password=a;b}c", "Port=1"}},
        {"__ConnectionType=Internal;Password = {a\"=b} ;Port=1", {"__ConnectionType=Internal", "Password = a\"=b"}},
        {"__ConnectionType=Internal;Password={{x}}};Port=1", {"__ConnectionType=Internal", "Password={x}", "Port=1"}},
        {"__ConnectionType=Internal;Password=a{b;Port=1", {"__ConnectionType=Internal", "Password=a{b", "Port=1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const TStringList entries = ConnectionStringToList(c.text);
        // Only the first c.entries.size() entries are checked, so the second case leaves its Port
        // entry unchecked.
        for (size_t i = 0; i < c.entries.size(); ++i) EXPECT_EQ(entries.at(i), c.entries[i]);
        // The joined form must read back to the same entries through both readers, so a value
        // holding ';' or '}' is written in a form that reads back unchanged.
        EXPECT_EQ(DelimitedTextToList(ListToConnectionString(entries)), entries);
        EXPECT_EQ(ConnectionStringToList(ListToConnectionString(entries)), entries);
    }
    // An unclosed brace, or text after the closing one, raises EConvertError in both kinds. The
    // message names the entry by its position counted from 1 ("entry 2") and, as the "Sq" check
    // shows, holds none of the value.
    for (const char* bad : {"__ConnectionType=Internal;Password={Sq1;Sq2=x",
                            "__ConnectionType=Internal;Password={Sq1}Sq2;a=1", "Driver=x;Pwd={Sq1;Sq2"}) {
        SCOPED_TRACE(bad);
        try {
            (void)ConnectionStringToList(bad);
            ADD_FAILURE() << "read";
        } catch (const EConvertError& e) {
            EXPECT_EQ(std::string(e.what()).find("Sq"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("entry 2"), std::string::npos) << e.what();
        }
    }
}

TEST(ConnectionString, ValuesAreReadAndSetByName)
{
    // Lookup ignores the key's letter case, and the value is everything after the first '=', so
    // "Data=a=b" reads "a=b".
    TStringList entries{"User ID=sa", "Password=x", "Data=a=b"};
    EXPECT_EQ(ConnectionValue(entries, "user id"), "sa");
    EXPECT_EQ(ConnectionValue(entries, "DATA"), "a=b");
    EXPECT_EQ(ConnectionValue(entries, "none"), "");
    // Setting an existing key replaces that entry in place with the spelling given, and a new key
    // is appended. An empty value removes the entry, and removing a missing key changes nothing.
    SetConnectionValue(entries, "PASSWORD", "y");
    SetConnectionValue(entries, "Extra", "1");
    EXPECT_EQ(entries, (TStringList{"User ID=sa", "PASSWORD=y", "Data=a=b", "Extra=1"}));
    SetConnectionValue(entries, "password", "");
    SetConnectionValue(entries, "Missing", "");
    EXPECT_EQ(entries, (TStringList{"User ID=sa", "Data=a=b", "Extra=1"}));
}

// The Database value is read from the right: the last part is the SID and the one before it the
// port when present. So "dbhost:ORCL" takes port 1521, and "fe80::1:1522:ORCL" keeps "fe80::1" as
// the host. A value with no colon, such as "ORCL", gives none of the three entries.
TEST(DbExpressConversion, OracleAddresses)
{
    struct Case {
        const char* database;
        const char* expected;
    } cases[] = {
        {"dbhost:1521:ORCL", "ServerName=dbhost;Port=1521;Database=ORCL"},
        {"dbhost:ORCL", "ServerName=dbhost;Port=1521;Database=ORCL"},
        {"fe80::1:1522:ORCL", "ServerName=fe80::1;Port=1522;Database=ORCL"},
        {"ORCL", ""},
    };
    for (const auto& c : cases) {
        // Around the address the conversion renames User_Name to UserName, keeps Password and
        // __SSHHostName, and leaves __sshPort out.
        const std::string in = std::string("__ConnectionType=dbExpress;__DriverName=DevartOracleDirect;Database=") +
                               c.database + ";User_Name=scott;Password=tiger;__SSHHostName=gw;__sshPort=22";
        std::string want = "__ConnectionType=Internal;ProviderName=Oracle;Direct=True;";
        if (*c.expected) want += std::string(c.expected) + ";";
        want += "UserName=scott;Password=tiger;__SSHHostName=gw";
        EXPECT_EQ(ConvertDBXOracleToInternal(in), want) << c.database;
    }
    // Without the Direct driver the Database value becomes TNSNAME and Direct is False.
    // __SavePassword and __UseUnicodeMetaData lose their prefix, RoleName is kept and __VendorLib
    // is dropped.
    EXPECT_EQ(ConvertDBXOracleToInternal(
                  "__ConnectionType=dbExpress;__DriverName=DevartOracle;Database=TNS1;RoleName=SYSDBA;"
                  "__SavePassword=True;__UseUnicodeMetaData=False;__VendorLib=oci.dll"),
              "__ConnectionType=Internal;ProviderName=Oracle;SavePassword=True;Direct=False;TNSNAME=TNS1;"
              "RoleName=SYSDBA;UseUnicodeMetaData=False");
}

TEST(DbExpressConversion, OtherDrivers)
{
    // HostName "pg1:5433" splits into server and port, and "pv30" becomes "30".
    EXPECT_EQ(ConvertDBXPostgreSQLToInternal("__ConnectionType=dbExpress;__DriverName=DevartPostgreSQL;"
                                             "HostName=pg1:5433;Database=d;ProtocolVersion=pv30;SSLMode=smRequire"),
              "__ConnectionType=Internal;ProviderName=PostgreSQL;ServerName=pg1;Port=5433;Database=d;"
              "ProtocolVersion=30;SSLMode=smRequire");
    EXPECT_EQ(ConvertDBXMySQLToInternal("__ConnectionType=dbExpress;__DriverName=DevartMySQLDirect;HostName=my;"
                                        "User_Name=u;InitialSchemaName=s"),
              "__ConnectionType=Internal;ProviderName=MySQL;ServerName=my;UserName=u;InitialSchemaName=s");
    // auWindows becomes Authentication=OS, and no Authentication entry is written when the source
    // has none.
    EXPECT_EQ(ConvertDBXSQLServerToInternal("__ConnectionType=dbExpress;__DriverName=DevartSQLServer;HostName=h;"
                                            "Authentication=auWindows"),
              "__ConnectionType=Internal;ProviderName=SQL Server;ServerName=h;Authentication=OS");
    EXPECT_EQ(ConvertDBXSQLServerToInternal("__ConnectionType=dbExpress;__DriverName=DevartSQLServer;HostName=h"),
              "__ConnectionType=Internal;ProviderName=SQL Server;ServerName=h");
    // The Compact driver adds ProviderSubType=Compact and passes the file path and the password
    // on.
    EXPECT_EQ(ConvertDBXSQLServerToInternal("__ConnectionType=dbExpress;__DriverName=DevartSQLServerCompact;"
                                            "Database=c:\\a.sdf;Password=p"),
              "__ConnectionType=Internal;ProviderName=SQL Server;ProviderSubType=Compact;Database=c:\\a.sdf;"
              "Password=p");
    // Not a string of the conversion's drivers, or not written exactly "dbExpress": no conversion.
    for (const char* text : {"__ConnectionType=dbExpress;__DriverName=DevartMySQL",
                             "__ConnectionType=dbexpress;__DriverName=DevartMySQLDirect", "a=1"}) {
        // DevartMySQL without "Direct" counts as a driver the MySQL conversion does not name, and
        // the Oracle conversion also refuses all three texts.
        EXPECT_EQ(ConvertDBXMySQLToInternal(text), "") << text;
        EXPECT_EQ(ConvertDBXOracleToInternal(text), "") << text;
    }
}

// Each conversion carries every TLS entry it does not write by name as it was written (a second entry that disagrees
// included, for the internal road to refuse by name); a secret with no place in the converted string is refused by
// name without its value, while the settings store's SavePassword flag and the password itself go over.
TEST(DbExpressConversion, EveryTlsEntryIsCarriedAndASecretWithoutAPlaceIsRefused)
{
    // Each case names a conversion, a driver and entries placed after the password. It then gives
    // the text the output must end with or, for a refusal, the key the message must name.
    struct Case {
        std::string (*Convert)(std::string_view);
        const char* Driver;
        const char* Entries;
        const char* Expected; // the converted string's entries after the login, or the key a refusal names
        bool Refused;
    };
    // Duplicate and mixed-case SSL entries are carried as written, but " sslmode = require" comes
    // out as "SSLMode=require".
    const Case cases[] = {
        {ConvertDBXPostgreSQLToInternal, "DevartPostgreSQL", "EnableSSL=True", "Password=p;EnableSSL=True", false},
        {ConvertDBXPostgreSQLToInternal, "DevartPostgreSQL", "SSLMode=require;sslmode=disable",
         "Password=p;SSLMode=require;sslmode=disable", false},
        {ConvertDBXPostgreSQLToInternal, "DevartPostgreSQL", " sslmode = require", "Password=p;SSLMode=require", false},
        {ConvertDBXMySQLToInternal, "DevartMySQLDirect", "SSLMODE=require;Encrypt=True;SSLVERIFY=1",
         "Password=p;SSLMODE=require;Encrypt=True;SSLVERIFY=1", false},
        {ConvertDBXMySQLToInternal, "DevartMySQLDirect", "SavePassword=True", "Password=p", false},
        {ConvertDBXSQLServerToInternal, "DevartSQLServer", "Encrypt=True", "Password=p;Encrypt=True", false},
        {ConvertDBXOracleToInternal, "DevartOracle", "SSLCACert=/ca.pem", "Password=p;SSLCACert=/ca.pem", false},
        {ConvertDBXMySQLToInternal, "DevartMySQLDirect", "ProxyPassword=hunter2", "ProxyPassword", true},
        {ConvertDBXPostgreSQLToInternal, "DevartPostgreSQL", "AuthToken=hunter2", "AuthToken", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{}: {}", c.Driver, c.Entries));
        const std::string in =
            fmt::format("__ConnectionType=dbExpress;__DriverName={};Password=p;{}", c.Driver, c.Entries);
        try {
            // A conversion that returns for a refused case fails here, and ends_with checks only
            // the text from the login on.
            const std::string out = c.Convert(in);
            EXPECT_FALSE(c.Refused) << out;
            EXPECT_TRUE(out.ends_with(c.Expected)) << out;
        } catch (const EConvertError& e) {
            EXPECT_TRUE(c.Refused) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.Expected), std::string::npos) << e.what();
            // The refusal message must not contain the secret's value.
            EXPECT_EQ(std::string(e.what()).find("hunter2"), std::string::npos) << e.what();
        }
    }
}

TEST(OneTimePassword, CommandOutputBecomesThePassword)
{
    // Output is cut at the first line break with the CR dropped, other bytes come through
    // unchanged, and a command printing nothing gives an empty password.
    EXPECT_EQ(GetOneTimePassword("printf 'pw\\r\\n'"), "pw");
    EXPECT_EQ(GetOneTimePassword("printf 'a\\nb'"), "a");
    EXPECT_EQ(GetOneTimePassword("printf 'x=\\346\\227\\245'"), "x=日");
    EXPECT_EQ(GetOneTimePassword("true"), "");
}

TEST(OneTimePassword, FailingCommandsRaiseTheOtpError)
{
    // A non-zero exit, even after printing, a command that cannot run and one killed by a signal
    // all raise the same message.
    for (const char* command : {"false", "printf pw; exit 3", "no-such-command-kdn2", "kill -9 $$"}) {
        try {
            GetOneTimePassword(command);
            ADD_FAILURE() << "no error for " << command;
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), "OTPコマンドの実行でエラーが発生しました。") << command;
        }
    }
}

TEST(OneTimePassword, PowerShellScriptsRunThroughPwsh)
{
    // Only a name ending in lower-case ".ps1" gets the pwsh prefix, and one already run by
    // powershell or pwsh is left as written.
    EXPECT_EQ(OtpCommandLine("get-token.ps1"), "pwsh get-token.ps1");
    EXPECT_EQ(OtpCommandLine("get-token.PS1"), "get-token.PS1");
    EXPECT_EQ(OtpCommandLine("powershell get-token.ps1"), "powershell get-token.ps1");
    EXPECT_EQ(OtpCommandLine("pwsh get-token.ps1"), "pwsh get-token.ps1");
}

TEST(Process, CapturesOutputAndStatus)
{
    // Output holds standard output only, its NUL byte included, while the "err" written to
    // standard error stays out of it.
    const platform::TProcessResult r = platform::RunShellCapture("printf 'a\\0b'; echo err >&2; exit 4");
    EXPECT_TRUE(r.Started);
    EXPECT_EQ(r.ExitCode, 4);
    EXPECT_EQ(r.Output, std::string("a\0b", 3));
    // More output than a pipe buffer holds: reading before waiting keeps the child from blocking.
    const platform::TProcessResult big = platform::RunShellCapture("head -c 300000 /dev/zero");
    EXPECT_EQ(big.ExitCode, 0);
    EXPECT_EQ(big.Output.size(), 300000u);
}

// A key the program reads is a secret by its row, whatever its name says (SSLKey names a file, SavePassword is a
// flag); a driver's key or a property by its name.
TEST(SecretNames, PasswordsAndKeysAreSecret)
{
    // Matching ignores letter case and surrounding spaces. A name holding "Password" or "Key" is
    // secret only where these lists put it, so SavePassword, SSLKey, KeyFile2 and __SSHKeyFile are
    // not.
    for (const char* name : {"Password", "password", " Password ", "EncryptionKey", "__SSHPassword", "__sshpassword",
                             "PWD", "SSLKeyPassword", "Secret", "AccessToken"})
        EXPECT_TRUE(IsSecretConnectionKey(name)) << name;
    for (const char* name :
         {"DBMS Name", "DBMS Version", "User ID", "Provider", "KeyFile2", "SavePassword", "SSLKey", "__SSHKeyFile"})
        EXPECT_FALSE(IsSecretConnectionKey(name)) << name;
}

} // namespace
} // namespace kdn2
