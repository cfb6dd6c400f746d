// Floating-point numbers as export text: the general number format with the shortest digits that read back exactly.
#pragma once

#include <string>

namespace kdn2 {

// The general format: fixed notation while the integer part has at most nPrecision digits and the magnitude is at
// least 0.00001, else mantissa, "E" and exponent ("1.5E-7", "1E20"); "." as decimal point, no trailing zeros.
// The digits are the fewest that read back to the same double, or, when bSingle, to the same float both where the
// text is read as a float and where it is read as a double then rounded to a float; nPrecision only decides the
// notation. Not-a-number is "NaN", infinities "Infinity" and "-Infinity".
std::string FloatToText(double value, int nPrecision, bool bSingle = false);

// FloatToText appended to out.
void AppendFloatText(std::string& out, double value, int nPrecision, bool bSingle = false);

} // namespace kdn2
