// Floating-point numbers as export text.
#include "util/uFloatText.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string_view>

namespace kdn2 {

namespace {

// Shortest round-trip digits and decimal exponent: value = 0.d1d2... x 10^exponent.
struct ShortestDigits {
    char digits[24];
    int nDigits = 0;
    int exponent = 0;
};

ShortestDigits FromScientific(std::string_view text)
{
    // Form: d[.ddd]e(+|-)xx, sign already stripped by the caller.
    const size_t e = text.find('e');
    ShortestDigits out;
    for (char c : text.substr(0, e))
        if (c != '.') out.digits[out.nDigits++] = c;
    while (out.nDigits > 1 && out.digits[out.nDigits - 1] == '0') --out.nDigits;
    int exp10 = 0;
    std::string_view expText = text.substr(e + 1);
    if (!expText.empty() && expText.front() == '+') expText.remove_prefix(1);
    std::from_chars(expText.data(), expText.data() + expText.size(), exp10);
    out.exponent = exp10 + 1;
    return out;
}

// Whether text reads back as the float value both where a database reads it as a float and where it reads it as
// a double that it then checks against the float range and rounds (MariaDB): the shortest float digits of the
// largest float (3.4028235E38) lie above that range as a double.
bool ReadsBackAsFloat(std::string_view text, float value)
{
    float asFloat = 0;
    double asDouble = 0;
    std::from_chars(text.data(), text.data() + text.size(), asFloat);
    std::from_chars(text.data(), text.data() + text.size(), asDouble);
    return asFloat == value && asDouble <= std::numeric_limits<float>::max() && static_cast<float>(asDouble) == value;
}

ShortestDigits Shortest(double value, bool bSingle)
{
    char buf[64];
    if (!bSingle)
        return FromScientific(std::string_view(
            buf,
            static_cast<size_t>(std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific).ptr - buf)));
    const auto single = static_cast<float>(value);
    std::string_view text(buf,
                          static_cast<size_t>(
                              std::to_chars(buf, buf + sizeof buf, single, std::chars_format::scientific).ptr - buf));
    // More digits of the float's exact value until both readings agree; 17 always do, being the double it is.
    const auto digits = static_cast<int>(text.find('e') - (text.find('.') < text.find('e') ? 1 : 0));
    for (int precision = digits; !ReadsBackAsFloat(text, single) && precision < 17; ++precision)
        text =
            std::string_view(buf, static_cast<size_t>(std::to_chars(buf, buf + sizeof buf, static_cast<double>(single),
                                                                    std::chars_format::scientific, precision)
                                                          .ptr -
                                                      buf));
    return FromScientific(text);
}

} // namespace

void AppendFloatText(std::string& out, double value, int nPrecision, bool bSingle)
{
    if (std::isnan(value)) {
        out += "NaN";
        return;
    }
    if (std::isinf(value)) {
        out += value > 0 ? "Infinity" : "-Infinity";
        return;
    }
    // Negative zero is a value of its own (1/x tells it apart): it is written with its sign.
    if (value == 0) {
        out += std::signbit(value) ? "-0" : "0";
        return;
    }
    if (value < 0) {
        out += '-';
        value = -value;
    }
    const ShortestDigits d = Shortest(value, bSingle);
    const std::string_view digits(d.digits, static_cast<size_t>(d.nDigits));
    const int n = d.nDigits;
    if (d.exponent > nPrecision || d.exponent < -4) {
        out += digits[0];
        if (n > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'E';
        char exp[16];
        out.append(exp, static_cast<size_t>(std::to_chars(exp, exp + sizeof exp, d.exponent - 1).ptr - exp));
    } else if (d.exponent <= 0) {
        out += "0.";
        out.append(static_cast<size_t>(-d.exponent), '0');
        out += digits;
    } else if (d.exponent >= n) {
        out += digits;
        out.append(static_cast<size_t>(d.exponent - n), '0');
    } else {
        out += digits.substr(0, static_cast<size_t>(d.exponent));
        out += '.';
        out += digits.substr(static_cast<size_t>(d.exponent));
    }
}

std::string FloatToText(double value, int nPrecision, bool bSingle)
{
    std::string out;
    AppendFloatText(out, value, nPrecision, bSingle);
    return out;
}

} // namespace kdn2
