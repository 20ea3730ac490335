// Text forms of numbers, dates and times used by the conversions. Formatting never depends on
// the C locale; the parsers tell "not this kind of value" apart from "well formed but invalid".
#pragma once
#include <string>
#include <string_view>

#include "base/value.h"
#include "util/types.h"

// A decimal number taken exactly from its text: value = Digits x 10^Exponent.
struct BaseDecimal {
  bool Negative = false;
  std::string Digits;  // significant digits without leading zeros; empty for zero
  S32 Exponent = 0;
};

std::string baseFormatInteger(S64 value);
// The shortest text that reads back as `value`, cut to `maxDigits` significant digits when it
// needs more; fixed notation unless the exponent is below -4 or at least `maxDigits`.
std::string baseFormatReal(F64 value, int maxDigits);
// `value` rounded to exactly `decimals` digits after the point (no point when 0).
std::string baseFormatFixed(F64 value, int decimals);
std::string baseFormatDate(const BaseDate& date);        // YYYY-MM-DD
std::string baseFormatTime(const BaseTime& time);        // HH:MM:SS
std::string baseFormatTimestamp(const BaseTimestamp& stamp);  // YYYY-MM-DD HH:MM:SS[.fff...]

// Spaces around, an optional sign, digits with an optional point, an optional exponent.
bool baseParseDecimal(std::string_view text, BaseDecimal& out);
// The integral part's magnitude; `fraction` is set when nonzero digits were dropped.
// False when the magnitude does not fit 64 bits.
bool baseDecimalToMagnitude(const BaseDecimal& number, U64& magnitude, bool& fraction);
// The nearest double; false when the number is beyond the double range.
bool baseDecimalToReal(const BaseDecimal& number, F64& out);
// A decimal of `value`: exact for the integer, from its shortest round-trip text for the real.
BaseDecimal baseDecimalOfInteger(S64 value);
BaseDecimal baseDecimalOfReal(F64 value);

enum class BaseDateTimeKind : U8 { Date, Time, Timestamp };
enum class BaseDateTimeParse : U8 { Ok, NotDateTime, Invalid };
// 'YYYY-MM-DD', 'HH:MM:SS[.fraction]', 'YYYY-MM-DD HH:MM:SS[.fraction]' ('T' may stand for the
// blank) and the escapes {d '...'}, {t '...'}, {ts '...'}, with spaces around.
BaseDateTimeParse baseParseDateTime(std::string_view text, BaseTimestamp& out, BaseDateTimeKind& kind);
bool baseIsValidDate(S32 year, U32 month, U32 day);
bool baseIsValidTime(U32 hour, U32 minute, U32 second);
// Today's date in local time (a time converted to a timestamp takes it, as ODBC defines).
BaseDate baseCurrentDate();
