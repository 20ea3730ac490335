// Calendar helpers shared by the engine and the driver: Julian day numbers (the day count that
// FoxPro timestamp columns store; 2440588 is 1970-01-01) and the text forms of timestamps.
// Pure functions: no state, no errors recorded.
#pragma once
#include <cstddef>

#include "base/value.h"
#include "util/types.h"

// Julian day number of a proleptic Gregorian date (month 1-12; out-of-range months and days
// are carried into the neighbouring months and years).
S32 BaseDateToJulian(S32 year, S32 month, S32 day);
// The date of a Julian day number.
void BaseJulianToDate(S32 julian, S16& year, U16& month, U16& day);

// A timestamp as a double: Julian day number plus the fraction of the day.
F64 flatTimestampToDouble(const BaseTimestamp& stamp);
BaseTimestamp flatDoubleToTimestamp(F64 value);

constexpr int FLAT_TIMESTAMP_STYLE_TTOC = 0;     // "MM/DD/YY HH:MM:SS AM" (20 characters)
constexpr int FLAT_TIMESTAMP_STYLE_COMPACT = 1;  // "YYYYMMDDHHMMSS" (14 characters)
constexpr int FLAT_TIMESTAMP_STYLE_ISO = 2;      // "YYYY-MM-DD HH:MM:SS" (19 characters)

// Formats a timestamp held as a double (flatTimestampToDouble) in `style` into `dest`, which
// must hold 21 bytes; the text is NUL-terminated. Returns the text length.
size_t TimestampToString(char* dest, F64 value, int style);

// "YYYY-MM-DD" into `dest` (11 bytes, NUL-terminated); returns 10.
size_t flatFormatDate(char* dest, const BaseDate& date);
// "YYYY-MM-DD HH:MM:SS" into `dest` (20 bytes, NUL-terminated); returns 19.
size_t flatFormatTimestamp(char* dest, const BaseTimestamp& stamp);

// Parses "YYYY-MM-DD", "YYYYMMDD" (optionally followed by a time part) or a timestamp
// "YYYY-MM-DD HH:MM:SS[.fff]" (a 'T' separator too); false when the text is not one of them or
// a part is out of range. Leading and trailing blanks are ignored.
bool flatParseDate(const char* text, size_t length, BaseDate& date);
bool flatParseTimestamp(const char* text, size_t length, BaseTimestamp& stamp);
// True when the date exists in the calendar.
bool flatIsValidDate(S32 year, S32 month, S32 day);
