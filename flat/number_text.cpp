// Length-bounded number parsing; see number_text.h.
#include "flat/number_text.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {
// Turns the bytes of one field into an integer, a real, or a verdict of empty or invalid. Blanks
// are trimmed first, then a quick pass tries the common short shape; what it refuses goes to a
// full scanner, which hands texts beyond exact double arithmetic to strtod. Both scanners gather
// the digits into one integer mantissa and apply the decimal point as a power of ten. Mantissas of
// at most 15 digits and powers up to 1e22 are exact doubles, so the single multiplication or
// division rounds only once.
constexpr F64 kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                          1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

FlatNumber fallback(const char* p, size_t n) {
  FlatNumber out;
  char local[128];
  std::string big;
  char* copy = local;
  // A text of 127 characters still fits the local buffer with its terminator; from 128 on the
  // string provides both the room and the terminator.
  if (n >= sizeof(local)) {
    big.assign(p, n);
    copy = big.data();
  } else {
    std::memcpy(local, p, n);
    local[n] = 0;
  }
  char* end = nullptr;
  out.Real = std::strtod(copy, &end);
  out.Kind = FlatNumberKind::Real;
  return out;
}
}  // namespace

namespace {
// The shape nearly every stored N/F field has: [sign]digits[.digits] with at most 15 digits
// and nothing else (the blanks already trimmed). Gives exactly what the general loop below
// gives for such a text, in fewer steps; false for every other text.
inline bool parsePlain(const char* p, size_t n, FlatNumber& out) {
  // Needs n of at least 1, since p[0] is read unchecked. The result is written only on paths that
  // return true.
  size_t i = 0;
  bool negative = false;
  if (p[0] == '-' || p[0] == '+') negative = p[i++] == '-';
  // This cap also keeps the mantissa from overflowing, as 16 digits stay far below 2^64.
  if (n - i > 16) return false;  // more than 15 digits and a point
  U64 mantissa = 0;
  const size_t intStart = i;
  while (i < n && static_cast<unsigned char>(p[i] - '0') <= 9) mantissa = mantissa * 10 + static_cast<U64>(p[i++] - '0');
  const size_t intDigits = i - intStart;
  if (i == n) {
    if (intDigits == 0 || intDigits > 15) return false;
    out.Kind = FlatNumberKind::Integer;
    out.Int = negative ? static_cast<S64>(0 - mantissa) : static_cast<S64>(mantissa);
    out.Real = static_cast<F64>(out.Int);
    return true;
  }
  if (p[i] != '.') return false;
  const size_t fracStart = ++i;
  while (i < n && static_cast<unsigned char>(p[i] - '0') <= 9) mantissa = mantissa * 10 + static_cast<U64>(p[i++] - '0');
  const size_t fractionDigits = i - fracStart;
  if (i != n || intDigits + fractionDigits == 0 || intDigits + fractionDigits > 15) return false;
  F64 v = static_cast<F64>(mantissa);
  // For -12.50 the mantissa is 1250 with two fraction digits, so 1250 / 100 gives 12.5, negated
  // below.
  v = fractionDigits == 0 ? v * kPow10[0] : v / kPow10[fractionDigits];
  out.Kind = FlatNumberKind::Real;
  out.Real = negative ? -v : v;
  // The range test must come first, because casting a double outside the S64 range is undefined.
  // 12.0 sets Int to 12, while 12.5 leaves it 0.
  if (v < 9.2e18 && static_cast<F64>(static_cast<S64>(out.Real)) == out.Real) out.Int = static_cast<S64>(out.Real);
  return true;
}
}  // namespace

namespace {
// Every other text (p/n trimmed, not empty): exponents, long digit strings, invalid texts.
[[gnu::noinline]] FlatNumber parseGeneral(const char* p, size_t n) {
  FlatNumber out;
  size_t i = 0;
  bool negative = false;
  if (p[i] == '-' || p[i] == '+') negative = p[i++] == '-';
  U64 mantissa = 0;
  int significant = 0;   // digits kept in the mantissa (leading zeros not counted)
  int dropped = 0;       // integer digits beyond 19 significant ones
  int fractionDigits = 0;
  bool anyDigit = false, point = false, lost = false;
  for (; i < n; ++i) {
    const char c = p[i];
    if (c >= '0' && c <= '9') {
      anyDigit = true;
      // Nineteen digits always fit 64 bits; twenty may not.
      if (significant < 19) {
        // Zeros before the first nonzero digit still count as fraction digits: 0.00012 gives
        // mantissa 12 and fractionDigits 5.
        if (mantissa != 0 || c != '0') ++significant;
        mantissa = mantissa * 10 + static_cast<U64>(c - '0');
        if (point) ++fractionDigits;
      } else {
        lost = lost || c != '0';
        if (!point) ++dropped;
      }
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (!anyDigit) {
    out.Kind = FlatNumberKind::Invalid;
    return out;
  }
  int exponent = 0;
  bool hasExponent = false;
  if (i < n && (p[i] == 'e' || p[i] == 'E')) {
    hasExponent = true;
    ++i;
    bool expNegative = false;
    if (i < n && (p[i] == '-' || p[i] == '+')) expNegative = p[i++] == '-';
    const size_t start = i;
    while (i < n && p[i] >= '0' && p[i] <= '9') {
      // Growth stops at six digits so that a long exponent cannot overflow the int.
      if (exponent < 100000) exponent = exponent * 10 + (p[i] - '0');
      ++i;
    }
    if (i == start) {
      out.Kind = FlatNumberKind::Invalid;
      return out;
    }
    if (expNegative) exponent = -exponent;
  }
  if (i != n) {
    out.Kind = FlatNumberKind::Invalid;
    return out;
  }
  // 12.5e3 has mantissa 125 and scale 3 + 0 - 1 = 2, hence 125 * 100 = 12500.
  const int scale10 = exponent + dropped - fractionDigits;
  if (!point && !hasExponent && dropped == 0 && !lost) {
    // An integer text: exact when it fits 64 bits.
    if (mantissa <= static_cast<U64>(INT64_MAX) || (negative && mantissa == static_cast<U64>(INT64_MAX) + 1)) {
      out.Kind = FlatNumberKind::Integer;
      // Negating as unsigned also covers -9223372036854775808, whose magnitude has no positive
      // S64.
      out.Int = negative ? static_cast<S64>(0 - mantissa) : static_cast<S64>(mantissa);
      out.Real = static_cast<F64>(out.Int);
      return out;
    }
  }
  if (significant > 15 || lost || scale10 > 22 || scale10 < -22) return fallback(p, n);
  F64 v = static_cast<F64>(mantissa);
  v = scale10 >= 0 ? v * kPow10[scale10] : v / kPow10[-scale10];
  out.Kind = FlatNumberKind::Real;
  out.Real = negative ? -v : v;
  if (v < 9.2e18 && static_cast<F64>(static_cast<S64>(out.Real)) == out.Real) out.Int = static_cast<S64>(out.Real);
  return out;
}
}  // namespace

FlatNumber flatParseNumber(const char* text, size_t length) {
  FlatNumber out;
  const char* p = text;
  size_t n = length;
  while (n && (*p == ' ' || *p == '\t')) ++p, --n;
  while (n && (p[n - 1] == ' ' || p[n - 1] == '\t' || p[n - 1] == 0)) --n;
  if (n == 0) return out;
  if (parsePlain(p, n, out)) return out;
  return parseGeneral(p, n);
}
