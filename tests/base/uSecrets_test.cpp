// The mask of the run's secrets: every occurrence hidden wherever it stands, overlapping secrets as one run, a short
// secret only where it stands as a word of its own; and every writer of a message passes it.
#include "base/uSecrets.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/uLog.h"

namespace kdn2 {
namespace {

TEST(Secrets, EveryOccurrenceIsMaskedWhereverItStands)
{
    struct TCase {
        std::vector<std::string> Secrets;
        std::string Text;
        std::string Masked;
    };
    const std::vector<TCase> cases = {
        {{"Mk7pw"}, "database \"w,Password=Mk7pw\" does not exist", "database \"w,Password=****\" does not exist"},
        {{"Mk7pw"}, "Unknown database 'w Pwd=Mk7pw'", "Unknown database 'w Pwd=****'"},
        {{"Mk7pw"}, "Mk7pwMk7pw and Mk7pw", "**** and ****"},
        {{"Mk7pw"}, "Mk7p w", "Mk7p w"},
        // Secrets that overlap or touch hide as one run, not a piece of either left between two masks.
        {{"abcdef", "defghi"}, "xabcdefghiy", "x****y"},
        {{"Tiger7;Secret=99x", "Tiger7"}, "Password=Tiger7;Secret=99x", "Password=****"},
        // Blanks at the ends of a secret as read are read past.
        {{" Mk7pw "}, "user Mk7pw.", "user ****."},
        // A short one: only as a word of its own, never inside another word.
        {{"pw"}, "database \"w,Password=pw\" does not exist", "database \"w,Password=****\" does not exist"},
        {{"pw"}, "the pwd key", "the pwd key"},
        {{"a"}, "a password", "**** password"},
        {{"-!"}, "x-!y", "x****y"},
        // A value cut short in a message may end with the start of a secret.
        {{"Mk7Hidden"}, "x=Mk7Hi... (cut)", "x=****... (cut)"},
        {{"Mk7Hidden"}, "x=Mk7Hidden... (cut)", "x=****... (cut)"},
        {{}, "nothing kept", "nothing kept"},
        {{""}, "nothing kept", "nothing kept"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        TSecretSet set;
        for (const std::string& s : c.Secrets) set.Add(s);
        EXPECT_EQ(set.Masked(c.Text), c.Masked);
    }
}

// What the run writes as a message (a log line) passes the run's secrets.
TEST(Secrets, TheLogMasksTheRunsSecrets)
{
    RunSecrets().Add("Zq9Logged");
    TLogger logger;
    logger.AddLine("a line with Zq9Logged in it");
    RunSecrets().Clear();
    TStringList lines;
    logger.FlushBuffer(lines);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "a line with **** in it");
}

} // namespace
} // namespace kdn2
