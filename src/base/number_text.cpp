/*
 * Turns fmt's shortest round-trip text into the JSON form: it splits off the sign, gathers the
 * significant digits and the decimal position, adds any exponent, and picks the plain or exponent
 * layout from the result.
 */
#include "base/number_text.h"

#include <fmt/format.h>

namespace murmo::base {

std::string number_text(float value) {
  const std::string shortest = fmt::format("{}", value);
  std::string sign, digits;
  int exponent = 0;  // of the first digit: value = 0.d1d2d3… × 10^(point)
  std::size_t i = 0;
  if (shortest[i] == '-') {
    sign = "-";
    ++i;
  }
  int point = 0;
  bool seen_point = false;
  for (; i < shortest.size() && shortest[i] != 'e'; ++i) {
    const char c = shortest[i];
    if (c == '.') {
      seen_point = true;
      continue;
    }
    if (digits.empty() && c == '0') {
      if (seen_point) --point;  // leading zeros after the point
      continue;
    }
    digits += c;
    if (!seen_point) ++point;
  }
  if (i < shortest.size()) exponent = std::stoi(shortest.substr(i + 1));
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  if (digits.empty()) return sign + "0.0";
  const int kk = point + exponent;  // 10^(kk-1) <= |value| < 10^kk
  const int n = static_cast<int>(digits.size());
  // 100.0f: fmt gives "100", the trailing zeros trim the digits to "1", and kk is 3, so two zeros
  // are padded back and ".0" is added, giving "100.0".
  if (kk >= n && kk <= 13) return sign + digits + std::string(static_cast<std::size_t>(kk - n), '0') + ".0";
  if (kk > 0 && kk <= 13) return sign + digits.substr(0, kk) + "." + digits.substr(kk);
  if (kk > -5 && kk <= 0) return sign + "0." + std::string(static_cast<std::size_t>(-kk), '0') + digits;
  // 1e-7f: the digits are "1" and kk is -6, outside the plain range, so the exponent printed is
  // kk-1, giving "1e-7".
  std::string mantissa = n == 1 ? digits : digits.substr(0, 1) + "." + digits.substr(1);
  return sign + mantissa + "e" + std::to_string(kk - 1);
}

}  // namespace murmo::base
