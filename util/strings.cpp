/*
 * String helpers for comparing, matching, case mapping, trimming and double-byte text. Case rules
 * cover ASCII letters alone and do not depend on the C locale; other bytes pass unchanged. The
 * international comparison is the part with shared state: it reads one process-wide collation
 * locale through an atomic pointer, and falls back to byte order when none is set. Lengths and
 * offsets are in bytes throughout.
 */
#include "util/strings.h"

#include <locale.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "util/error.h"

namespace {

inline unsigned char foldAscii(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }
inline unsigned char upperAscii(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c; }

// The collation in force. Locales once installed are never freed, so a comparison running on
// another thread while the choice changes still holds a valid object; they are few and small.
std::atomic<locale_t> Collation{static_cast<locale_t>(nullptr)};
// Guards the list of installed locales only; comparisons read Collation without taking it.
std::mutex CollationMutex;
std::vector<locale_t>& installedLocales() {
  static auto* list = new std::vector<locale_t>;  // never destroyed, like the locales it holds
  return *list;
}

bool isByteOrderName(const char* name) {
  return !name || !*name || std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0;
}

// The locale name the environment chooses for collation, as setlocale would read it.
const char* environmentCollationName() {
  // The first variable that is set and not empty wins, so an empty LC_ALL lets LC_COLLATE or LANG
  // decide.
  for (const char* var : {"LC_ALL", "LC_COLLATE", "LANG"}) {
    const char* v = std::getenv(var);
    if (v && *v) return v;
  }
  return nullptr;
}

// Bytes compare as unsigned values, and a string that is a prefix of the other comes first: "ab"
// before "abc".
int compareBytes(const char* a, size_t aLength, const char* b, size_t bLength) {
  const size_t n = aLength < bLength ? aLength : bLength;
  const int c = n ? std::memcmp(a, b, n) : 0;
  if (c != 0) return c < 0 ? -1 : 1;
  return aLength < bLength ? -1 : (aLength > bLength ? 1 : 0);
}

// A NUL-terminated copy on the stack when short enough.
class TerminatedCopy {
 public:
  // strcoll_l needs terminated strings, so the copy ends at the first NUL within the n bytes. Up
  // to 255 bytes fit in Small. Text may point into the object itself, so an instance must not be
  // copied or moved.
  TerminatedCopy(const char* p, size_t n) {
    const void* nul = std::memchr(p, '\0', n);
    if (nul) n = static_cast<const char*>(nul) - p;
    if (n < sizeof(Small)) {
      std::memcpy(Small, p, n);
      Small[n] = '\0';
      Text = Small;
    } else {
      Large.assign(p, n);
      Text = Large.c_str();
    }
  }
  const char* get() const { return Text; }

 private:
  char Small[256];
  std::string Large;
  const char* Text;
};

}  // namespace

// Folding to lower case affects the order, not just equality: "_" (0x5F) sorts before "A", which
// is compared as "a" (0x61).
int strCompareCi(std::string_view a, std::string_view b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    const unsigned char x = foldAscii(static_cast<unsigned char>(a[i]));
    const unsigned char y = foldAscii(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

int strCompareCi(const char* a, const char* b) {
  return strCompareCi(std::string_view(a ? a : ""), std::string_view(b ? b : ""));
}

// A null name selects byte order, an empty one the environment's choice; "C" and "POSIX" also mean
// byte order and load nothing. If the locale cannot be loaded, the collation in force stays. A new
// locale is put on the list before Collation makes it visible to other threads.
UtStatus utSetCollationLocale(const char* name) {
  const char* effective = (name && !*name) ? environmentCollationName() : name;
  locale_t loc = static_cast<locale_t>(nullptr);
  if (!isByteOrderName(effective)) {
    loc = newlocale(LC_COLLATE_MASK, effective, static_cast<locale_t>(nullptr));
    if (!loc) {
      utAddError(UT_ERR_BAD_ARGUMENT) << ": the locale " << effective << " cannot be loaded";
      return UTFAILURE;
    }
    std::lock_guard<std::mutex> guard(CollationMutex);
    installedLocales().push_back(loc);
  }
  Collation.store(loc);
  return UTSUCCESS;
}

bool utHasCollationLocale() { return Collation.load() != static_cast<locale_t>(nullptr); }

int strCompareIntl(const char* a, size_t aLength, const char* b, size_t bLength) {
  if (!a) aLength = 0, a = "";
  if (!b) bLength = 0, b = "";
  // Loaded once, so a change on another thread cannot affect a comparison midway.
  const locale_t loc = Collation.load();
  if (loc) {
    TerminatedCopy x(a, aLength), y(b, bLength);
    const int c = strcoll_l(x.get(), y.get(), loc);
    if (c != 0) return c < 0 ? -1 : 1;
  }
  // Strings that collate as equal are still ordered by their bytes over the full lengths,
  // including what follows a NUL, so 0 means identical content.
  return compareBytes(a, aLength, b, bLength);
}

// Text "aab" against "%ab": after "a" matches, "b" meets the second "a", so the "%" takes one byte
// and matching restarts at text offset 1, where it succeeds. "_" stands for one byte. An escape
// character makes the next pattern byte literal, and stands for itself at the very end; a NUL
// escapeChar turns escaping off.
bool strLike(std::string_view text, std::string_view pattern, char escapeChar, bool caseInsensitive) {
  // Greedy match that remembers only the last "%": on a mismatch, that "%" takes one more
  // byte and matching resumes after it. Earlier "%"s never need revisiting, which bounds the
  // work by text x pattern.
  const size_t none = static_cast<size_t>(-1);
  size_t t = 0, p = 0, starP = none, starT = 0;
  auto same = [caseInsensitive](char x, char y) {
    return caseInsensitive ? foldAscii(static_cast<unsigned char>(x)) == foldAscii(static_cast<unsigned char>(y))
                           : x == y;
  };
  while (t < text.size()) {
    if (p < pattern.size()) {
      const char c = pattern[p];
      const bool isEscape = escapeChar != '\0' && c == escapeChar;
      const bool escaped = isEscape && p + 1 < pattern.size();
      if (!isEscape && c == '%') {
        starP = ++p;
        starT = t;
        continue;
      }
      if (!isEscape && c == '_') {
        ++p, ++t;
        continue;
      }
      const char literal = escaped ? pattern[p + 1] : c;
      if (same(literal, text[t])) {
        p += escaped ? 2 : 1;
        ++t;
        continue;
      }
    }
    if (starP == none) return false;
    p = starP;
    t = ++starT;
  }
  while (p < pattern.size() && pattern[p] == '%' && escapeChar != '%') ++p;
  // Trailing "%"s match nothing and were skipped, unless "%" is itself the escape character;
  // whatever else is left of the pattern means no match.
  return p == pattern.size();
}

char* strUpper(char* text) {
  if (text)
    for (char* p = text; *p; ++p) *p = static_cast<char>(upperAscii(static_cast<unsigned char>(*p)));
  return text;
}

char* strLower(char* text) {
  if (text)
    for (char* p = text; *p; ++p) *p = static_cast<char>(foldAscii(static_cast<unsigned char>(*p)));
  return text;
}

char* strUpper(char* text, size_t length) {
  for (size_t i = 0; text && i < length; ++i) text[i] = static_cast<char>(upperAscii(static_cast<unsigned char>(text[i])));
  return text;
}

char* strLower(char* text, size_t length) {
  for (size_t i = 0; text && i < length; ++i) text[i] = static_cast<char>(foldAscii(static_cast<unsigned char>(text[i])));
  return text;
}

std::string strUpperCopy(std::string_view text) {
  std::string s(text);
  // The overload with a length is used so that a NUL inside the text does not stop the conversion.
  strUpper(s.data(), s.size());
  return s;
}

std::string strLowerCopy(std::string_view text) {
  std::string s(text);
  strLower(s.data(), s.size());
  return s;
}

// Cuts in place by writing a new terminator. Only spaces go; tabs and line ends stay.
char* strRightTrim(char* text) {
  if (!text) return text;
  size_t n = std::strlen(text);
  while (n > 0 && text[n - 1] == ' ') --n;
  text[n] = '\0';
  return text;
}

// Returns a view into the caller's bytes, so it lives no longer than they do.
std::string_view strRightTrimmed(std::string_view text) {
  size_t n = text.size();
  while (n > 0 && text[n - 1] == ' ') --n;
  return text.substr(0, n);
}

bool utIsDoubleByteCodePage(U32 codePage) {
  return codePage == 932 || codePage == 936 || codePage == 949 || codePage == 950;
}

bool utIsLeadByte(U8 byte, U32 codePage) {
  switch (codePage) {
    case 932:  // Shift-JIS: 0x81-0x9F and 0xE0-0xFC
      return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
    case 936:  // GBK
    case 949:  // Unified Hangul Code
    case 950:  // Big5
      return byte >= 0x81 && byte <= 0xFE;
    default:
      return false;
  }
}

// `text` must point at the first byte of a character, as a trail byte can look like a lead byte.
// In code page 932, 0x82 0xA0 gives 2, but 0x82 before the terminator gives 1, so stepping by the
// result never jumps over the NUL.
size_t utCharLength(const char* text, U32 codePage) {
  if (!text || !*text) return 0;
  return utIsLeadByte(static_cast<U8>(text[0]), codePage) && text[1] != '\0' ? 2 : 1;
}

bool utIsAlpha(U8 byte) { return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z'); }

bool utIsAlphaNumeric(U8 byte) { return utIsAlpha(byte) || (byte >= '0' && byte <= '9'); }

// A complete double-byte character counts as a letter whatever it is; a single byte must be an
// ASCII letter.
bool utIsAlpha(const char* text, U32 codePage) {
  if (!text || !*text) return false;
  return utCharLength(text, codePage) == 2 || utIsAlpha(static_cast<U8>(text[0]));
}

bool utIsAlphaNumeric(const char* text, U32 codePage) {
  if (!text || !*text) return false;
  return utCharLength(text, codePage) == 2 || utIsAlphaNumeric(static_cast<U8>(text[0]));
}
