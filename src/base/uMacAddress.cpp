// Adapter addresses read from the kernel's view of the network devices.
#include "base/uMacAddress.h"

#include <cctype>
#include <filesystem>
#include <fstream>

namespace kdn2 {

namespace {

std::string FirstLine(const std::filesystem::path& file)
{
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\n')) line.pop_back();
    return line;
}

// "aa:bb:cc:dd:ee:ff" as "AA-BB-CC-DD-EE-FF"; "" for anything that is not a six-byte address.
std::string FormatAddress(const std::string& text)
{
    if (text.size() != 17) return {};
    std::string out = UpperCase(text);
    for (size_t i = 0; i < out.size(); ++i) {
        const bool separator = i % 3 == 2;
        if (separator != (out[i] == ':')) return {};
        if (separator)
            out[i] = '-';
        else if (!std::isxdigit(static_cast<unsigned char>(out[i])))
            return {};
    }
    return out;
}

} // namespace

void GetMacAddressList(TStringList& List, const std::string& sNetRoot)
{
    List.clear();
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(sNetRoot, ec)) {
        const auto dir = entry.path();
        // ARPHRD_LOOPBACK; addr_assign_type 3 is an address set from user space, the counterpart of one an
        // administrator typed into the adapter's settings.
        if (FirstLine(dir / "type") == "772" || FirstLine(dir / "addr_assign_type") == "3") continue;
        const std::string address = FormatAddress(FirstLine(dir / "address"));
        if (address.empty() || address == "00-00-00-00-00-00") continue;
        List.push_back(address);
    }
}

} // namespace kdn2
