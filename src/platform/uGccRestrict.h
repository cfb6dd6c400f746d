// Brackets for the functions where gcc 12 at -O2 and above reports overlapping copies inside libstdc++'s inlined
// string operations (assigning or prepending a literal): copies that cannot overlap, a false positive of that
// compiler. The warning stays on everywhere else; clang, which has no such warning, sees nothing.
#pragma once

#if defined(__GNUC__) && !defined(__clang__)
#define KDN2_GCC_RESTRICT_OFF _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wrestrict\"")
#define KDN2_GCC_RESTRICT_ON _Pragma("GCC diagnostic pop")
#else
#define KDN2_GCC_RESTRICT_OFF
#define KDN2_GCC_RESTRICT_ON
#endif
