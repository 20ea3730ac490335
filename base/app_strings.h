// The form of the string arguments of the ODBC call in progress on this thread. The engine's
// text is UTF-8; a narrow (ANSI) entry point hands it over as it is, a wide (W) entry point as
// UTF-16 SQLWCHARs, with lengths counted in characters or in bytes as ODBC says for that
// function. An exported W function opens a BaseAppStringsScope for the call and then runs the
// same internal function as its ANSI twin; baseInputString and baseCopyOutString follow it.
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <list>
#include <string>
#include <string_view>

#include "util/types.h"

enum class BaseAppStringForm : U8 {
  Narrow,     // SQLCHAR, lengths in bytes
  WideChars,  // SQLWCHAR, lengths and buffer sizes in characters (SQLWCHAR units)
  WideBytes,  // SQLWCHAR, lengths and buffer sizes in bytes (attributes, fields, information)
};

// Sets the form for the scope's lifetime and owns the UTF-8 copies of wide input arguments,
// which stay valid until the scope ends. Scopes nest; the innermost one counts.
class BaseAppStringsScope {
 public:
  explicit BaseAppStringsScope(BaseAppStringForm form);
  ~BaseAppStringsScope();
  BaseAppStringsScope(const BaseAppStringsScope&) = delete;
  BaseAppStringsScope& operator=(const BaseAppStringsScope&) = delete;

  BaseAppStringForm getForm() const { return Form; }
  // Keeps `text` alive for the rest of the call and returns a view of the kept copy.
  std::string_view keep(std::string text);

 private:
  BaseAppStringForm Form;
  BaseAppStringsScope* Outer;
  std::list<std::string> Kept;
};

// The innermost scope of this thread, or null when the call is a narrow one.
BaseAppStringsScope* baseCurrentAppStrings();
inline bool baseAppStringsAreWide() {
  BaseAppStringsScope* s = baseCurrentAppStrings();
  return s && s->getForm() != BaseAppStringForm::Narrow;
}

// Copies UTF-8 `text` into an application buffer in the current form: NUL terminated, cut at
// a character boundary (never inside a UTF-8 sequence or a surrogate pair), `*length` the full
// length in the form's unit. Records nothing: returns true when the text was cut.
bool baseCopyOutAppString(std::string_view text, SQLPOINTER buffer, SQLLEN bufferLength, SQLLEN& length);

// Writes the five-character SQLSTATE and its terminator (six characters) in the current form.
void baseCopyOutState(std::string_view state, SQLPOINTER buffer);

// Reads a wide input argument (SQL_NTS or a length in the current form's unit) as UTF-8 kept by
// the current scope. False for a negative length that is not SQL_NTS.
bool baseReadWideInput(const void* text, SQLLEN length, std::string_view& out);
