// The secrets found in the arguments before any message is written: every secret key of the program's own table in
// every way a hand writes it, the slips that put a password where no key reads it, and nothing of a key the table
// says is no secret.
#include "app/uArgumentSecrets.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/uTextUtils.h"
#include "dbaccess/uConnectionKeys.h"

namespace kdn2 {
namespace {

constexpr std::string_view kMarker = "Mk7Hidden";

// Whether the secrets found hide every occurrence of piece: one of them holds it whole.
bool Hidden(const std::vector<std::string>& secrets, std::string_view piece)
{
    return std::ranges::any_of(secrets, [&](const std::string& s) { return s == piece; });
}

bool Named(const std::vector<std::string>& secrets, std::string_view piece)
{
    return std::ranges::any_of(secrets, [&](const std::string& s) { return s.find(piece) != std::string::npos; });
}

// Each key of the program's table, in each way a hand writes a key: a secret's value is found, any other's is not
// ("SavePassword=" is a flag, "SSLKey=" a file's name).
TEST(ArgumentSecrets, EveryKeyOfTheTableIsReadAsItsRowSays)
{
    const std::vector<std::string> forms = {
        "/Connect=Driver=x;{key}={v};Server=h",
        "/Connect=Driver=x;{key} = {v}",
        "/Connect=Driver=x;{key}={{v}}tail;A=b",
        "/Connect=Driver=x;\"{key}={v}\";A=b",
        "/Connect=Driver=x;Database=w,{key}={v}",
        "/Connect=Driver=x;Database=w {key}={v};A=b",
        "/Connect=Driver=x;pqopt={{{key}={v}}}",
        "/Conect=Driver=x;{key}={v}",
        "{key}={v}",
        "/Connect=Driver=x;{key}:{v};A=b",
    };
    int secrets = 0;
    for (const TConnectionKey& row : kConnectionKeys) {
        const bool secret = row.Kind == TConnectionKeyKind::Secret;
        secrets += secret;
        for (const std::string& form : forms) {
            for (const std::string& key : {std::string(row.Name), LowerCase(row.Name)}) {
                std::string argument = ReplaceTextAll(form, "{key}", key);
                argument = ReplaceTextAll(argument, "{v}", kMarker);
                argument = ReplaceTextAll(argument, "{{", "{");
                argument = ReplaceTextAll(argument, "}}", "}");
                SCOPED_TRACE(argument);
                const std::vector<std::string> found = ArgumentSecrets({"/RUNSQL", argument, "/FileName=a.sql"});
                if (secret) {
                    EXPECT_TRUE(Hidden(found, kMarker));
                } else {
                    EXPECT_FALSE(Named(found, kMarker));
                }
            }
        }
    }
    EXPECT_GE(secrets, 2);
}

// The slips that leave a password where no key reads it, each with the pieces a message could repeat.
TEST(ArgumentSecrets, ASlipLeavesNoPieceOfThePasswordUnfound)
{
    struct TCase {
        std::vector<std::string> Arguments;
        std::vector<std::string> Pieces;
    };
    const std::vector<TCase> cases = {
        {{"/Connect:PG:u1/Mk7pw@h/w"}, {"Mk7pw"}},
        {{"/Connect PG:u1/Mk7pw@h/w"}, {"Mk7pw"}},
        {{"/Conn:PG:u1/Mk7p@w@h/w"}, {"Mk7p@w"}},
        {{"/Connect=PG:u1/Mk7pw"}, {"Mk7pw"}},
        {{"/Conect=Driver=x;Pasword=Mk7pw"}, {"Mk7pw"}},
        {{"/Connect=Driver=x;PDW=Mk7pw;Server=h"}, {"Mk7pw"}},
        {{"/Connect=Driver=x;Psw=Mk7pw;Server=h"}, {"Mk7pw"}},
        {{"/Connect=Driver=x;KeyPhrase=Mk7pw;Server=h"}, {"Mk7pw"}},
        {{"/Connect=Driver=x;KeyPassphrase=Mk7pw;Server=h"}, {"Mk7pw"}},
        {{"/Connect=", "PG:u1/Mk7pw@h/w"}, {"Mk7pw"}},
        {{"/Connect=PG:u1/Mk7pa", "ss9@h/w"}, {"Mk7pa", "ss9"}},
        {{"/Connect=PG:u1/", "Mk7pw@h/w"}, {"Mk7pw"}},
        {{"/Connect=Driver=x;Password=", "Mk7pw;Server=h"}, {"Mk7pw"}},
        {{"/Connect=Driver=x;Pwd=Mk7pa", "ss9;Server=h"}, {"Mk7pa", "ss9"}},
        {{"Pasword=Mk7pw"}, {"Mk7pw"}},
        {{"/Connect=Driver=x;Database=w,Password=Mk7pw"}, {"Mk7pw"}},
        {{"/Connect=Driver=x;Database=w Pwd=Mk7pw"}, {"Mk7pw"}},
        {{"/Connect=Driver=x;ForceEncoding=x Password=Mk7pw"}, {"Mk7pw"}},
        {{"/Connect=Driver=x;Password={Mk7pw}tail9;Server=h"}, {"Mk7pw", "tail9"}},
        {{"/Connect=Driver=x;Password={Mk7}}pw};Server=h"}, {"Mk7}pw", "Mk7}}pw"}},
        {{"/Connect=Driver=x;pqopt={password=Mk7pw}"}, {"Mk7pw"}},
        {{"/Connect=Driver=x;Password=Tiger7;Secret=Mk7pw"}, {"Tiger7", "Mk7pw", "Tiger7;Secret=Mk7pw"}},
        {{"/Connect=Driver=x;Password=Mk7a;Mk7b;Server=h"}, {"Mk7a", "Mk7b"}},
        {{"/Connect=MARIADB:u1:Mk7pw@h/w"}, {"Mk7pw"}},
        {{"/Connect=postgresql://u1:Mk7pw@127.0.0.1:5432/d?sslmode=require"}, {"Mk7pw"}},
        {{"/Password=Mk7pw"}, {"Mk7pw"}},
        {{"/Pasword:Mk7pw"}, {"Mk7pw"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Arguments.front());
        std::vector<std::string> arguments = {"/RUNSQL"};
        arguments.insert(arguments.end(), c.Arguments.begin(), c.Arguments.end());
        const std::vector<std::string> found = ArgumentSecrets(arguments);
        for (const std::string& piece : c.Pieces) EXPECT_TRUE(Hidden(found, piece)) << piece;
    }
}

// What holds no secret keeps nothing: a message about it stays whole.
TEST(ArgumentSecrets, ArgumentsWithoutASecretKeepNothing)
{
    const std::vector<std::vector<std::string>> cases = {
        {"/RUNSQL", "/Connect=SQLITE:@/a.db", "/FileName=passwords.sql", "/SortPrimaryKey", "/Timeout=5"},
        {"/RUNSQL", "/Connect=Driver=x;SavePassword=True;SSLKey=/k.pem;Server=h:1433", "/OutputFolder=out"},
        {"/ERDDL", "/ERD=a.er", "/RDBMSType=POSTGRESQL", "/SqlSeparator=;"},
        {"/RUNSQL", "/Connect=PG:u1@h/w", "/TableName=pw"},
    };
    for (const std::vector<std::string>& arguments : cases) {
        SCOPED_TRACE(arguments[1]);
        EXPECT_EQ(ArgumentSecrets(arguments), std::vector<std::string>());
    }
}

// An argument the program cannot read is named by its place and the letters of its switch name, nothing else.
TEST(ArgumentSecrets, AnUnreadEntryIsNamedByItsPlaceAndItsSwitchName)
{
    const std::pair<std::string, std::string> cases[] = {
        {"/Connect:PG:u1/Mk7pw@h/w", "/Connect:... (argument 2)"},
        {"/Connect PG:u1/Mk7pw@h/w", "/Connect ... (argument 2)"},
        {"/Conect=Driver=x;Pasword=Mk7pw", "/Conect=... (argument 2)"},
        {"/Conn3ct", "/Conn3ct (argument 2)"},
        {"/Mk7pw-x", "/Mk7pw... (argument 2)"},
        {"Mk7pw@h/w", "argument 2, which is no switch"},
        {"/=Mk7pw", "argument 2, which is no switch"},
    };
    for (const auto& [entry, says] : cases) {
        SCOPED_TRACE(entry);
        const std::string name = UnreadEntryName(entry, "argument 2");
        EXPECT_TRUE(name.starts_with(says)) << name;
        if (!SwitchNameOf(entry).starts_with("/Mk7")) EXPECT_EQ(name.find("Mk7"), std::string::npos) << name;
    }
}

} // namespace
} // namespace kdn2
