// The settings store: an abstract keeper of named, typed values, and the empty store this program runs with.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/uSysUtils.h"

namespace kdn2 {

// Days since 30 December 1899, the fraction being the time of day.
using TDateTime = double;

// The current local date and time as a TDateTime.
TDateTime Now();

// Kind of a stored value, as a registry-backed store would report it.
enum class TRegDataType { rdUnknown, rdString, rdExpandString, rdInteger, rdBinary, rdNone };

// Abstract store of named values under one key path.
class TSettings {
public:
    virtual ~TSettings() = default;

    virtual int32_t ReadInteger(const std::string& sItemName) = 0;
    virtual std::string ReadString(const std::string& sItemName) = 0;
    virtual bool ReadBool(const std::string& sItemName) = 0;
    // Copies at most nLength bytes into Buffer and returns how many it copied.
    virtual int32_t ReadBinaryData(const std::string& sItemName, void* Buffer, int32_t nLength) = 0;
    virtual TDateTime ReadDateTime(const std::string& sItemName) = 0;
    virtual void WriteInteger(const std::string& sItemName, int32_t Value) = 0;
    virtual void WriteString(const std::string& sItemName, const std::string& Value) = 0;
    virtual void WriteBool(const std::string& sItemName, bool Value) = 0;
    virtual void WriteBinaryData(const std::string& sItemName, const void* Buffer, int32_t nLength) = 0;
    virtual void WriteDateTime(const std::string& sItemName, TDateTime Value) = 0;
    // Stores Value enciphered, behind the U+0005 mark that ReadCryptString looks for.
    virtual void WriteCryptString(const std::string& sItemName, const std::string& Value);
    virtual void RenameValue(const std::string& sOldName, const std::string& sNewName) = 0;
    virtual bool ValueExists(const std::string& sItemName) = 0;
    virtual bool KeyExists(const std::string& sKeyName) = 0;
    virtual void GetKeyNames(TStringList& ssKeys) = 0;
    virtual void GetValueNames(TStringList& ssKeys) = 0;
    virtual void Clear() = 0;
    virtual void DeleteValue(const std::string& sItemName) = 0;
    virtual void DeleteKey(const std::string& sKeyName) = 0;
    virtual void CloseKey() = 0;
    virtual TRegDataType GetDataType(const std::string& sItemName) = 0;
    virtual int32_t GetDataSize(const std::string& sItemName) = 0;

    // Reads with a default: the stored value when ValueExists, else the default unchanged.
    int32_t ReadInteger(const std::string& sItemName, int32_t nDefaultValue);
    std::string ReadString(const std::string& sItemName, const std::string& sDefaultValue);
    bool ReadBool(const std::string& sItemName, bool bDefaultValue);
    TDateTime ReadDateTime(const std::string& sItemName, TDateTime dtDefaultValue);
    // Reads a value that WriteCryptString stored; text without the mark is returned as it is.
    std::string ReadCryptString(const std::string& sItemName, const std::string& sDefaultValue);

protected:
    std::string m_Password;
};

// The store that keeps nothing: every value is absent, every write is discarded.
class TEmptySettings : public TSettings {
public:
    using TSettings::ReadBool;
    using TSettings::ReadDateTime;
    using TSettings::ReadInteger;
    using TSettings::ReadString;

    int32_t ReadInteger(const std::string&) override { return 0; }
    std::string ReadString(const std::string&) override { return {}; }
    bool ReadBool(const std::string&) override { return false; }
    int32_t ReadBinaryData(const std::string&, void*, int32_t) override { return 0; }
    TDateTime ReadDateTime(const std::string&) override { return Now(); }
    void WriteInteger(const std::string&, int32_t) override {}
    void WriteString(const std::string&, const std::string&) override {}
    void WriteBool(const std::string&, bool) override {}
    void WriteBinaryData(const std::string&, const void*, int32_t) override {}
    void WriteDateTime(const std::string&, TDateTime) override {}
    void RenameValue(const std::string&, const std::string&) override {}
    bool ValueExists(const std::string&) override { return false; }
    bool KeyExists(const std::string&) override { return false; }
    void GetKeyNames(TStringList& ssKeys) override { ssKeys.clear(); }
    void GetValueNames(TStringList& ssKeys) override { ssKeys.clear(); }
    void Clear() override {}
    void DeleteValue(const std::string&) override {}
    void DeleteKey(const std::string&) override {}
    void CloseKey() override {}
    TRegDataType GetDataType(const std::string&) override { return TRegDataType::rdUnknown; }
    int32_t GetDataSize(const std::string&) override { return 0; }

    void Init() {}
    void Save() {}
};

// Opens the store for a key path; the caller owns it. This program always gets the empty store.
std::unique_ptr<TSettings> OpenSettings(const std::string& sKeyPath, bool bFlag);

// True when settings would live in an INI-style file store; always false here.
bool IsIniSettingsMode();

} // namespace kdn2
