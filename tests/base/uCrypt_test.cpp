// The settings cipher: published block vectors, the value format of every mode, the key's inputs.
#include "base/uCrypt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/uConvert.h"
#include "base/uBIOSInfo.h"
#include "base/uLog.h"
#include "base/uMacAddress.h"
#include "base/uSettings.h"
#include "base/uTextUtils.h"
#include "support/ErrorOf.h"
#include "support/MemorySettings.h"
#include "support/ProgramRunner.h"

namespace kdn2 {
namespace {

using test::ErrorOf;

// One published vector: key, plaintext block and expected ciphertext block as hexadecimal strings
// that HexToBytes turns into bytes; the Blowfish rows use 8-byte keys and the others 32-byte keys.
struct KnownAnswer {
    TCipherAlgorithm algorithm;
    const char* key;
    const char* plain;
    const char* cipher;
};

// Published vectors: Blowfish (Eric Young's set), AES-256 (FIPS-197 C.3), Twofish-256, CAST-256 (RFC 2612) and
// Serpent-256 as Crypto++'s test data gives them.
const KnownAnswer kKnownAnswers[] = {
    {TCipherAlgorithm::Blowfish, "0000000000000000", "0000000000000000", "4EF997456198DD78"},
    {TCipherAlgorithm::Blowfish, "FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
    {TCipherAlgorithm::Rijndael, "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F",
     "00112233445566778899AABBCCDDEEFF", "8EA2B7CA516745BFEAFC49904B496089"},
    {TCipherAlgorithm::Twofish, "0000000000000000000000000000000000000000000000000000000000000000",
     "00000000000000000000000000000000", "57FF739D4DC92C1BD7FC01700CC8216F"},
    {TCipherAlgorithm::Cast256, "2342BB9EFA38542CBED0AC83940AC2988D7C47CE264908461CC1B5137AE6B604",
     "00000000000000000000000000000000", "4F6A2038286897B9C9870136553317FA"},
    {TCipherAlgorithm::Serpent, "0000000000000000000000000000000000000000000000000000000000000000",
     "92074732D84E1841A013A0034C52BF50", "81C4EB7B8AD9A8D0F2AA5D7BD626B560"},
};

// Each vector's block is enciphered and compared with the published answer, then deciphered in
// place over the same buffer, so DecryptBlock must also work when input and output are the same
// memory.
TEST(BlockCipher, RawBlocksMatchPublishedVectors)
{
    for (const KnownAnswer& c : kKnownAnswers) {
        const TBytes key = HexToBytes(c.key), plain = HexToBytes(c.plain);
        TBlockCipher cipher(c.algorithm, key.data(), key.size());
        // Sized from the plaintext: 8 bytes for Blowfish, 16 for the other ciphers.
        TBytes out(plain.size());
        cipher.EncryptBlock(plain.data(), out.data());
        EXPECT_EQ(BytesToHex(out), c.cipher) << c.key;
        cipher.DecryptBlock(out.data(), out.data());
        EXPECT_EQ(BytesToHex(out), c.plain) << c.key;
    }
}

TEST(BlockCipher, ModesKeepTheLengthAndUndoThemselves)
{
    const TBytes key = HexToBytes("000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F");
    TBlockCipher cipher(TCipherAlgorithm::Rijndael, key.data(), key.size());
    // These lengths cover empty input, short tails, one whole block, and whole blocks followed by
    // a tail; both modes must give back exactly as many bytes as they take, so neither pads.
    for (size_t length : {0, 1, 15, 16, 17, 33}) {
        TBytes plain(length);
        // i * 7 gives each position its own byte value, so moved or repeated bytes change the
        // result; at length 33 the largest is 32 * 7 = 224, still below 256.
        for (size_t i = 0; i < length; ++i) plain[i] = static_cast<uint8_t>(i * 7);
        const TBytes cbc = cipher.EncryptCBC(plain), cfb = cipher.EncryptCFB8(plain);
        EXPECT_EQ(cbc.size(), length);
        EXPECT_EQ(cfb.size(), length);
        EXPECT_EQ(cipher.DecryptCBC(cbc), plain) << length;
        EXPECT_EQ(cipher.DecryptCFB8(cfb), plain) << length;
    }
    // Whole blocks are ordinary CBC from the key-derived vector: E(E(0) xor P).
    TBytes zero(16), iv(16), expected(16);
    // The starting vector is the key's own encryption of a zero block, so no vector has to be
    // stored beside the data.
    cipher.EncryptBlock(zero.data(), iv.data());
    TBytes plain(16, 0x41);
    for (size_t i = 0; i < 16; ++i) expected[i] = plain[i] ^ iv[i];
    cipher.EncryptBlock(expected.data(), expected.data());
    // A single whole block leaves no tail, so the CBC output must equal this one hand-built block.
    EXPECT_EQ(cipher.EncryptCBC(plain), expected);
}

// Each test gets a fresh in-memory store; the crypt object is built on it for user "alice" and a
// machine string, with false for a store that is not INI-style.
class CryptValues : public ::testing::Test {
protected:
    test::MemorySettings store;
    TCrypt crypt{store, "alice", "SERIAL1:BIOS 1.0:Maker", false};
};

TEST_F(CryptValues, EveryModeRoundTripsWithoutPadding)
{
    // Empty, one character, commas like the one the value format itself uses, multibyte UTF-8, and
    // a run long enough to cross many blocks.
    const std::string values[] = {"", "a", "a,b,,c", "日本語のパスワード", std::string(1000, 'x')};
    // Modes are walked as integers from the first to the last enumerator, which needs the
    // TCryptMode values between them to be contiguous.
    for (int m = cmBlowfishCFB_NoIV; m <= cmSerpentCBC; ++m) {
        const auto mode = static_cast<TCryptMode>(m);
        for (const std::string& value : values) {
            const std::string first = crypt.Encrypt(value, mode), second = crypt.Encrypt(value, mode);
            // Two encryptions of one value must differ; the filler in front of the value is what
            // makes them differ.
            EXPECT_NE(first, second) << m;
            EXPECT_EQ(crypt.Decrypt(first), value) << m;
            EXPECT_EQ(crypt.Decrypt(second), value) << m;

            // Filler, comma, value and the five-character end marker, nothing more.
            size_t bytes = 0;
            // Bounds for the CFB forms; the CBC forms replace them below.
            size_t fillerMin = 8, fillerMax = 15;
            if (mode == cmBlowfishCFB_NoIV) {
                EXPECT_NE(first.front(), '*');
                EXPECT_EQ(first, LowerCase(first));
                // The oldest mode is lowercase hexadecimal with no prefix, two digits for each
                // byte.
                bytes = first.size() / 2;
            } else {
                char prefix[4];
                // Every other mode starts with an asterisk and its number as two uppercase hex
                // digits, e.g. mode 7 gives "*07"; the buffer holds three characters and the
                // terminator.
                std::snprintf(prefix, sizeof prefix, "*%02X", m);
                EXPECT_EQ(first.substr(0, 3), prefix);
                std::string base64 = first.substr(3);
                // Each four Base64 characters carry three bytes, less one for each '=' sign; e.g.
                // 24 characters ending in "==" give 18 - 2 = 16 bytes.
                bytes = base64.size() / 4 * 3 - static_cast<size_t>(std::count(base64.begin(), base64.end(), '='));
                if (mode >= cmBlowfishCBC) {
                    const size_t block = mode == cmBlowfishCBC ? 8 : 16;
                    bytes -= block; // the enciphered starting vector
                    // At least one whole block follows it, or the value could be read without the key.
                    EXPECT_GE(bytes, block) << m;
                    // The comma joins the two assignments. CBC filler is at least 1 and at most
                    // the larger of 7 and what is left of one block: a 16-byte block and an empty
                    // value give 16 - 0 - 6 = 10.
                    fillerMin = 1,
                    fillerMax = std::max<size_t>(7, block > value.size() + 6 ? block - value.size() - 6 : 0);
                }
            }
            // What remains after the value, its comma and the marker is filler; e.g. 20 bytes for
            // value "a" leave 20 - 1 - 1 - 5 = 13.
            const size_t filler = bytes - value.size() - 1 - 5;
            EXPECT_GE(filler, fillerMin) << m;
            EXPECT_LE(filler, fillerMax) << m;
        }
    }
    // Without a mode argument Encrypt uses mode 7.
    EXPECT_EQ(crypt.Encrypt("x").substr(0, 3), "*07");
}

TEST_F(CryptValues, DamagedOrForeignTextsAreRefused)
{
    const std::string failed = "暗号の復号化に失敗しました。";
    // A mode outside the implemented range is refused when enciphering, with its own message
    // rather than the decryption failure.
    EXPECT_EQ(ErrorOf([&] { crypt.Encrypt("x", static_cast<TCryptMode>(11)); }), "not implement (crypt mode).");
    for (int m = cmBlowfishCFB_NoIV; m <= cmSerpentCBC; ++m) {
        std::string value = crypt.Encrypt("the value", static_cast<TCryptMode>(m));
        // A changed character near the end: a hexadecimal digit, or a Base64 digit before the last group.
        const size_t at = m == cmBlowfishCFB_NoIV ? value.size() - 2 : value.size() - 5;
        // Swapping between 'a' and 'b' keeps a valid digit in both alphabets, so the text still
        // parses and the refusal must come from the deciphered content.
        value[at] = value[at] == 'a' ? 'b' : 'a';
        EXPECT_EQ(ErrorOf([&] { crypt.Decrypt(value); }), failed) << m;
    }
    EXPECT_EQ(ErrorOf([&] { crypt.Decrypt(""); }), failed);
    // Texts too short to hold anything give the ordinary decryption failure.
    EXPECT_EQ(ErrorOf([&] { crypt.Decrypt("*07AAAA"); }), failed); // shorter than the starting vector
    // Bad Base64, a non-hex digit in the oldest form and a non-hex mode prefix fail with some
    // other error, so malformed text is told apart from a wrong key.
    EXPECT_NE(ErrorOf([&] { crypt.Decrypt("*07not base64!"); }), failed);
    EXPECT_NE(ErrorOf([&] { crypt.Decrypt("0g"); }), failed);
    EXPECT_NE(ErrorOf([&] { crypt.Decrypt("*ZZabcd"); }), failed);
    // A mode number above the last counts as the last.
    const std::string serpent = crypt.Encrypt("s", cmSerpentCBC);
    // The body is left as it was and only the prefix is raised, so it must still read with Serpent
    // CBC.
    EXPECT_EQ(crypt.Decrypt("*FF" + serpent.substr(3)), "s");
}

TEST_F(CryptValues, TheKeyDependsOnStoreUserAndMachine)
{
    const std::string value = crypt.Encrypt("secret");
    // Enciphering leaves exactly one binary value of KeySize bytes in the store; a second TCrypt
    // on the same store uses it and reads the value back.
    ASSERT_EQ(store.binaries.count("InstallKey"), 1u);
    EXPECT_EQ(store.binaries["InstallKey"].size(), TCrypt::KeySize);

    TCrypt same(store, "alice", "SERIAL1:BIOS 1.0:Maker", false);
    EXPECT_EQ(same.Decrypt(value), "secret");
    const std::string failed = "暗号の復号化に失敗しました。";
    TCrypt otherUser(store, "bob", "SERIAL1:BIOS 1.0:Maker", false);
    EXPECT_EQ(ErrorOf([&] { otherUser.Decrypt(value); }), failed);
    TCrypt otherMachine(store, "alice", "00-11-22-33-44-55", false);
    EXPECT_EQ(ErrorOf([&] { otherMachine.Decrypt(value); }), failed);
    // An INI-style store leaves user and machine out of the key.
    TCrypt iniA(store, "alice", "one", true), iniB(store, "bob", "two", true);
    EXPECT_EQ(iniB.Decrypt(iniA.Encrypt("shared")), "shared");
    test::MemorySettings otherStore;
    // A fresh store holds no key of its own yet, so with the same user and machine the value still
    // fails to decipher.
    TCrypt otherInstall(otherStore, "alice", "SERIAL1:BIOS 1.0:Maker", false);
    EXPECT_EQ(ErrorOf([&] { otherInstall.Decrypt(value); }), failed);
}

TEST_F(CryptValues, OlderBlowfishValuesStillDecipher)
{
    namespace fs = std::filesystem;
    const kdn2::test::TempDir scratch;
    const fs::path logFile = scratch.file("crypt.log");
    // The fallback to the older form is observed only through its log line, so logging must run
    // during the attempts.
    Logger().Start(logFile.string());
    // The older form started from the encryption of a block of 255s. A value whose current-form reading is still
    // valid UTF-8 is left to the marker check, so try values until one needs the older form.
    bool tried = false;
    // At most 64 values are tried; the loop ends at the first whose older-form bytes do not read
    // as valid UTF-8 under the current vector.
    for (int attempt = 0; attempt < 64 && !tried; ++attempt) {
        const std::string value = "old value " + std::to_string(attempt);
        // Init with a null vector sets up the current form; deciphering the hex gives back the
        // plain bytes, filler and marker included.
        TBlockCipher& blowfish = crypt.Init(cmBlowfishCFB_NoIV, nullptr);
        const TBytes plain = blowfish.DecryptCFB8(HexToBytes(crypt.Encrypt(value, cmBlowfishCFB_NoIV)));
        TBytes ffBlock(8, 0xFF), oldIV(8);
        blowfish.EncryptBlock(ffBlock.data(), oldIV.data());
        // Re-enciphers those bytes as the older form did, starting from the encryption of the
        // block of 0xFF bytes.
        const TBytes older = crypt.Init(cmBlowfishCFB_NoIV, &oldIV).EncryptCFB8(plain);
        const TBytes currentReading = crypt.Init(cmBlowfishCFB_NoIV, nullptr).DecryptCFB8(older);
        const std::string text(currentReading.begin(), currentReading.end());
        // A valid UTF-8 reading leaves the choice to the marker check, so that value could not
        // show the older path.
        if (IsValidUtf8(text)) continue;
        EXPECT_EQ(crypt.Decrypt(LowerCase(BytesToHex(older))), value);
        tried = true;
    }
    Logger().Terminate();
    std::ifstream in(logFile);
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Checked only after Terminate, so the logger is stopped even when no attempt qualified.
    ASSERT_TRUE(tried);
    EXPECT_NE(log.find("use old blowfish module."), std::string::npos);
}

TEST(CryptStore, WrittenValuesCarryTheMarkAndReadBack)
{
    test::MemorySettings store;
    store.WriteCryptString("Password", "p@ss;word");
    const std::string stored = store.ReadString("Password");
    ASSERT_GE(stored.size(), 4u);
    // The stored text begins with byte 0x05 and then the default mode prefix "*07".
    EXPECT_EQ(stored.substr(0, 4), "\x05*07");
    EXPECT_EQ(store.ReadCryptString("Password", ""), "p@ss;word");
}

TEST(MachineIdentity, AdaptersAndBiosFromTheirFolders)
{
    namespace fs = std::filesystem;
    const kdn2::test::TempDir scratch;
    const fs::path root = scratch.path();
    // Each device is a folder holding one-line files such as address, type or addr_assign_type.
    const auto put = [&](const std::string& dev, const std::string& file, const std::string& text) {
        fs::create_directories(root / dev);
        std::ofstream(root / dev / file) << text << "\n";
    };
    put("lo", "address", "00:00:00:00:00:00");
    put("lo", "type", "772");
    put("eth0", "address", "52:54:00:ab:cd:ef");
    put("eth0", "type", "1");
    put("eth1", "address", "02:11:22:33:44:55");
    put("eth1", "addr_assign_type", "3");
    put("dummy", "address", "00:00:00:00:00:00");
    put("wlan0", "address", "a0:b1:c2:d3:e4:f5");
    TStringList list;
    GetMacAddressList(list, root.string());
    // Sorted so the check does not depend on the order the folders are listed in.
    std::sort(list.begin(), list.end());
    // lo and dummy carry all-zero addresses and eth1 is dropped for its addr_assign_type of 3; the
    // rest come out uppercase with hyphens.
    EXPECT_EQ(list, (TStringList{"52-54-00-AB-CD-EF", "A0-B1-C2-D3-E4-F5"}));

    put("dmi", "bios_vendor", "  Maker Inc. ");
    put("dmi", "bios_version", "1.2.3");
    const TBIOSInfo bios((root / "dmi").string());
    // Spaces around bios_vendor are trimmed; bios_version becomes Name.
    EXPECT_EQ(bios.Manufacturer, "Maker Inc.");
    EXPECT_EQ(bios.Name, "1.2.3");
    EXPECT_EQ(bios.SerialNumber, ""); // unreadable or missing: the adapters decide
}

} // namespace
} // namespace kdn2
