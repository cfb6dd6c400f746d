// Enciphered setting values: the five block ciphers in the program's own CBC, CFB and ECB forms, keyed per user
// and machine.
//
// This hides a stored secret from casual eyes only. The key is rebuilt from the installation value in the settings
// store, the user name and the machine identity, so whoever can read that store as that user on that machine can
// decipher every value in it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/uSysUtils.h"

namespace kdn2 {

class TSettings;

// Cipher and block mode of an enciphered value; the number is written into the value ("*07...").
enum TCryptMode : uint8_t {
    cmBlowfishCFB_NoIV,
    cmBlowfishCBC_NoIV,
    cmRijndaelCBC_NoIV,
    cmTwofishCBC_NoIV,
    cmCast256CBC_NoIV,
    cmSerpentCBC_NoIV,
    cmBlowfishCBC,
    cmRijndaelCBC,
    cmTwofishCBC,
    cmCast256CBC,
    cmSerpentCBC,
};

// The algorithms behind the modes.
enum class TCipherAlgorithm : uint8_t { Blowfish, Rijndael, Twofish, Cast256, Serpent };

// One keyed block cipher with a chaining vector, and the three block modes the enciphered values use.
class TBlockCipher {
public:
    // Keys the raw cipher with key (any length the algorithm accepts).
    TBlockCipher(TCipherAlgorithm algorithm, const uint8_t* key, size_t keyLength);
    ~TBlockCipher();
    TBlockCipher(const TBlockCipher&) = delete;
    TBlockCipher& operator=(const TBlockCipher&) = delete;

    size_t BlockSize() const;
    // The raw block transforms: exactly one block, in and out may be the same buffer.
    void EncryptBlock(const uint8_t* in, uint8_t* out) const;
    void DecryptBlock(const uint8_t* in, uint8_t* out) const;

    // Sets the chaining vector; without one, the encryption of a block of fill bytes (0 now, 255 in the older
    // Blowfish form).
    void SetIV(const TBytes* iv, uint8_t fill = 0);

    // CBC without padding: a final partial block is combined with the encryption of the last chaining block, so
    // the output is exactly as long as the input.
    TBytes EncryptCBC(const TBytes& plain) const;
    TBytes DecryptCBC(const TBytes& cipher) const;
    // CFB with one byte of feedback per step.
    TBytes EncryptCFB8(const TBytes& plain) const;
    TBytes DecryptCFB8(const TBytes& cipher) const;

private:
    struct TImpl;
    std::unique_ptr<TImpl> m_pImpl;
    TBytes m_IV;
};

// The cipher front end of the settings store.
class TCrypt {
public:
    static constexpr size_t KeySize = 56;

    // Builds the key from the installation value kept in store (drawn and written there when missing), the user
    // name and the machine identity text. bIniStore leaves out the user and machine, as an INI-file store does.
    TCrypt(TSettings& store, const std::string& sUserName, const std::string& sMachineIdentity, bool bIniStore);
    ~TCrypt();

    // The process-wide instance: the first call builds it for sAppName from the store under
    // "Software\tardenvik\<sAppName>", the login user and this machine; later calls return it whatever the name.
    static TCrypt& GetInstance(const std::string& sAppName);

    // The cipher for the mode, keyed, with the given starting vector or the key-derived one.
    TBlockCipher& Init(TCryptMode CryptMode, const TBytes* byIV);

    std::string Encrypt(const std::string& sSource);
    std::string Encrypt(const std::string& sSource, TCryptMode CryptMode);
    // Raises "暗号の復号化に失敗しました。" when the text does not decipher to a value of this key.
    std::string Decrypt(const std::string& sCrypt);

    TCryptMode m_CryptMode = cmRijndaelCBC;

private:
    std::array<uint8_t, KeySize> m_CryptKey{};
    std::unique_ptr<TBlockCipher> m_Blowfish_old;
    std::unique_ptr<TBlockCipher> m_Blowfish;
    std::unique_ptr<TBlockCipher> m_Rijndael;
    std::unique_ptr<TBlockCipher> m_Twofish;
    std::unique_ptr<TBlockCipher> m_Cast256;
    std::unique_ptr<TBlockCipher> m_Serpent;
};

// The identity text of the key: "serial:name:maker" of the BIOS when the serial is known, else the adapter
// addresses sorted and joined by "," (or the one of them that sUsingMacAddress names).
std::string MachineIdentityText(const std::string& sUsingMacAddress);

// The login name of the effective user, from the password database.
std::string CurrentUserName();

} // namespace kdn2
