// The addresses of this machine's network adapters, one input of the settings cipher's machine identity.
#pragma once

#include <string>

#include "base/uSysUtils.h"

namespace kdn2 {

// Fills List with each adapter address as six upper-case hexadecimal pairs joined by "-", leaving out loopback,
// all-zero addresses and addresses an administrator set by hand. sNetRoot is the folder of the adapters.
void GetMacAddressList(TStringList& List, const std::string& sNetRoot = "/sys/class/net");

} // namespace kdn2
