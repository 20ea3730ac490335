// Parsing of numbers from length-bounded bytes (record fields are not NUL-terminated): exact
// for up to 15 significant digits without calling the C library; longer texts fall back to
// strtod on a NUL-terminated copy.
#pragma once
#include <cstddef>

#include "util/types.h"

enum class FlatNumberKind : U8 { Empty, Integer, Real, Invalid };

struct FlatNumber {
  FlatNumberKind Kind = FlatNumberKind::Empty;
  S64 Int = 0;   // Integer: the value (also set for a Real that is integral and fits)
  F64 Real = 0;  // Integer and Real: the value as a double
};

// Parses [blanks][sign]digits[.digits][e[sign]digits][blanks]. All blanks (or nothing) is
// Empty; a text with no digits or with other characters is Invalid. A text without point and
// exponent that fits 64 bits is Integer, anything else Real.
FlatNumber flatParseNumber(const char* text, size_t length);
