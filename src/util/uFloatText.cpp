// Floating-point numbers as export text.
#include "util/uFloatText.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace kdn2 {

namespace {

// Shortest round-trip digits and decimal exponent: value = 0.d1d2... x 10^exponent.
struct ShortestDigits {
    std::string digits;
    int exponent = 0;
};

ShortestDigits Shortest(double value, bool bSingle)
{
    char buf[64];
    const std::to_chars_result r =
        bSingle ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(value), std::chars_format::scientific)
                : std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    // Form: d[.ddd]e(+|-)xx, sign already stripped by the caller.
    std::string_view text(buf, static_cast<size_t>(r.ptr - buf));
    const size_t e = text.find('e');
    ShortestDigits out;
    for (char c : text.substr(0, e))
        if (c != '.') out.digits += c;
    while (out.digits.size() > 1 && out.digits.back() == '0') out.digits.pop_back();
    int exp10 = 0;
    std::string_view expText = text.substr(e + 1);
    if (!expText.empty() && expText.front() == '+') expText.remove_prefix(1);
    std::from_chars(expText.data(), expText.data() + expText.size(), exp10);
    out.exponent = exp10 + 1;
    return out;
}

} // namespace

std::string FloatToText(double value, int nPrecision, bool bSingle)
{
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
    if (value == 0) return "0";
    std::string out;
    if (value < 0) {
        out += '-';
        value = -value;
    }
    const ShortestDigits d = Shortest(value, bSingle);
    const int n = static_cast<int>(d.digits.size());
    if (d.exponent > nPrecision || d.exponent < -4) {
        out += d.digits[0];
        if (n > 1) {
            out += '.';
            out.append(d.digits, 1);
        }
        out += 'E';
        out += std::to_string(d.exponent - 1);
    } else if (d.exponent <= 0) {
        out += "0.";
        out.append(static_cast<size_t>(-d.exponent), '0');
        out += d.digits;
    } else if (d.exponent >= n) {
        out += d.digits;
        out.append(static_cast<size_t>(d.exponent - n), '0');
    } else {
        out.append(d.digits, 0, static_cast<size_t>(d.exponent));
        out += '.';
        out.append(d.digits, static_cast<size_t>(d.exponent));
    }
    return out;
}

} // namespace kdn2
