// KDN2_LEAK_CHECKED: defined in builds under AddressSanitizer and its leak check, by g++ and by clang alike.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define KDN2_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KDN2_LEAK_CHECKED 1
#endif
#endif
