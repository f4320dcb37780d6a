/*
 * Turns doubles into decimal text in two styles that share one digit generator. Both entry points
 * deal with non-finite values, the sign and zero first, because shortest_digits needs a finite,
 * non-zero magnitude. append_fixed then places the decimal point, and append_shortest alone may
 * choose an exponent instead.
 */
#include "kalvor_json/number.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace kalvor_json {
namespace {

// The shortest round-trip digits of a finite, non-zero magnitude and the decimal
// exponent of the first digit: value = 0.d1d2d3... x 10^point.
struct Digits {
  // Not null-terminated; count gives the length. A double needs at most 17 digits to round-trip.
  char text[24];
  int count = 0;
  int point = 0;
};

Digits shortest_digits(double magnitude) {
  char buf[64];
  auto result = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific);
  Digits d;
  const char* p = buf;
  for (; p < result.ptr && *p != 'e'; ++p) {
    if (*p != '.') {
      d.text[d.count++] = *p;
    }
  }
  int exponent = 0;
  if (p < result.ptr) {
    // from_chars accepts a minus sign but no plus sign, so the plus is stepped over.
    std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), result.ptr, exponent);
  }
  while (d.count > 1 && d.text[d.count - 1] == '0') {
    --d.count;
  }
  d.point = exponent + 1;
  return d;
}

bool append_non_finite(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
    return true;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
    return true;
  }
  return false;
}

// The three branches by example: 0.05 is "5" with point -1 and gives "0.05"; 1500 is "15" with
// point 4 and gives "1500" or "1500.0"; 12.5 is "125" with point 2.
void append_fixed(std::string& out, const Digits& d, bool keep_fraction) {
  if (d.point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-d.point), '0');
    out.append(d.text, static_cast<std::size_t>(d.count));
  } else if (d.point >= d.count) {
    out.append(d.text, static_cast<std::size_t>(d.count));
    out.append(static_cast<std::size_t>(d.point - d.count), '0');
    if (keep_fraction) {
      out += ".0";
    }
  } else {
    out.append(d.text, static_cast<std::size_t>(d.point));
    out += '.';
    out.append(d.text + d.point, static_cast<std::size_t>(d.count - d.point));
  }
}

}  // namespace

void append_shortest(std::string& out, double value) {
  if (append_non_finite(out, value)) {
    return;
  }
  // signbit also sees the sign of -0.0, which a comparison with zero would miss.
  if (std::signbit(value)) {
    out += '-';
  }
  if (value == 0.0) {
    out += "0.0";
    return;
  }
  const Digits d = shortest_digits(std::fabs(value));
  // 1e-5 has point -4 and stays fixed; 1e16 has point 17 and gets an exponent.
  if (d.point > -5 && d.point <= 16) {
    append_fixed(out, d, true);
    return;
  }
  out += d.text[0];
  if (d.count > 1) {
    out += '.';
    out.append(d.text + 1, static_cast<std::size_t>(d.count - 1));
  }
  out += 'e';
  char exponent[8];
  auto result = std::to_chars(exponent, exponent + sizeof exponent, d.point - 1);
  out.append(exponent, result.ptr);
}

std::string format_shortest(double value) {
  std::string out;
  append_shortest(out, value);
  return out;
}

void append_plain(std::string& out, double value) {
  if (append_non_finite(out, value)) {
    return;
  }
  if (std::signbit(value)) {
    out += '-';
  }
  if (value == 0.0) {
    out += '0';
    return;
  }
  // There is no range limit here, so 1e300 becomes 301 digits.
  append_fixed(out, shortest_digits(std::fabs(value)), false);
}

std::string format_plain(double value) {
  std::string out;
  append_plain(out, value);
  return out;
}

}  // namespace kalvor_json
