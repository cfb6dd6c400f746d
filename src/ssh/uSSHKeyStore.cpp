// The key store of the INI mode: keys kept in libssh's pass-phrase-protected OpenSSH form in the settings store.
#include "ssh/uSSHKeyStore.h"

#include <fmt/format.h>
#include <libssh/libssh.h>

#include "base/uTextUtils.h"

namespace kdn2 {

namespace {

// The program's own settings store: never in INI mode.
class TProgramSettings : public TScCiniSettings {
public:
    // IniMode answers false, so every storage operation that reaches the settings raises the mode
    // error in CheckMode first; the do-nothing methods below are never reached through the
    // storage.
    bool IniMode() const override { return false; }
    bool ReadBinary(const std::string&, const std::string&, TBytes&) override { return false; }
    void WriteBinary(const std::string&, const std::string&, const TBytes&) override {}
    void DeleteValue(const std::string&, const std::string&) override {}
    std::vector<std::string> ValueNames(const std::string&) override { return {}; }
    void DeleteSection(const std::string&) override {}
};

} // namespace

// A null pointer stands for the program's own settings store, so a storage built without arguments
// refuses every key operation.
TScCiniStorage::TScCiniStorage(std::shared_ptr<TScCiniSettings> settings)
    : m_Settings(settings ? std::move(settings) : std::make_shared<TProgramSettings>())
{
}

void TScCiniStorage::CheckMode() const
{
    if (!m_Settings->IniMode()) throw Exception("TScCiniStorage mode error.");
}

void TScCiniStorage::SetKeyPath(const std::string& value)
{
    // Trims spaces, tabs and line breaks at both ends: "  SSH\t" becomes "SSH". A value of only
    // such characters leaves first at npos and stores an empty path.
    const size_t first = value.find_first_not_of(" \t\r\n");
    const size_t last = value.find_last_not_of(" \t\r\n");
    m_sKeyPath = first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
    m_Loaded.clear();
}

std::string TScCiniStorage::ItemPath(TScStorageItemKind kind) const
{
    // Indexed by the enum's value, so kind must be one of its four members. With the default path,
    // sikKey gives "SSH\Keys".
    static const char* const sections[] = {"\\Keys", "\\Users", "\\Certificates", "\\CRLs"};
    return m_sKeyPath + sections[kind];
}

std::string TScCiniStorage::LoadKey(const std::string& sName)
{
    CheckMode();
    TBytes value;
    if (!m_Settings->ReadBinary(ItemPath(sikKey), sName, value)) throw Exception("Object not found");
    ssh_key key = nullptr;
    const std::string text(value.begin(), value.end());
    // An empty store password passes null, so a key saved without protection is read back.
    if (ssh_pki_import_privkey_base64(text.c_str(), Password.empty() ? nullptr : Password.c_str(), nullptr, nullptr,
                                      &key) != SSH_OK)
        throw Exception("The stored key \"" + sName + "\" cannot be read with the store's password.");
    char* plain = nullptr;
    // Exporting with a null pass phrase gives the key's unprotected OpenSSH text, which is what
    // callers receive.
    const int rc = ssh_pki_export_privkey_base64(key, nullptr, nullptr, nullptr, &plain);
    ssh_key_free(key);
    if (rc != SSH_OK || !plain) throw Exception("The stored key \"" + sName + "\" cannot be exported.");
    std::string out = plain;
    ssh_string_free_char(plain);
    // The name is recorded with an empty value; SetKeyPath and InternalDeleteStorage clear this
    // record.
    m_Loaded[sName] = "";
    return out;
}

void TScCiniStorage::SaveKey(const std::string& sName, const std::string& sPrivateKey, const std::string& sPassPhrase)
{
    CheckMode();
    ssh_key key = nullptr;
    if (ssh_pki_import_privkey_base64(sPrivateKey.c_str(), sPassPhrase.empty() ? nullptr : sPassPhrase.c_str(), nullptr,
                                      nullptr, &key) != SSH_OK)
        throw Exception("The key \"" + sName + "\" cannot be read: a wrong pass phrase, or not a private key.");
    char* protectedText = nullptr;
    // The key is protected with the store's Password, not with the pass phrase it arrived with; an
    // empty Password stores it unprotected.
    const int rc = ssh_pki_export_privkey_base64(key, Password.empty() ? nullptr : Password.c_str(), nullptr, nullptr,
                                                 &protectedText);
    ssh_key_free(key);
    if (rc != SSH_OK || !protectedText) throw Exception("The key \"" + sName + "\" cannot be stored.");
    const std::string text = protectedText;
    ssh_string_free_char(protectedText);
    m_Settings->WriteBinary(ItemPath(sikKey), sName, TBytes(text.begin(), text.end()));
}

void TScCiniStorage::DeleteItem(TScStorageItemKind kind, const std::string& sName)
{
    CheckMode();
    m_Settings->DeleteValue(ItemPath(kind), sName);
}

void TScCiniStorage::RenameItem(TScStorageItemKind kind, const std::string& sOldName, const std::string& sNewName)
{
    CheckMode();
    if (sOldName.empty() || sNewName.empty()) throw Exception("Name cannot be empty");
    const std::string path = ItemPath(kind);
    TBytes value, existing;
    if (!m_Settings->ReadBinary(path, sOldName, value)) throw Exception("Object not found");
    // An existing target name is refused rather than overwritten.
    if (m_Settings->ReadBinary(path, sNewName, existing))
        throw Exception(fmt::format("An object named {} already exists", sNewName));
    // The new name is written before the old one is deleted, so a failure in between leaves the
    // value under both names rather than under neither.
    m_Settings->WriteBinary(path, sNewName, value);
    m_Settings->DeleteValue(path, sOldName);
}

std::vector<std::string> TScCiniStorage::ItemNames(TScStorageItemKind kind)
{
    CheckMode();
    return m_Settings->ValueNames(ItemPath(kind));
}

void TScCiniStorage::InternalDeleteStorage()
{
    CheckMode();
    for (auto kind : {sikKey, sikUser, sikCertificate}) m_Settings->DeleteSection(ItemPath(kind));
    m_Loaded.clear();
}

void TScCiniStorage::ChangePassword(const std::string& sNewPassword)
{
    CheckMode();
    // An unchanged pass phrase returns without rewriting any key.
    if (sNewPassword == Password) return;
    const std::string oldPassword = Password;
    try {
        const std::string path = ItemPath(sikKey);
        // The name list is read once, so temporary names written during the loop are never
        // visited.
        for (const std::string& name : m_Settings->ValueNames(path)) {
            std::string temp = "_tmp";
            TBytes probe;
            while (m_Settings->ReadBinary(path, temp, probe)) temp = "_" + temp;
            // LoadKey and SaveKey both read the Password member, so it is switched to the old
            // value for reading and to the new one for writing.
            Password = oldPassword;
            const std::string key = LoadKey(name);
            Password = sNewPassword;
            SaveKey(temp, key);
            DeleteItem(sikKey, name);
            RenameItem(sikKey, temp, name);
        }
    } catch (...) {
        // Puts the old pass phrase back and rethrows the same exception.
        Password = oldPassword;
        throw;
    }
    Password = sNewPassword;
}

void TScCiniStorage::AssignTo(TScCiniStorage& other) const
{
    other.ReadOnly = ReadOnly;
    other.Password = Password;
    // Going through SetKeyPath trims the path again and drops the other store's loaded items; its
    // settings object is kept.
    other.SetKeyPath(m_sKeyPath);
}

void TScCiniStorage::SaveUser(const std::string&, const TBytes&)
{
    // The mode check comes first, so outside INI mode the mode error is raised instead of the
    // unsupported-item message.
    CheckMode();
    throw Exception("SSH users are not supported by this key store.");
}

void TScCiniStorage::SaveCertificate(const std::string&, const TBytes&)
{
    CheckMode();
    throw Exception("SSH certificates are not supported by this key store.");
}

} // namespace kdn2
