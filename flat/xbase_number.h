// Number texts of the xBase runtimes: the 15 significant digits of a double (what ecvt gives
// with 15 digits), rounding half away from zero on those digits, and STR's right-justified
// text with `*` filling a width the number does not fit.
#pragma once
#include <string>

#include "util/types.h"

struct FlatXbaseDigits {
  char Digits[16] = {};  // 15 decimal digits, NUL-terminated; all '0' for zero
  int Point = 1;         // position of the decimal point: value = 0.Digits x 10^Point
  bool Negative = false;
};

// The digits of `value` rounded to 15 significant digits; -0.0 gives zero, not negative.
FlatXbaseDigits flatXbaseDigitsOf(F64 value);

// `value` rounded half away from zero to `decimals` decimals, as text without padding
// ("-12.50", "0.00"); a value that rounds to zero has no sign.
std::string flatXbaseNumberText(F64 value, U32 decimals);
// The same text always made from the 15 digits (flatXbaseNumberText takes a shorter road when
// the rounding cannot depend on the digits past the 15th; the two agree on every value).
std::string flatXbaseNumberTextFromDigits(F64 value, U32 decimals);

// STR(value, width, decimals): right-justified in `width` characters filled with `pad`
// (STRZERO pads with '0' after the sign); all `*` when the text is longer than `width`.
std::string flatXbaseStr(F64 value, U32 width, U32 decimals, char pad = ' ');
