// The /Connect value: short forms expanded by keyword, other strings kept, and the normalisation of every string.
#include <gtest/gtest.h>

#include "app/uKdN2cmdConnect.h"
#include "connection/uInternalDBConnect.h"
#include "support/ProgramRunner.h"

namespace kdn2 {
namespace {

struct ShortFormCase {
    const char* name;
    std::string value;
    std::string expected; // before normalisation
};

const ShortFormCase kShortForms[] = {
    {"oracle_form", "ORA:scott/tiger@orcl",
     "__ConnectionType=Internal;ProviderName=Oracle;UserName=scott;Password=tiger;TNSNAME=orcl;Direct=False"},
    {"oracle_long_keyword_any_case", "oracle:u/p@db/x",
     "__ConnectionType=Internal;ProviderName=Oracle;UserName=u;Password=p;TNSNAME=db/x;Direct=False"},
    {"pg_lower_port_left_to_the_library", "pg:u/p@dbhost/sales",
     "__ConnectionType=Internal;ProviderName=PostgreSQL;UserName=u;Password=p;ServerName=dbhost;Database="
     "sales"},
    {"postgresql", "POSTGRESQL:u/p@h/d",
     "__ConnectionType=Internal;ProviderName=PostgreSQL;UserName=u;Password=p;ServerName=h;Database=d"},
    {"pgsql", "PGSQL:u/p@h/d",
     "__ConnectionType=Internal;ProviderName=PostgreSQL;UserName=u;Password=p;ServerName=h;Database=d"},
    {"mssql_kept_port", "MSSQL:sa/pw@host:1500/master",
     "__ConnectionType=Internal;ProviderName=SQL "
     "Server;UserName=sa;Password=pw;ServerName=host;Port=1500;Database=master"},
    {"sqlserver", "SQLSERVER:sa/pw@host/master",
     "__ConnectionType=Internal;ProviderName=SQL "
     "Server;UserName=sa;Password=pw;ServerName=host;Port=1433;Database=master"},
    {"db2", "DB2:u/p@h/sample",
     "__ConnectionType=Internal;ProviderName=DB2;UserName=u;Password=p;ServerName=h;Port=50000;Database=sample"},
    {"mysql", "MYSQL:u/p@h/d",
     "__ConnectionType=Internal;ProviderName=MySQL;UserName=u;Password=p;ServerName=h;Database=d"},
    {"my", "MY:u/p@h/d", "__ConnectionType=Internal;ProviderName=MySQL;UserName=u;Password=p;ServerName=h;Database=d"},
    {"mariadb", "MARIADB:u/p@h:3307/d",
     "__ConnectionType=Internal;ProviderName=MySQL;UserName=u;Password=p;ServerName=h;Port=3307;Database=d"},
    {"maria", "Maria:u/p@h/d",
     "__ConnectionType=Internal;ProviderName=MySQL;UserName=u;Password=p;ServerName=h;Database=d"},
    {"interbase", "INTERBASE:u/p@h/d.fdb",
     "__ConnectionType=Internal;ProviderName=Interbase;UserName=u;Password=p;ServerName=h;Port=3050;Database=d.fdb"},
    {"ib_as_interbase", "IB:u/p@h/d.fdb",
     "__ConnectionType=Internal;ProviderName=Interbase;UserName=u;Password=p;ServerName=h;Port=3050;Database=d.fdb"},
    {"sqlite_windows_path", "SQLITE:@/C:\\data\\a.db",
     "__ConnectionType=Internal;ProviderName=SQLite;UserName=;Password=;ServerName=;Database=C:\\data\\a.db"},
    {"sqlite_absolute_path", "SQLITE:@//tmp/a.db",
     "__ConnectionType=Internal;ProviderName=SQLite;UserName=;Password=;ServerName=;Database=/tmp/a.db"},
    {"lite_keys_after_database", "LITE:@//tmp/a.db;CreateForce=TRUE",
     "__ConnectionType=Internal;ProviderName=SQLite;UserName=;Password=;ServerName=;Database=/tmp/"
     "a.db;CreateForce=TRUE"},
    // Without the "/" of an empty server the path is the file's as written, folders and all.
    {"sqlite_relative_path_as_written", "SQLITE:@data/app.db",
     "__ConnectionType=Internal;ProviderName=SQLite;UserName=;Password=;ServerName=;Database=data/app.db"},
    {"sqlite_file_alone_with_keys", "LITE:@new.db;CreateForce=TRUE",
     "__ConnectionType=Internal;ProviderName=SQLite;UserName=;Password=;ServerName=;Database=new.db;CreateForce=TRUE"},
    {"sqlite_one_slash_is_the_current_folder", "SQLITE:@/tmp/../tmp/x.db",
     "__ConnectionType=Internal;ProviderName=SQLite;UserName=;Password=;ServerName=;Database=tmp/../tmp/x.db"},
    {"access", "ACCESS:@/c.mdb",
     "__ConnectionType=Internal;ProviderName=Access;UserName=;Password=;ServerName=;Database=c.mdb"},
    {"acc", "ACC:admin/x@/c.mdb",
     "__ConnectionType=Internal;ProviderName=Access;UserName=admin;Password=x;ServerName=;Database=c.mdb"},
    {"ipv6_address_with_port", "PG:u/p@[::1]:5433/w",
     "__ConnectionType=Internal;ProviderName=PostgreSQL;UserName=u;Password=p;ServerName=[::1];Port=5433;Database=w"},
    {"ipv6_address_port_left_to_the_library", "MARIADB:u/p@[fe80::1]/w",
     "__ConnectionType=Internal;ProviderName=MySQL;UserName=u;Password=p;ServerName=[fe80::1];Database=w"},
    {"password_may_hold_slash", "PG:u/a/b@h/d",
     "__ConnectionType=Internal;ProviderName=PostgreSQL;UserName=u;Password=a/b;ServerName=h;Database=d"},
    // The account ends at the last "@": the rest of such a password would go to the resolver as a host name.
    {"password_may_hold_at", "PG:u/pa@ss@127.0.0.1:5433/d",
     "__ConnectionType=Internal;ProviderName=PostgreSQL;UserName=u;Password=pa@ss;ServerName=127.0.0.1;Port=5433;"
     "Database=d"},
    {"password_may_hold_at_and_slash", "MY:u/@a/b@@h/d/e",
     "__ConnectionType=Internal;ProviderName=MySQL;UserName=u;Password=@a/b@;ServerName=h;Database=d/e"},
    {"oracle_password_may_hold_at", "ORA:scott/ti@ger@orcl",
     "__ConnectionType=Internal;ProviderName=Oracle;UserName=scott;Password=ti@ger;TNSNAME=orcl;Direct=False"},
    {"missing_pieces_stay_empty",
     "PG:", "__ConnectionType=Internal;ProviderName=PostgreSQL;UserName=;Password=;ServerName=;Database="},
    // Quoted as one entry so the ";" does not start a new key and the quote does not swallow the keys after it.
    {"password_with_semicolon", "PG:u/a;b@h/d",
     "__ConnectionType=Internal;ProviderName=PostgreSQL;UserName=u;\"Password=a;b\";ServerName=h;Database=d"},
    {"password_with_quote", "ORA:u/a\"b@orcl",
     "__ConnectionType=Internal;ProviderName=Oracle;UserName=u;\"Password=a\"\"b\";TNSNAME=orcl;Direct=False"},
    {"user_with_quote", "MY:o\"neil/p@h/d",
     "__ConnectionType=Internal;ProviderName=MySQL;\"UserName=o\"\"neil\";Password=p;ServerName=h;Database="
     "d"},
    // What other tools' forms are refused for stays the documented form's own: "?" and ":" in a password, options
    // in an Oracle TNS name (the Oracle client's to read), "?" in a key after the database or in a file's path.
    {"password_may_hold_question_mark_and_colon", "PG:u/p?a:b@h/d",
     "__ConnectionType=Internal;ProviderName=PostgreSQL;UserName=u;Password=p?a:b;ServerName=h;Database=d"},
    {"oracle_tns_name_keeps_its_options", "ORA:u/p@h:1521/svc?x=1",
     "__ConnectionType=Internal;ProviderName=Oracle;UserName=u;Password=p;TNSNAME=h:1521/svc?x=1;Direct=False"},
    {"keys_after_database_may_hold_question_mark", "PG:u/p@h/d;OTPCommand=echo ?",
     "__ConnectionType=Internal;ProviderName=PostgreSQL;UserName=u;Password=p;ServerName=h;Database=d;OTPCommand="
     "echo ?"},
    {"sqlite_path_may_hold_question_mark", "SQLITE:@/a?b.db",
     "__ConnectionType=Internal;ProviderName=SQLite;UserName=;Password=;ServerName=;Database=a?b.db"},
    {"unknown_keyword_unchanged", "Provider=SQLOLEDB;Data Source=x", "Provider=SQLOLEDB;Data Source=x"},
    {"full_string_unchanged", "__ConnectionType=Internal;ProviderName=SQLite;Database=C:\\a.db",
     "__ConnectionType=Internal;ProviderName=SQLite;Database=C:\\a.db"},
    {"no_colon_unchanged", "DSN=x", "DSN=x"},
};

class ShortForm : public ::testing::TestWithParam<ShortFormCase> {};

TEST_P(ShortForm, Expands) { EXPECT_EQ(ConnectSwitchToConnectionString(GetParam().value), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(Table, ShortForm, ::testing::ValuesIn(kShortForms),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ShortForm, QuotedPasswordReachesTheConnectionAsTyped)
{
    for (const std::string password : {"a;b", "a\"b", "\"", ";x=y;", "a\"\";b"}) {
        const std::string text =
            NormalizeConnectionString(ConnectSwitchToConnectionString("PG:u/" + password + "@h/d"));
        // The connection object reads the string by the delimited-text rule.
        const TStringList entries = DelimitedTextToList(text);
        EXPECT_EQ(ConnectionValue(entries, "Password"), password) << text;
        EXPECT_EQ(ConnectionValue(entries, "ServerName"), "h") << text;
        EXPECT_EQ(ConnectionValue(entries, "Database"), "d") << text;
        EXPECT_EQ(ConnectionValue(entries, "x"), "") << text;
    }
}

// The message the short form is refused with; empty when it is taken.
std::string Refusal(const std::string& value)
{
    try {
        ConnectSwitchToConnectionString(value);
    } catch (const Exception& e) {
        return e.what();
    }
    return {};
}

// An IPv6 address without brackets cannot be told from its port: the message says how to write it, rather than
// naming a piece of the address as a port that is no number.
TEST(ShortForm, BareIPv6AddressAsksForBrackets)
{
    const std::pair<const char*, const char*> cases[] = {{"PG:u/p@::1/w", "brackets: [::1] (with a port: [::1]:5432)"},
                                                         {"MARIADB:u/p@fe80::1:3307/w", "brackets: [fe80::1:3307]"}};
    for (const auto& [value, message] : cases) {
        SCOPED_TRACE(value);
        try {
            ConnectSwitchToConnectionString(value);
            ADD_FAILURE() << "no error";
        } catch (const Exception& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
        }
    }
}

// A file's short form that could name another file is refused naming the one it would open: more than one "@" (a
// password's or the path's?), and "@/x" where only /x exists (x in the current folder is what the form says).
TEST(ShortForm, AFileFormThatCouldMeanAnotherFileIsRefusedNamingIt)
{
    kdn2::test::TempDir dir;
    kdn2::test::WriteBytes(dir.file("only-absolute.db"), "");
    const std::string relative = dir.file("only-absolute.db").substr(1);
    const std::pair<std::string, std::string> cases[] = {
        {"SQLITE:me/secret@x@data/a.db", "it would open \"data/a.db\""},
        {"SQLITE:@/" + relative, "is the file \"" + relative + "\" in the current folder, which does not exist"},
    };
    for (const auto& [value, message] : cases) {
        const std::string refusal = Refusal(value);
        EXPECT_NE(refusal.find(message), std::string::npos) << value << ": " << refusal;
        EXPECT_EQ(refusal.find("secret"), std::string::npos) << refusal;
    }
}

// A word before the ":" that is no keyword reached the ODBC driver manager, which answered "Data source name not
// found": the message names the word as no keyword and lists those there are, and never the password.
TEST(ShortForm, AnUnknownKeywordIsSaidToBeNone)
{
    for (const std::string value : {"POSTGRES:u/secret@h/d", "sqlite3:@//tmp/a.db", "MS-SQL:sa/secret@h/d"}) {
        SCOPED_TRACE(value);
        try {
            ConnectSwitchToConnectionString(value);
            ADD_FAILURE() << "no error";
        } catch (const Exception& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find("\"" + value.substr(0, value.find(':') + 1) + "\" is not a known keyword"),
                      std::string::npos)
                << message;
            EXPECT_NE(message.find("POSTGRESQL, PGSQL, PG"), std::string::npos) << message;
            EXPECT_EQ(message.find("secret"), std::string::npos) << message;
        }
    }
}

struct NormalizeCase {
    const char* name;
    std::string input;
    std::string expected;
};

const NormalizeCase kNormalize[] = {
    {"provider_gains_both", "ProviderName=SQLite;Database=a.db",
     "ProviderName=SQLite;Database=a.db;UseUnicode=True;UseUnicodeMetaData=True"},
    {"false_is_copied", "ProviderName=PostgreSQL;UseUnicode=False",
     "ProviderName=PostgreSQL;UseUnicode=False;UseUnicodeMetaData=False"},
    {"empty_use_unicode_is_set_in_place", "ProviderName=MySQL;UseUnicode=;Database=d",
     "ProviderName=MySQL;UseUnicode=True;Database=d;UseUnicodeMetaData=True"},
    {"metadata_value_replaced", "ProviderName=X;UseUnicodeMetaData=False;useunicode=true",
     "ProviderName=X;UseUnicodeMetaData=true;useunicode=true"},
    {"no_provider_no_change", "Provider=SQLOLEDB;Data Source=x", "Provider=SQLOLEDB;Data Source=x"},
    {"ado_use_unicode_copied", "Provider=P;UseUnicode=True", "Provider=P;UseUnicode=True;UseUnicodeMetaData=True"},
    {"ado_quoting_kept", "Provider=P;Extended Properties=\"a;b\"", "Provider=P;Extended Properties=\"a;b\""},
};

class Normalize : public ::testing::TestWithParam<NormalizeCase> {};

TEST_P(Normalize, SetsUseUnicode) { EXPECT_EQ(NormalizeConnectionString(GetParam().input), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(Table, Normalize, ::testing::ValuesIn(kNormalize),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kdn2
