// BIOS identity from /sys/class/dmi/id.
#include "base/uBIOSInfo.h"

#include <fstream>
#include <iterator>

namespace kdn2 {

namespace {

// Returns the file's whole text with spaces, tabs, CR and LF cut from both ends; a file that
// cannot be opened reads as empty.
std::string ReadTrimmed(const std::string& file)
{
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.back())) text.pop_back();
    size_t first = 0;
    while (first < text.size() && blank(text[first])) ++first;
    return text.substr(first);
}

} // namespace

// Each field reads its own file under sDmiRoot, so a file that cannot be read empties only its own
// field.
TBIOSInfo::TBIOSInfo(const std::string& sDmiRoot)
    : Manufacturer(ReadTrimmed(sDmiRoot + "/bios_vendor")), Name(ReadTrimmed(sDmiRoot + "/bios_version")),
      SerialNumber(ReadTrimmed(sDmiRoot + "/product_serial"))
{
}

} // namespace kdn2
