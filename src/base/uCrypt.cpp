// The settings cipher: raw block ciphers from Crypto++, the block modes and value format written here.
#include "base/uCrypt.h"

#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <crypto++/blowfish.h>
#include <crypto++/cast.h>
#include <crypto++/rijndael.h>
#include <crypto++/serpent.h>
#include <crypto++/twofish.h>

#include "base/uBIOSInfo.h"
#include "base/uConvert.h"
#include "base/uLog.h"
#include "base/uMacAddress.h"
#include "base/uSettings.h"
#include "base/uTextUtils.h"
#include "platform/uPlatform.h"

namespace kdn2 {

namespace {

const char* const kDecryptFailed = "暗号の復号化に失敗しました。";
// Ends every plain text, so a wrong key or a damaged value is told from a good one.
const std::string kEndMarker = "\x1F"
                               "KdN\x1F";
// Mixed into the installation value. Kept as the default of a setting beside "InstallKey" so that the value can be
// changed where it is stored; changing it makes every stored value unreadable.
const char* const kKeyConstantsHex = "5A17C3E9046BD28F31A6740DE85C9B12"
                                     "C07F2E93B55618DA4B0FA1377E69C524"
                                     "8D03F6B91A4E72C5E02B9D6843F17AB0"
                                     "6C93D51E28B7044F";
// Position of installation byte i in the key: a multiplier prime to 56 makes a fixed permutation.
constexpr size_t kOrderStep = 23;
constexpr size_t kOrderShift = 5;

// Fills buffer from getrandom, which may return fewer bytes than asked, so it loops until length
// bytes are in. A call interrupted by a signal (EINTR) is retried, and any other failure raises.
void FillRandom(uint8_t* buffer, size_t length)
{
    size_t done = 0;
    while (done < length) {
        const ssize_t got = getrandom(buffer + done, length - done, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw Exception(std::string("No random bytes: ") + std::strerror(errno));
        }
        done += static_cast<size_t>(got);
    }
}

// Returns the value of one hexadecimal digit in either case, or -1 so that callers can reject the
// text.
int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Converts text to bytes, two digits per byte, raising on an odd length or any non-digit. Unlike a
// lenient parser it never stops early, so "0G" raises instead of giving a short result. Empty text
// gives no bytes.
TBytes StrictHexToBytes(std::string_view text)
{
    if (text.size() % 2 != 0) throw EConvertError("'" + std::string(text) + "' is not valid hexadecimal text.");
    TBytes out(text.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) {
        const int hi = HexValue(text[2 * i]), lo = HexValue(text[2 * i + 1]);
        if (hi < 0 || lo < 0) throw EConvertError("'" + std::string(text) + "' is not valid hexadecimal text.");
        out[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    return out;
}

// Strict Base64 decoding. Each group of four characters builds a 24-bit value, six bits per
// character, and yields its top one, two or three bytes. For example, "TWE=" has one '=' (pad 1),
// so it gives two bytes.
TBytes DecodeBase64(std::string_view text)
{
    const auto fail = [&] { return EConvertError("'" + std::string(text) + "' is not valid Base64 text."); };
    if (text.size() % 4 != 0) throw fail();
    TBytes out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        uint32_t v = 0;
        int pad = 0;
        for (size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            uint32_t d = 0;
            if (c == '=') {
                // Padding only at the very end, and at most two.
                if (i + 4 != text.size() || k < 2) throw fail();
                ++pad;
            } else {
                if (pad > 0) throw fail();
                const char* p = std::strchr(kBase64Digits, c);
                // strchr also finds the string's terminator, so a NUL character has to be rejected
                // separately.
                if (c == '\0' || p == nullptr) throw fail();
                d = static_cast<uint32_t>(p - kBase64Digits);
            }
            v = (v << 6) | d;
        }
        out.push_back(static_cast<uint8_t>(v >> 16));
        if (pad < 2) out.push_back(static_cast<uint8_t>(v >> 8));
        if (pad < 1) out.push_back(static_cast<uint8_t>(v));
    }
    return out;
}

bool BytesAreValidUtf8(const TBytes& bytes)
{
    return kdn2::IsValidUtf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Maps every crypt mode to the cipher it uses. A value outside the listed modes falls out of the
// switch and raises.
TCipherAlgorithm AlgorithmOf(TCryptMode mode)
{
    switch (mode) {
    case cmBlowfishCFB_NoIV:
    case cmBlowfishCBC_NoIV:
    case cmBlowfishCBC: return TCipherAlgorithm::Blowfish;
    case cmRijndaelCBC_NoIV:
    case cmRijndaelCBC: return TCipherAlgorithm::Rijndael;
    case cmTwofishCBC_NoIV:
    case cmTwofishCBC: return TCipherAlgorithm::Twofish;
    case cmCast256CBC_NoIV:
    case cmCast256CBC: return TCipherAlgorithm::Cast256;
    case cmSerpentCBC_NoIV:
    case cmSerpentCBC: return TCipherAlgorithm::Serpent;
    }
    throw Exception("not implement (crypt mode).");
}

// Builds the encryption and decryption directions of one Crypto++ cipher from the same key.
template <class Cipher>
std::pair<std::unique_ptr<CryptoPP::BlockTransformation>, std::unique_ptr<CryptoPP::BlockTransformation>> MakePair(
    const uint8_t* key, size_t length)
{
    return {std::make_unique<typename Cipher::Encryption>(key, length),
            std::make_unique<typename Cipher::Decryption>(key, length)};
}

} // namespace

// The two keyed directions of one cipher. CBC decryption and CFB8 in both directions use only
// Encryption, for the keystream.
struct TBlockCipher::TImpl {
    std::unique_ptr<CryptoPP::BlockTransformation> Encryption;
    std::unique_ptr<CryptoPP::BlockTransformation> Decryption;
};

// SetIV runs last because it enciphers the starting vector, so the cipher must already be keyed.
TBlockCipher::TBlockCipher(TCipherAlgorithm algorithm, const uint8_t* key, size_t keyLength)
    : m_pImpl(std::make_unique<TImpl>())
{
    auto pair = [&] {
        switch (algorithm) {
        case TCipherAlgorithm::Blowfish: return MakePair<CryptoPP::Blowfish>(key, keyLength);
        case TCipherAlgorithm::Rijndael: return MakePair<CryptoPP::Rijndael>(key, keyLength);
        case TCipherAlgorithm::Twofish: return MakePair<CryptoPP::Twofish>(key, keyLength);
        case TCipherAlgorithm::Cast256: return MakePair<CryptoPP::CAST256>(key, keyLength);
        case TCipherAlgorithm::Serpent: return MakePair<CryptoPP::Serpent>(key, keyLength);
        }
        throw Exception("not implement (crypt mode).");
    }();
    m_pImpl->Encryption = std::move(pair.first);
    m_pImpl->Decryption = std::move(pair.second);
    SetIV(nullptr);
}

TBlockCipher::~TBlockCipher() = default;

size_t TBlockCipher::BlockSize() const { return m_pImpl->Encryption->BlockSize(); }

void TBlockCipher::EncryptBlock(const uint8_t* in, uint8_t* out) const { m_pImpl->Encryption->ProcessBlock(in, out); }

void TBlockCipher::DecryptBlock(const uint8_t* in, uint8_t* out) const { m_pImpl->Decryption->ProcessBlock(in, out); }

// With a vector given, it is copied and cut or zero-padded to the block size. Without one, the
// vector is a block filled with fill, enciphered under this key, so it depends on the key but
// stays the same from call to call.
void TBlockCipher::SetIV(const TBytes* iv, uint8_t fill)
{
    if (iv != nullptr) {
        m_IV = *iv;
        m_IV.resize(BlockSize(), 0);
        return;
    }
    m_IV.assign(BlockSize(), fill);
    EncryptBlock(m_IV.data(), m_IV.data());
}

// CBC without padding, so the output is as long as the input. A trailing partial block is XORed
// with the encryption of the last chain block. For example, with 21 bytes and a 16-byte block,
// bytes 16 to 20 are XORed with E(first cipher block).
TBytes TBlockCipher::EncryptCBC(const TBytes& plain) const
{
    const size_t bs = BlockSize();
    TBytes out(plain.size());
    TBytes chain = m_IV;
    size_t i = 0;
    for (; i + bs <= plain.size(); i += bs) {
        for (size_t k = 0; k < bs; ++k) chain[k] ^= plain[i + k];
        EncryptBlock(chain.data(), chain.data());
        std::copy(chain.begin(), chain.end(), out.begin() + static_cast<std::ptrdiff_t>(i));
    }
    if (i < plain.size()) {
        EncryptBlock(chain.data(), chain.data());
        for (size_t k = 0; i + k < plain.size(); ++k) out[i + k] = plain[i + k] ^ chain[k];
    }
    return out;
}

// Mirrors EncryptCBC. The chain holds the previous cipher block, and a partial tail is undone with
// the same EncryptBlock of that chain, not with DecryptBlock.
TBytes TBlockCipher::DecryptCBC(const TBytes& cipher) const
{
    const size_t bs = BlockSize();
    TBytes out(cipher.size());
    TBytes chain = m_IV;
    TBytes block(bs);
    size_t i = 0;
    for (; i + bs <= cipher.size(); i += bs) {
        DecryptBlock(cipher.data() + i, block.data());
        for (size_t k = 0; k < bs; ++k) out[i + k] = block[k] ^ chain[k];
        std::copy(cipher.begin() + static_cast<std::ptrdiff_t>(i), cipher.begin() + static_cast<std::ptrdiff_t>(i + bs),
                  chain.begin());
    }
    if (i < cipher.size()) {
        EncryptBlock(chain.data(), chain.data());
        for (size_t k = 0; i + k < cipher.size(); ++k) out[i + k] = cipher[i + k] ^ chain[k];
    }
    return out;
}

// CFB with 8-bit feedback. Each byte is XORed with the first byte of E(shift). The register then
// moves left one byte and takes the cipher byte, so every output byte depends on all earlier ones.
TBytes TBlockCipher::EncryptCFB8(const TBytes& plain) const
{
    TBytes out(plain.size());
    TBytes shift = m_IV;
    TBytes stream(shift.size());
    for (size_t i = 0; i < plain.size(); ++i) {
        EncryptBlock(shift.data(), stream.data());
        out[i] = plain[i] ^ stream[0];
        std::rotate(shift.begin(), shift.begin() + 1, shift.end());
        shift.back() = out[i];
    }
    return out;
}

// Decryption also calls EncryptBlock. The register is fed the incoming cipher byte, which keeps it
// in step with the encrypting side.
TBytes TBlockCipher::DecryptCFB8(const TBytes& cipher) const
{
    TBytes out(cipher.size());
    TBytes shift = m_IV;
    TBytes stream(shift.size());
    for (size_t i = 0; i < cipher.size(); ++i) {
        EncryptBlock(shift.data(), stream.data());
        out[i] = cipher[i] ^ stream[0];
        std::rotate(shift.begin(), shift.begin() + 1, shift.end());
        shift.back() = cipher[i];
    }
    return out;
}

// The installation value is taken from the store only when exactly KeySize bytes can be read.
// Otherwise fresh random bytes are written back, and that makes every value stored before
// unreadable.
TCrypt::TCrypt(TSettings& store, const std::string& sUserName, const std::string& sMachineIdentity, bool bIniStore)
{
    std::array<uint8_t, KeySize> install{};
    if (store.ValueExists("InstallKey") &&
        store.ReadBinaryData("InstallKey", install.data(), static_cast<int32_t>(KeySize)) ==
            static_cast<int32_t>(KeySize)) {
        // The stored installation value.
    } else {
        FillRandom(install.data(), install.size());
        store.WriteBinaryData("InstallKey", install.data(), static_cast<int32_t>(install.size()));
    }
    // KeyConstants is cut or zero-padded to KeySize. A malformed setting raises from
    // StrictHexToBytes here, in the constructor.
    TBytes constants = StrictHexToBytes(store.ReadString("KeyConstants", kKeyConstantsHex));
    constants.resize(KeySize, 0);
    // Key byte i takes installation byte (i*23+5) mod KeySize. With a KeySize of 56, byte 0 takes
    // byte 5 and byte 1 takes byte 28.
    for (size_t i = 0; i < KeySize; ++i)
        m_CryptKey[i] = install[(i * kOrderStep + kOrderShift) % KeySize] ^ constants[i];
    // Outside INI mode, the user name and machine identity are XORed into the leading key bytes. A
    // value written by another user or on another machine then fails to decipher.
    if (!bIniStore) {
        for (const std::string* text : {&sUserName, &sMachineIdentity})
            for (size_t i = 0; i < text->size() && i < KeySize; ++i) m_CryptKey[i] ^= static_cast<uint8_t>((*text)[i]);
    }
    const uint8_t* key = m_CryptKey.data();
    // The old Blowfish differs only in its starting vector, built from 0xFF bytes. Decrypt falls
    // back to it in CFB8.
    m_Blowfish_old = std::make_unique<TBlockCipher>(TCipherAlgorithm::Blowfish, key, KeySize);
    m_Blowfish_old->SetIV(nullptr, 0xFF);
    m_Blowfish = std::make_unique<TBlockCipher>(TCipherAlgorithm::Blowfish, key, KeySize);
    // The other four ciphers are keyed with the first 32 key bytes only.
    m_Rijndael = std::make_unique<TBlockCipher>(TCipherAlgorithm::Rijndael, key, 32);
    m_Twofish = std::make_unique<TBlockCipher>(TCipherAlgorithm::Twofish, key, 32);
    m_Cast256 = std::make_unique<TBlockCipher>(TCipherAlgorithm::Cast256, key, 32);
    m_Serpent = std::make_unique<TBlockCipher>(TCipherAlgorithm::Serpent, key, 32);
}

TCrypt::~TCrypt()
{
    // The key lived only in this object; leave no copy in freed memory.
    std::fill(m_CryptKey.begin(), m_CryptKey.end(), uint8_t{0});
}

// The static is built once, on the first call; sAppName on any later call is ignored. The settings
// store opened here is used only while the instance is built.
TCrypt& TCrypt::GetInstance(const std::string& sAppName)
{
    static std::unique_ptr<TCrypt> instance = [&] {
        auto store = OpenSettings("Software\\tardenvik\\" + sAppName, true);
        const std::string identity = MachineIdentityText(store->ReadString("UsingMacAddress", ""));
        return std::make_unique<TCrypt>(*store, CurrentUserName(), identity, IsIniSettingsMode());
    }();
    return *instance;
}

// All modes of one algorithm share a single cipher object, and each call resets its vector. A
// later Init therefore overrides the vector an earlier caller set.
TBlockCipher& TCrypt::Init(TCryptMode CryptMode, const TBytes* byIV)
{
    TBlockCipher* cipher = nullptr;
    switch (AlgorithmOf(CryptMode)) {
    case TCipherAlgorithm::Blowfish: cipher = m_Blowfish.get(); break;
    case TCipherAlgorithm::Rijndael: cipher = m_Rijndael.get(); break;
    case TCipherAlgorithm::Twofish: cipher = m_Twofish.get(); break;
    case TCipherAlgorithm::Cast256: cipher = m_Cast256.get(); break;
    case TCipherAlgorithm::Serpent: cipher = m_Serpent.get(); break;
    }
    cipher->SetIV(byIV);
    return *cipher;
}

std::string TCrypt::Encrypt(const std::string& sSource) { return Encrypt(sSource, m_CryptMode); }

// The plain text is filler, a comma, sSource, then kEndMarker. The filler alphabet holds no comma,
// so Decrypt's first comma is the separator. A mode at or above cmBlowfishCBC writes an enciphered
// random vector first.
std::string TCrypt::Encrypt(const std::string& sSource, TCryptMode CryptMode)
{
    if (CryptMode > cmSerpentCBC) throw Exception("not implement (crypt mode).");
    const bool withIV = CryptMode >= cmBlowfishCBC;
    static const char kFiller[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!#$%&()*+-./:;<=>?@[]^_{|}~";
    uint8_t random[16];
    FillRandom(random, sizeof random);
    size_t fillerLength = withIV ? 1 + random[0] % 7 : 8 + random[0] % 8;
    if (withIV) {
        // A plain text shorter than one block would be enciphered with the enciphered starting vector itself,
        // which the value carries in the clear: anyone could read it without the key. Fill up to one block.
        const size_t block = Init(CryptMode, nullptr).BlockSize(), fixed = 1 + sSource.size() + kEndMarker.size();
        if (fixed + fillerLength < block) fillerLength = block - fixed;
    }
    std::string plain;
    // At most 15 filler characters: 8 to 15 without a vector, up to one 16-byte block less 6 with one.
    for (size_t i = 0; i < fillerLength; ++i) plain += kFiller[random[1 + i] % (sizeof kFiller - 1)];
    plain += ',';
    plain += sSource;
    plain += kEndMarker;
    const TBytes plainBytes(plain.begin(), plain.end());

    // The CFB8 mode writes bare lowercase hexadecimal with no "*" prefix, and Decrypt recognises
    // it by that absence.
    if (CryptMode == cmBlowfishCFB_NoIV) return LowerCase(BytesToHex(Init(CryptMode, nullptr).EncryptCFB8(plainBytes)));

    TBytes out;
    if (withIV) {
        // The probe call only learns the block size; the second Init installs the random vector on
        // the same object.
        TBlockCipher& probe = Init(CryptMode, nullptr);
        TBytes iv(probe.BlockSize());
        FillRandom(iv.data(), iv.size());
        TBlockCipher& cipher = Init(CryptMode, &iv);
        out.resize(iv.size());
        // The vector is stored as one block enciphered under the key, and Decrypt recovers it with
        // DecryptBlock before deciphering the body.
        cipher.EncryptBlock(iv.data(), out.data());
        const TBytes body = cipher.EncryptCBC(plainBytes);
        out.insert(out.end(), body.begin(), body.end());
    } else {
        out = Init(CryptMode, nullptr).EncryptCBC(plainBytes);
    }
    static const char digits[] = "0123456789ABCDEF";
    std::string result = "*";
    // The mode becomes two uppercase hex digits after "*", so a mode of value 3 gives "*03",
    // followed by the Base64 bytes.
    result += digits[CryptMode >> 4];
    result += digits[CryptMode & 15];
    return result + EncodeBase64(out);
}

// A leading "*" selects the mode from the next two hex digits, clamped to cmSerpentCBC. A lone "*"
// gives mode 0. Without the prefix, the whole text is CFB8 hexadecimal.
std::string TCrypt::Decrypt(const std::string& sCrypt)
{
    int mode = cmBlowfishCFB_NoIV;
    std::string_view data = sCrypt;
    if (!sCrypt.empty() && sCrypt.front() == '*') {
        const TBytes modeByte = StrictHexToBytes(std::string_view(sCrypt).substr(1, 2));
        mode = std::min<int>(modeByte.empty() ? 0 : modeByte[0], cmSerpentCBC);
        data = std::string_view(sCrypt).substr(std::min<size_t>(3, sCrypt.size()));
    }
    const auto cryptMode = static_cast<TCryptMode>(mode);
    TBytes cipherBytes = mode == cmBlowfishCFB_NoIV ? StrictHexToBytes(data) : DecodeBase64(data);
    TBytes plain;
    if (mode == cmBlowfishCFB_NoIV) {
        plain = Init(cryptMode, nullptr).DecryptCFB8(cipherBytes);
    } else if (mode < cmBlowfishCBC) {
        plain = Init(cryptMode, nullptr).DecryptCBC(cipherBytes);
    } else {
        TBlockCipher& probe = Init(cryptMode, nullptr);
        const size_t bs = probe.BlockSize();
        // Fewer bytes than one block cannot hold the enciphered vector.
        if (cipherBytes.size() < bs) throw Exception(kDecryptFailed);
        TBytes iv(bs);
        probe.DecryptBlock(cipherBytes.data(), iv.data());
        TBlockCipher& cipher = Init(cryptMode, &iv);
        plain = cipher.DecryptCBC(TBytes(cipherBytes.begin() + static_cast<std::ptrdiff_t>(bs), cipherBytes.end()));
    }
    // Plain text that is not UTF-8 under a Blowfish mode is retried with the old Blowfish in CFB8,
    // over the same decoded bytes.
    if (!BytesAreValidUtf8(plain) && AlgorithmOf(cryptMode) == TCipherAlgorithm::Blowfish) {
        Logger().Write("use old blowfish module.");
        plain = m_Blowfish_old->DecryptCFB8(cipherBytes);
    }
    const std::string text(plain.begin(), plain.end());
    const size_t comma = text.find(',');
    // A wrong key almost never yields valid UTF-8 with a comma and the exact end marker. For
    // example, "Xy9,abc" followed by the marker returns "abc".
    if (!BytesAreValidUtf8(plain) || comma == std::string::npos || text.size() < kEndMarker.size() + comma + 1 ||
        text.compare(text.size() - kEndMarker.size(), kEndMarker.size(), kEndMarker) != 0)
        throw Exception(kDecryptFailed);
    return text.substr(comma + 1, text.size() - kEndMarker.size() - comma - 1);
}

// BIOS serial, name and manufacturer are used when a serial exists. Otherwise the MAC addresses
// are sorted, so the result does not depend on the order they are listed in.
std::string MachineIdentityText(const std::string& sUsingMacAddress)
{
    const TBIOSInfo bios;
    if (!bios.SerialNumber.empty()) return bios.SerialNumber + ":" + bios.Name + ":" + bios.Manufacturer;
    TStringList addresses;
    GetMacAddressList(addresses);
    std::sort(addresses.begin(), addresses.end());
    // A 17-character address that is present on the machine is used alone. Otherwise all addresses
    // are joined with commas, and with none the result is empty.
    if (sUsingMacAddress.size() == 17 &&
        std::find(addresses.begin(), addresses.end(), sUsingMacAddress) != addresses.end())
        return sUsingMacAddress;
    std::string joined;
    for (const std::string& address : addresses) joined += (joined.empty() ? "" : ",") + address;
    return joined;
}

// The user name as the platform layer reports it; the constructor mixes it into the key outside
// INI mode.
std::string CurrentUserName() { return platform::GetUserName(); }

} // namespace kdn2
