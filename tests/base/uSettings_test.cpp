// The empty settings store: nothing is kept, every read with a default yields the default.
#include "base/uCrypt.h"
#include "base/uSettings.h"

#include <gtest/gtest.h>

namespace kdn2 {
namespace {

TEST(EmptySettings, KeepsNothing)
{
    auto store = OpenSettings("Option", true);
    for (const std::string name : {"", "SqlTimeout", "x"}) {
        EXPECT_FALSE(store->ValueExists(name)) << name;
        EXPECT_FALSE(store->KeyExists(name)) << name;
    }
    store->WriteInteger("n", 5);
    EXPECT_EQ(store->ReadInteger("n", 1), 1);
    EXPECT_EQ(store->ReadInteger("n", 7), 7);
    EXPECT_EQ(store->ReadString("s", "abc"), "abc");
    EXPECT_TRUE(store->ReadBool("b", true));
    EXPECT_EQ(store->ReadDateTime("d", 42.5), 42.5);
    EXPECT_EQ(store->GetDataType("n"), TRegDataType::rdUnknown);
    EXPECT_FALSE(IsIniSettingsMode());
}

TEST(EmptySettings, ReadDateTimeWithoutDefaultIsNow)
{
    auto store = OpenSettings("Option", true);
    const TDateTime before = Now();
    const TDateTime read = store->ReadDateTime("d");
    EXPECT_GE(read, before);
    EXPECT_LT(read - before, 1.0 / 86400 * 5); // within five seconds
    EXPECT_GT(before, 45000.0);                // after 2023 in days since 1899-12-30
}

TEST(EmptySettings, NameListsAreCleared)
{
    auto store = OpenSettings("Option", true);
    TStringList names = {"a", "b"};
    store->GetKeyNames(names);
    EXPECT_TRUE(names.empty());
    names = {"a"};
    store->GetValueNames(names);
    EXPECT_TRUE(names.empty());
}

TEST(EmptySettings, CryptStringsWithoutTheMarkNeedNoCipher)
{
    auto store = OpenSettings("Option", true);
    EXPECT_EQ(store->ReadCryptString("p", ""), "");
    EXPECT_EQ(store->ReadCryptString("p", "plain"), "plain");
    EXPECT_NO_THROW(store->WriteCryptString("p", "secret"));
}

TEST(EmptySettings, ADefaultCarryingTheMarkIsDeciphered)
{
    // The empty store keeps no installation value, so only a text enciphered in this run reads back.
    auto store = OpenSettings("Option", true);
    const std::string enciphered = TCrypt::GetInstance("KdN2").Encrypt("secret");
    EXPECT_EQ(store->ReadCryptString("p", "\x05" + enciphered), "secret");
    EXPECT_THROW(store->ReadCryptString("p", "\x05"
                                             "abc"),
                 EConvertError);
}

} // namespace
} // namespace kdn2
