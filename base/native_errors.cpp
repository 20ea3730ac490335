/*
 * Records errors and warnings on the list from utCurrentErrors() and settles which SQLSTATE each
 * entry carries. Calls that name a SQLSTATE go through addByState, which checks it and takes the
 * text from the table here; calls with an ODBC number go through addByOdbcNumber, where the
 * registered catalogue may refine the state. Both warning routes, and addNativeResourceWarning,
 * finish in makeWarningState, so a warning leaves here with a class 01 state.
 */
#include "base/native_errors.h"

#include <cstring>
#include <string_view>

namespace {

bool isWarningState(const char* state) { return state[0] == '0' && state[1] == '1'; }

// Keeps a specific warning state such as 01004 but turns one of another class, say 22003, into
// 01000.
void makeWarningState(UtError& e) {
  if (!isWarningState(e.State)) e.setState("01000");
}

bool isValidState(const char* state) {
  // The length test must come first: it guarantees the loop five characters to read. Lower-case
  // letters fail below, so "hy000" is rejected.
  if (!state || std::strlen(state) != 5) return false;
  for (int i = 0; i < 5; ++i) {
    char c = state[i];
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))) return false;
  }
  return true;
}

struct StateText {
  const char* State;
  const char* Text;
};

// Standard texts of the states the driver and the framework record by state.
constexpr StateText STATE_TEXTS[] = {
    {"01000", "General warning"},
    {"01004", "String data, right truncated"},
    {"01S00", "Invalid connection string attribute"},
    {"01S02", "Option value changed"},
    {"01S07", "Fractional truncation"},
    {"07006", "Restricted data type attribute violation"},
    {"07009", "Invalid descriptor index"},
    {"08001", "Client unable to establish connection"},
    {"08003", "Connection does not exist"},
    {"22001", "String data, right truncated"},
    {"22002", "Indicator variable required but not supplied"},
    {"22003", "Numeric value out of range"},
    {"22007", "Invalid datetime format"},
    {"22008", "Datetime field overflow"},
    {"22012", "Division by zero"},
    {"22018", "Invalid character value for cast specification"},
    {"23000", "Integrity constraint violation"},
    {"24000", "Invalid cursor state"},
    {"25000", "Invalid transaction state"},
    {"42000", "Syntax error or access violation"},
    {"42S01", "Base table or view already exists"},
    {"42S02", "Base table or view not found"},
    {"42S11", "Index already exists"},
    {"42S12", "Index not found"},
    {"42S21", "Column already exists"},
    {"42S22", "Column not found"},
    {"HY000", "General error"},
    {"HY001", "Memory allocation error"},
    {"HY003", "Invalid application buffer type"},
    {"HY009", "Invalid use of null pointer"},
    {"HY010", "Function sequence error"},
    {"HY024", "Invalid attribute value"},
    {"HY090", "Invalid string or buffer length"},
    {"HY092", "Invalid attribute/option identifier"},
    {"HYC00", "Optional feature not implemented"},
};

UtError& addByState(const char* sqlstate, UtErrorKind kind) {
  // A null or malformed state still records an entry, under the general state for its kind.
  const char* state = isValidState(sqlstate) ? sqlstate : (kind == UtErrorKind::Warning ? "01000" : "HY000");
  // The text belongs to the state chosen above, before the warning adjustment: a warning requested
  // as 22003 is recorded with "Numeric value out of range" and then set to 01000.
  UtError& e = utCurrentErrors().addErrorWithState(state, 0, baseStandardStateText(state), kind);
  if (kind == UtErrorKind::Warning) makeWarningState(e);
  return e;
}

UtError& addByOdbcNumber(U32 odbcNumber, U32 native, UtErrorKind kind) {
  UtError& e = utCurrentErrors().addOdbcError(odbcNumber, native, kind);
  const UtErrorCatalog* c = utGetErrorCatalog();
  // Stays null when the native number is 0 or no catalogue is registered, which leaves the state
  // that the ODBC number gave.
  const char* own = native && c ? c->stateFor(native) : nullptr;
  // HY000 is skipped because it would overwrite a more precise state with the general one.
  if (own && std::string_view(own) != "HY000") e.setState(own);
  // Has to follow the catalogue's state, which may not be a warning: a native with 42S02 ends up
  // as 01000 here.
  if (kind == UtErrorKind::Warning) makeWarningState(e);
  return e;
}

}  // namespace

const char* baseStandardStateText(const char* sqlstate) {
  if (sqlstate) {
    for (const StateText& s : STATE_TEXTS) {
      if (std::strcmp(s.State, sqlstate) == 0) return s.Text;
    }
  }
  return "General error";
}

UtError& addNativeResourceError(U32 number) { return utCurrentErrors().addError(number); }

UtError& addNativeResourceError(S32 stateClass, U32 number) {
  return utCurrentErrors().addErrorWithClass(stateClass, number);
}

UtError& addNativeResourceWarning(U32 number) {
  UtError& e = utCurrentErrors().addWarning(number);
  makeWarningState(e);
  return e;
}

UtError& addOdbcError(const char* sqlstate) { return addByState(sqlstate, UtErrorKind::Error); }

UtError& addOdbcWarning(const char* sqlstate) { return addByState(sqlstate, UtErrorKind::Warning); }

UtError& addOdbcError(U32 odbcNumber, U32 native) {
  return addByOdbcNumber(odbcNumber, native, UtErrorKind::Error);
}

UtError& addOdbcWarning(U32 odbcNumber, U32 native) {
  return addByOdbcNumber(odbcNumber, native, UtErrorKind::Warning);
}
