// Text forms of 64-bit floats.
//
// format_shortest writes the shortest text that reads back to the same double, the form
// every JSON document of the system uses: integral values keep ".0", exponents carry no
// "+" and no leading zeros, and the exponent form is used only outside 1e-5 .. 1e16:
//
//     format_shortest(1.0)    == "1.0"       format_shortest(1e-7)  == "1e-7"
//     format_shortest(0.1)    == "0.1"       format_shortest(-0.0)  == "-0.0"
//     format_shortest(1e300)  == "1e300"     format_shortest(1.5e20) == "1.5e20"
//
// format_plain writes the same digits without an exponent and without a fraction when
// the value is integral ("2", "0.0000001"), for messages that show a number as people
// write it. Neither writes JSON for non-finite values: they give "NaN", "inf" and "-inf"
// (the JSON writer turns them into null).
#pragma once

#include <string>

namespace kalvor_json {

void append_shortest(std::string& out, double value);
std::string format_shortest(double value);

void append_plain(std::string& out, double value);
std::string format_plain(double value);

}  // namespace kalvor_json
