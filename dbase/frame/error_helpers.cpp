/*
 * Creates entries on the current thread's error list and extends the text of entries already
 * there.
 */
#include "dbase/frame/error_helpers.h"

#include <string>

#include "dbase/types/resource_strings.h"

namespace {

void appendResourceString(UtError& entry, U32 number) {
  std::string text = dbfResourceString(number);
  if (text.empty()) return;
  // Text already ending in a blank or colon gets no second separator.
  if (!entry.Text.empty() && entry.Text.back() != ' ' && entry.Text.back() != ':') entry << ": ";
  entry << text;
}

}  // namespace

UtErrorKeeper& getErrorList() { return utCurrentErrors(); }

UtError& addError(U32 number) { return getErrorList().addError(number); }

UtError& addWarning(U32 number) {
  UtError& e = getErrorList().addWarning(number);
  // ODBC reserves class 01 for warnings, so any other state the number brings is replaced by the
  // general warning 01000.
  if (e.State[0] != '0' || e.State[1] != '1') e.setState("01000");
  return e;
}

UtError& addError(U32 number, std::string_view text) {
  UtError& e = getErrorList().addError(number);
  e.Text.assign(text);
  return e;
}

void appendTextToLastError(U32 number) {
  if (UtError* e = getErrorList().getLastError()) appendResourceString(*e, number);
}

void appendTextToErrorAtPos(U32 number, size_t position) {
  UtErrorKeeper& list = getErrorList();
  if (position < list.getCount()) appendResourceString(list.at(position), number);
}
