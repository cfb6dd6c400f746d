// An in-memory settings store for tests: holds what is written, answers reads from it, counts writes.
#pragma once

#include <algorithm>
#include <map>
#include <string>
#include <variant>

#include "base/uSettings.h"
#include "base/uSysUtils.h"

namespace kdn2::test {

// Integers, strings and Booleans live in values, byte blobs in binaries. Reads use at and
// std::get, so a missing name throws std::out_of_range, and a value of another type throws
// std::bad_variant_access, apart from the crossover between integers and Booleans. Date-times are
// never stored and always read as 0.
class MemorySettings : public TSettings {
public:
    using Value = std::variant<int32_t, std::string, bool>;
    using TSettings::ReadBool;
    using TSettings::ReadDateTime;
    using TSettings::ReadInteger;
    using TSettings::ReadString;

    std::map<std::string, Value> values;
    std::map<std::string, std::string> binaries;
    // writes counts every Write call, binary ones included, but not deletes or Clear; closes
    // counts CloseKey calls.
    int writes = 0;
    int closes = 0;

    // Like a registry store, Booleans and integers read as each other.
    int32_t ReadInteger(const std::string& n) override
    {
        const Value& v = values.at(n);
        // A stored true reads as 1 and false as 0.
        return std::holds_alternative<bool>(v) ? int32_t{std::get<bool>(v)} : std::get<int32_t>(v);
    }
    std::string ReadString(const std::string& n) override { return std::get<std::string>(values.at(n)); }
    bool ReadBool(const std::string& n) override
    {
        const Value& v = values.at(n);
        // Any non-zero integer reads as true.
        return std::holds_alternative<int32_t>(v) ? std::get<int32_t>(v) != 0 : std::get<bool>(v);
    }
    int32_t ReadBinaryData(const std::string& n, void* buffer, int32_t length) override
    {
        const std::string& bytes = binaries.at(n);
        // A negative length counts as 0, and the copy is cut to the smaller of the two sizes. For
        // example, 10 stored bytes read into a length of 4 copy 4 bytes and return 4.
        const auto count = std::min<size_t>(bytes.size(), static_cast<size_t>(std::max(length, 0)));
        std::copy_n(bytes.data(), count, static_cast<char*>(buffer));
        return static_cast<int32_t>(count);
    }
    TDateTime ReadDateTime(const std::string&) override { return 0; }
    void WriteInteger(const std::string& n, int32_t v) override { values[n] = v, ++writes; }
    void WriteString(const std::string& n, const std::string& v) override { values[n] = v, ++writes; }
    void WriteBool(const std::string& n, bool v) override { values[n] = v, ++writes; }
    void WriteBinaryData(const std::string& n, const void* buffer, int32_t length) override
    {
        binaries[n].assign(static_cast<const char*>(buffer), static_cast<size_t>(length)), ++writes;
    }
    void WriteDateTime(const std::string&, TDateTime) override {}
    void RenameValue(const std::string&, const std::string&) override {}
    // Binary names count as present here, though GetValueNames lists only values, and Clear and
    // DeleteValue touch only values.
    bool ValueExists(const std::string& n) override { return values.count(n) != 0 || binaries.count(n) != 0; }
    bool KeyExists(const std::string&) override { return false; }
    void GetKeyNames(TStringList& l) override { l.clear(); }
    void GetValueNames(TStringList& l) override
    {
        l.clear();
        for (const auto& [k, v] : values) l.push_back(k);
    }
    void Clear() override { values.clear(); }
    void DeleteValue(const std::string& n) override { values.erase(n); }
    void DeleteKey(const std::string&) override {}
    void CloseKey() override { ++closes; }
    TRegDataType GetDataType(const std::string&) override { return TRegDataType::rdUnknown; }
    int32_t GetDataSize(const std::string&) override { return 0; }
};

} // namespace kdn2::test
