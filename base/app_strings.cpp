/*
 * Converts text at the ODBC boundary between the engine's UTF-8 and the form the current call
 * uses. The conversion functions look up the thread's innermost scope at each call, so one
 * internal function serves narrow and wide entry points without an extra parameter. Without a
 * scope, output is narrow. Wide input is converted and handed to the scope to keep, so the
 * resulting view must not outlive that scope.
 */
#include "base/app_strings.h"

#include <cstring>

#include "base/convert.h"
#include "base/unicode.h"

namespace {

thread_local BaseAppStringsScope* CurrentScope = nullptr;

// SQLWCHAR is UTF-16 in unixODBC's headers (an unsigned short), whatever wchar_t is.
static_assert(sizeof(SQLWCHAR) == sizeof(char16_t));

// Turns an application length into UTF-16 units: in WideBytes form 7 bytes give 3 units, the odd
// byte being dropped. The length must not be negative, since the cast would make it huge; both
// callers check first.
size_t unitsOf(BaseAppStringForm form, SQLLEN length) {
  return form == BaseAppStringForm::WideBytes ? static_cast<size_t>(length) / sizeof(SQLWCHAR)
                                              : static_cast<size_t>(length);
}

}  // namespace

BaseAppStringsScope::BaseAppStringsScope(BaseAppStringForm form) : Form(form), Outer(CurrentScope) {
  CurrentScope = this;
}

BaseAppStringsScope::~BaseAppStringsScope() { CurrentScope = Outer; }

std::string_view BaseAppStringsScope::keep(std::string text) {
  // A list never relocates its elements, so views returned earlier stay valid as more arguments
  // are kept.
  Kept.push_back(std::move(text));
  return Kept.back();
}

BaseAppStringsScope* baseCurrentAppStrings() { return CurrentScope; }

bool baseCopyOutAppString(std::string_view text, SQLPOINTER buffer, SQLLEN bufferLength, SQLLEN& length) {
  BaseAppStringsScope* scope = CurrentScope;
  BaseAppStringForm form = scope ? scope->getForm() : BaseAppStringForm::Narrow;
  if (form == BaseAppStringForm::Narrow) {
    // Set before any early return, so a call with a null buffer still learns the full length.
    length = static_cast<SQLLEN>(text.size());
    if (!buffer) return false;
    if (bufferLength <= 0) return !text.empty();
    size_t n = baseUtf8PrefixFitting(text, static_cast<size_t>(bufferLength) - 1);
    std::memcpy(buffer, text.data(), n);
    static_cast<char*>(buffer)[n] = '\0';
    return n < text.size();
  }
  std::u16string wide = baseUtf8ToUtf16(text);
  length = static_cast<SQLLEN>(form == BaseAppStringForm::WideBytes ? wide.size() * sizeof(SQLWCHAR) : wide.size());
  if (!buffer) return false;
  size_t capacity = bufferLength > 0 ? unitsOf(form, bufferLength) : 0;
  if (capacity == 0) return !wide.empty();
  size_t n = std::min(wide.size(), capacity - 1);
  // For one letter and a surrogate pair (3 units) with capacity 3, n starts at 2, would end on the
  // high half, and drops to 1.
  if (n < wide.size() && n > 0 && wide[n - 1] >= 0xD800 && wide[n - 1] <= 0xDBFF) --n;  // keep the pair whole
  std::memcpy(buffer, wide.data(), n * sizeof(SQLWCHAR));
  static_cast<SQLWCHAR*>(buffer)[n] = 0;
  return n < wide.size();
}

void baseCopyOutState(std::string_view state, SQLPOINTER buffer) {
  if (!buffer) return;
  bool wide = baseAppStringsAreWide();
  for (size_t i = 0; i < 6; ++i) {
    char c = i < 5 && i < state.size() ? state[i] : '\0';
    if (wide) {
      static_cast<SQLWCHAR*>(buffer)[i] = static_cast<SQLWCHAR>(c);
    } else {
      static_cast<char*>(buffer)[i] = c;
    }
  }
}

bool baseReadWideInput(const void* text, SQLLEN length, std::string_view& out) {
  BaseAppStringsScope* scope = CurrentScope;
  if (!text) {
    out = std::string_view();
    return true;
  }
  const auto* units = static_cast<const SQLWCHAR*>(text);
  size_t count = 0;
  if (length == SQL_NTS) {
    while (units[count] != 0) ++count;
  } else if (length < 0) {
    return false;
  } else {
    count = unitsOf(scope ? scope->getForm() : BaseAppStringForm::WideChars, length);
  }
  std::u16string wide(count, u'\0');
  if (count) std::memcpy(wide.data(), units, count * sizeof(SQLWCHAR));
  std::string utf8 = baseUtf16ToUtf8(wide);
  out = scope ? scope->keep(std::move(utf8)) : std::string_view();
  return true;
}
