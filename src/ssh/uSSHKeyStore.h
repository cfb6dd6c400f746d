// The key store an SSH tunnel would use in the settings store's INI mode: private keys kept pass-phrase-protected
// under a settings path, and the settings side it reads and writes through.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/uSysUtils.h"

namespace kdn2 {

// Kinds of item a key store keeps.
enum TScStorageItemKind { sikKey, sikUser, sikCertificate, sikCRL };

// The settings-store side of the key store: binary values by path and name. The program's settings store never
// runs in INI mode; tests put an in-memory one here.
class TScCiniSettings {
public:
    virtual ~TScCiniSettings() = default;
    // The settings store keeps its settings in INI files.
    virtual bool IniMode() const = 0;
    virtual bool ReadBinary(const std::string& sPath, const std::string& sName, TBytes& value) = 0;
    virtual void WriteBinary(const std::string& sPath, const std::string& sName, const TBytes& value) = 0;
    virtual void DeleteValue(const std::string& sPath, const std::string& sName) = 0;
    virtual std::vector<std::string> ValueNames(const std::string& sPath) = 0;
    virtual void DeleteSection(const std::string& sPath) = 0;
};

// A key store in the settings store: keys in libssh's pass-phrase-protected OpenSSH form under KeyPath + "\Keys".
// Every operation first checks the INI mode and raises "TScCiniStorage mode error." outside it.
class TScCiniStorage {
public:
    // Without settings, the program's own: never in INI mode.
    explicit TScCiniStorage(std::shared_ptr<TScCiniSettings> settings = nullptr);
    // Pass phrase of the stored keys.
    std::string Password;
    const std::string& KeyPath() const { return m_sKeyPath; }
    // Stored trimmed; the items already loaded are dropped, so they are read again from the new place.
    void SetKeyPath(const std::string& value);
    bool ReadOnly = false;

    // The private key of that name in OpenSSH form, unprotected; "Object not found" when missing.
    std::string LoadKey(const std::string& sName);
    // Stores a private key (OpenSSH or PEM form, pass phrase sPassPhrase) protected by Password.
    void SaveKey(const std::string& sName, const std::string& sPrivateKey, const std::string& sPassPhrase = {});
    void DeleteItem(TScStorageItemKind kind, const std::string& sName);
    void RenameItem(TScStorageItemKind kind, const std::string& sOldName, const std::string& sNewName);
    std::vector<std::string> ItemNames(TScStorageItemKind kind);
    // Deletes the Keys, Users and Certificates sections.
    void InternalDeleteStorage();
    // Stores every key again under the new pass phrase; on a failure the old one is put back.
    void ChangePassword(const std::string& sNewPassword);
    void AssignTo(TScCiniStorage& other) const;
    // Users and certificates are not kept: nothing here creates them.
    void SaveUser(const std::string& sName, const TBytes& value);
    void SaveCertificate(const std::string& sName, const TBytes& value);

private:
    void CheckMode() const;
    std::string ItemPath(TScStorageItemKind kind) const;
    std::shared_ptr<TScCiniSettings> m_Settings;
    std::string m_sKeyPath = "SSH";
    std::map<std::string, std::string> m_Loaded;
};

} // namespace kdn2
