// String helpers: ASCII case-insensitive and locale collation comparisons, SQL LIKE matching,
// case changes, right trimming, and the lead-byte and letter tests of double-byte code pages.
// Byte-oriented and locale-independent except strCompareIntl; none of them allocates or fails.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "util/status.h"
#include "util/types.h"

// ASCII case-insensitive comparison: < 0, 0, > 0 as the bytes compare after folding A-Z to
// a-z (unsigned); a proper prefix compares lower. A null pointer reads as "".
int strCompareCi(std::string_view a, std::string_view b);
int strCompareCi(const char* a, const char* b);

// Comparison by the collation of a locale ("de_DE.UTF-8" ...); strings that collate equal are
// ordered by their bytes, so the order is total. Comparison stops at an embedded NUL.
// Without a usable locale (none set, "C", "POSIX", or it could not be loaded) bytes are compared.
int strCompareIntl(const char* a, size_t aLength, const char* b, size_t bLength);
inline int strCompareIntl(std::string_view a, std::string_view b) {
  return strCompareIntl(a.data(), a.size(), b.data(), b.size());
}
// Chooses the process-wide collation of strCompareIntl: a locale name, "" for the
// environment's LC_COLLATE/LANG, null for plain byte order. UT_ERR_BAD_ARGUMENT when the
// locale cannot be loaded (the previous choice stays). Until called, byte order is used.
UtStatus utSetCollationLocale(const char* name);
// True while strCompareIntl follows a locale rather than byte order.
bool utHasCollationLocale();

// SQL LIKE: "%" matches any run of bytes (also none), "_" one byte; `escapeChar` (0 for none)
// makes the byte after it literal (an escape at the very end is itself literal). ASCII case
// folded when `caseInsensitive`. Runs in O(text x pattern) at worst, never backtracks exponentially.
bool strLike(std::string_view text, std::string_view pattern, char escapeChar = '\0',
             bool caseInsensitive = false);

// ASCII case changes in place; each returns its argument. The length forms change exactly
// `length` bytes (NULs included), for fixed-width keys.
char* strUpper(char* text);
char* strLower(char* text);
char* strUpper(char* text, size_t length);
char* strLower(char* text, size_t length);
std::string strUpperCopy(std::string_view text);
std::string strLowerCopy(std::string_view text);

// Removes trailing blanks (spaces) in place; returns its argument.
char* strRightTrim(char* text);
// The view without its trailing blanks.
std::string_view strRightTrimmed(std::string_view text);

// Code pages with double-byte characters: Shift-JIS 932, GBK 936, Korean 949, Big5 950.
bool utIsDoubleByteCodePage(U32 codePage);
// True when `byte` starts a two-byte character in `codePage`; false in single-byte code pages.
bool utIsLeadByte(U8 byte, U32 codePage);
// The length (1 or 2) of the character at `text` (NUL-terminated) in `codePage`; a lead byte
// followed by NUL counts as 1.
size_t utCharLength(const char* text, U32 codePage);
// ASCII letters (and digits for utIsAlphaNumeric).
bool utIsAlpha(U8 byte);
bool utIsAlphaNumeric(U8 byte);
// The character at `text`: an ASCII letter (or digit), or a double-byte character of
// `codePage`, which counts as a letter as the xBase products allow in names.
bool utIsAlpha(const char* text, U32 codePage);
bool utIsAlphaNumeric(const char* text, U32 codePage);
