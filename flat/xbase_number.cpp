// Number texts of the xBase runtimes.
#include "flat/xbase_number.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

FlatXbaseDigits flatXbaseDigitsOf(F64 value) {
  FlatXbaseDigits d;
  std::memset(d.Digits, '0', 15);
  d.Digits[15] = 0;
  if (!std::isfinite(value) || value == 0) return d;
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.14e", std::fabs(value));  // d.dddddddddddddde[+-]xx
  d.Digits[0] = buf[0];
  std::memcpy(d.Digits + 1, buf + 2, 14);
  d.Point = std::atoi(buf + 17) + 1;
  d.Negative = value < 0;
  return d;
}

namespace {

// Numbers below 10^12 after scaling by 10^decimals (at most 9): the error of the product and of
// the 15-digit rounding is below 0.006, so unless the scaled value lies within 0.01 of a half,
// rounding it directly gives what rounding the 15 digits gives.
bool shortNumberText(F64 value, U32 decimals, std::string& out) {
  static constexpr F64 POW10[] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
  if (decimals > 9) return false;
  const F64 scaled = std::fabs(value) * POW10[decimals];
  if (!(scaled < 1e12)) return false;
  const F64 whole = std::floor(scaled);
  const F64 fraction = scaled - whole;
  if (std::fabs(fraction - 0.5) < 0.01) return false;
  U64 r = static_cast<U64>(whole) + (fraction > 0.5 ? 1 : 0);
  char digits[24];
  size_t n = 0;
  const bool zero = r == 0;
  do {
    digits[n++] = static_cast<char>('0' + r % 10);
    r /= 10;
  } while (r);
  while (n < decimals + 1) digits[n++] = '0';
  out.clear();
  if (value < 0 && !zero) out += '-';
  for (size_t i = n; i > decimals; --i) out += digits[i - 1];
  if (decimals) {
    out += '.';
    for (size_t i = decimals; i > 0; --i) out += digits[i - 1];
  }
  return true;
}

}  // namespace

std::string flatXbaseNumberText(F64 value, U32 decimals) {
  std::string text;
  if (std::isfinite(value) && shortNumberText(value, decimals, text)) return text;
  return flatXbaseNumberTextFromDigits(value, decimals);
}

std::string flatXbaseNumberTextFromDigits(F64 value, U32 decimals) {
  if (!std::isfinite(value)) return std::string(1, '*');
  if (decimals > 30) decimals = 30;
  const FlatXbaseDigits d = flatXbaseDigitsOf(value);
  // Digits as a decimal string with the point at d.Point; keep Point + decimals digits.
  std::string digits;  // integer and fraction digits, without the point
  int intDigits = d.Point;
  if (intDigits <= 0) {
    digits.assign(static_cast<size_t>(-intDigits) + 1, '0');  // "0" and leading fraction zeros
    digits += d.Digits;
    intDigits = 1;
  } else {
    digits = d.Digits;
    if (static_cast<int>(digits.size()) < intDigits) digits.append(static_cast<size_t>(intDigits) - digits.size(), '0');
  }
  const size_t keep = static_cast<size_t>(intDigits) + decimals;
  if (digits.size() < keep + 1) digits.append(keep + 1 - digits.size(), '0');
  const bool roundUp = digits[keep] >= '5';
  digits.resize(keep);
  if (roundUp) {
    size_t i = keep;
    while (i > 0) {
      --i;
      if (digits[i] == '9') {
        digits[i] = '0';
      } else {
        ++digits[i];
        break;
      }
      if (i == 0) {
        digits.insert(digits.begin(), '1');
        ++intDigits;
      }
    }
  }
  // Leading zeros of the integer part (keep one).
  size_t lead = 0;
  while (lead + 1 < static_cast<size_t>(intDigits) && digits[lead] == '0') ++lead;
  std::string text = digits.substr(lead, static_cast<size_t>(intDigits) - lead);
  if (decimals) {
    text += '.';
    text += digits.substr(static_cast<size_t>(intDigits));
  }
  const bool zero = digits.find_first_not_of('0') == std::string::npos;
  if (d.Negative && !zero) text.insert(text.begin(), '-');
  return text;
}

std::string flatXbaseStr(F64 value, U32 width, U32 decimals, char pad) {
  std::string text = flatXbaseNumberText(value, decimals);
  if (text.size() > width) return std::string(width, '*');
  if (pad == '0' && !text.empty() && text[0] == '-')
    return "-" + std::string(width - text.size(), '0') + text.substr(1);
  return std::string(width - text.size(), pad) + text;
}
