// The settings store's shared reads and the empty store.
#include "base/uSettings.h"

#include <chrono>
#include <ctime>

#include "base/uCrypt.h"

namespace kdn2 {

TDateTime Now()
{
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t t = system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    // The millisecond part of the clock, added to the local seconds below so the time of day keeps
    // sub-second precision.
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    // Days from 1899-12-30 to the local calendar date, then the local time of day.
    const auto days =
        sys_days(year_month_day(year(local.tm_year + 1900), month(local.tm_mon + 1), day(local.tm_mday))) -
        sys_days(year(1899) / December / 30);
    const double secs = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + ms / 1000.0;
    // Whole days plus the fraction of a day: noon gives 43200 / 86400 = 0.5 after the day count.
    return static_cast<double>(days.count()) + secs / 86400.0;
}

int32_t TSettings::ReadInteger(const std::string& sItemName, int32_t nDefaultValue)
{
    // ValueExists is asked first, so the one-argument read is reached only for a stored value.
    return ValueExists(sItemName) ? ReadInteger(sItemName) : nDefaultValue;
}

std::string TSettings::ReadString(const std::string& sItemName, const std::string& sDefaultValue)
{
    return ValueExists(sItemName) ? ReadString(sItemName) : sDefaultValue;
}

bool TSettings::ReadBool(const std::string& sItemName, bool bDefaultValue)
{
    return ValueExists(sItemName) ? ReadBool(sItemName) : bDefaultValue;
}

TDateTime TSettings::ReadDateTime(const std::string& sItemName, TDateTime dtDefaultValue)
{
    return ValueExists(sItemName) ? ReadDateTime(sItemName) : dtDefaultValue;
}

namespace {
constexpr char kCryptMark = '\x05';
}

std::string TSettings::ReadCryptString(const std::string& sItemName, const std::string& sDefaultValue)
{
    std::string text = ReadString(sItemName, sDefaultValue);
    // The default passes the same check, so a default that starts with the mark is deciphered too;
    // the mark is stripped before Decrypt.
    if (!text.empty() && text.front() == kCryptMark) return TCrypt::GetInstance("KdN2").Decrypt(text.substr(1));
    return text;
}

void TSettings::WriteCryptString(const std::string& sItemName, const std::string& Value)
{
    // The mark goes in front of the cipher text so ReadCryptString can tell it from plain text
    // stored under the same name.
    WriteString(sItemName, kCryptMark + TCrypt::GetInstance("KdN2").Encrypt(Value));
}

std::unique_ptr<TSettings> OpenSettings(const std::string&, bool)
{
    auto store = std::make_unique<TEmptySettings>();
    // Init runs before the caller gets the store.
    store->Init();
    return store;
}

bool IsIniSettingsMode() { return false; }

} // namespace kdn2
