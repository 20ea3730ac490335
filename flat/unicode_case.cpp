/*
 * Replaces SQLite's one-argument upper() and lower() on a database connection with versions that
 * also map letters outside ASCII. Both SQL functions go through changeCase, which passes NULL
 * through and hands other values, as text, to flatChangeCase. That walks the bytes and looks up
 * non-ASCII characters in one shared locale.
 */
#include "flat/unicode_case.h"

#include <locale.h>
#include <wctype.h>

#include "base/unicode.h"

namespace {

// The C library's Unicode case tables (the C.UTF-8 locale); null when it is missing.
locale_t unicodeLocale() {
  static const locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return l;
}

void changeCase(sqlite3_context* ctx, int, sqlite3_value** argv, bool upper) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  const char* p = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  // The length is asked for after sqlite3_value_text, which may convert the value: the number 12
  // becomes two bytes of text.
  const std::string_view text(p ? p : "", static_cast<size_t>(sqlite3_value_bytes(argv[0])));
  const std::string out = flatChangeCase(text, upper);
  // SQLite must copy the bytes, since out is destroyed on return.
  sqlite3_result_text64(ctx, out.data(), out.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void upperFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv) { changeCase(ctx, argc, argv, true); }
void lowerFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv) { changeCase(ctx, argc, argv, false); }

}  // namespace

std::string flatChangeCase(std::string_view text, bool upper) {
  const locale_t l = unicodeLocale();
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[pos]);
    if (c < 0x80) {
      out += static_cast<char>(upper ? (c >= 'a' && c <= 'z' ? c - 32 : c) : (c >= 'A' && c <= 'Z' ? c + 32 : c));
      ++pos;
      continue;
    }
    const size_t start = pos;
    const U32 cp = baseDecodeUtf8(text, pos);
    // A decoded replacement character means bad input unless the source bytes are its own
    // encoding, EF BF BD. Without the locale, non-ASCII text is copied unchanged.
    if (!l || (cp == BASE_REPLACEMENT_CHAR && text.substr(start, pos - start) != "\xEF\xBF\xBD")) {
      out.append(text.substr(start, pos - start));  // not UTF-8: the bytes as they stand
      continue;
    }
    // The encoded length can change: dotless i (U+0131, two bytes) uppercases to the one-byte I.
    baseAppendUtf8(out, static_cast<U32>(upper ? towupper_l(static_cast<wint_t>(cp), l)
                                               : towlower_l(static_cast<wint_t>(cp), l)));
  }
  return out;
}

int flatRegisterUnicodeCase(sqlite3* db) {
  const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  int rc = sqlite3_create_function_v2(db, "upper", 1, flags, nullptr, upperFunction, nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK)
    rc = sqlite3_create_function_v2(db, "lower", 1, flags, nullptr, lowerFunction, nullptr, nullptr, nullptr);
  return rc;
}
