// The BIOS identity (maker, name, serial number), one input of the settings cipher's machine identity.
#pragma once

#include <string>

namespace kdn2 {

// Read from the firmware tables the kernel exposes; a field that cannot be read stays empty (the serial number is
// readable by root only).
class TBIOSInfo {
public:
    explicit TBIOSInfo(const std::string& sDmiRoot = "/sys/class/dmi/id");

    std::string Manufacturer;
    std::string Name;
    std::string SerialNumber;
};

} // namespace kdn2
