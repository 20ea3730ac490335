// The SQLSTATEs that the value conversions record, and the two calls that record them.
// Entries carry native number 0 and the standard ODBC text of their state.
#pragma once
#include "base/convert.h"

struct BaseConvertDiagnostic {
  const char* State;
  const char* Text;
};

inline constexpr BaseConvertDiagnostic BASE_STATE_TRUNCATED{"01004", "String data, right truncated"};
inline constexpr BaseConvertDiagnostic BASE_STATE_FRACTION_TRUNCATED{"01S07", "Fractional truncation"};
inline constexpr BaseConvertDiagnostic BASE_STATE_RESTRICTED_TYPE{"07006", "Restricted data type attribute violation"};
inline constexpr BaseConvertDiagnostic BASE_STATE_INDICATOR_REQUIRED{"22002", "Indicator variable required but not supplied"};
inline constexpr BaseConvertDiagnostic BASE_STATE_OUT_OF_RANGE{"22003", "Numeric value out of range"};
inline constexpr BaseConvertDiagnostic BASE_STATE_INVALID_DATETIME{"22007", "Invalid datetime format"};
inline constexpr BaseConvertDiagnostic BASE_STATE_DATETIME_OVERFLOW{"22008", "Datetime field overflow"};
inline constexpr BaseConvertDiagnostic BASE_STATE_INVALID_CHARACTER{"22018", "Invalid character value for the conversion"};
inline constexpr BaseConvertDiagnostic BASE_STATE_PROGRAM_TYPE{"HY003", "Program type out of range"};
inline constexpr BaseConvertDiagnostic BASE_STATE_NULL_POINTER{"HY009", "Invalid use of null pointer"};
inline constexpr BaseConvertDiagnostic BASE_STATE_INVALID_LENGTH{"HY090", "Invalid string or buffer length"};

inline BaseConvertResult baseConvertError(UtErrorKeeper& diag, const BaseConvertDiagnostic& d) {
  diag.addErrorWithState(d.State, 0, d.Text, UtErrorKind::Error);
  return BaseConvertResult::Error;
}

inline BaseConvertResult baseConvertWarning(UtErrorKeeper& diag, const BaseConvertDiagnostic& d) {
  diag.addErrorWithState(d.State, 0, d.Text, UtErrorKind::Warning);
  return BaseConvertResult::SuccessWithInfo;
}

// Names what the entries added to `diag` from position `mark` on were converting, so that
// every conversion diagnostic says which column or parameter (and row) it is about: appends
// " (column 3, row 2)" and the like.
inline void baseNameConversion(UtErrorKeeper& diag, size_t mark, const char* what, size_t number, size_t row = 0) {
  for (size_t i = mark; i < diag.getCount(); ++i) {
    UtError& e = diag.at(i);
    e.Row = row ? static_cast<S64>(row) : 1;  // a single row or parameter set is the first
    e.Column = static_cast<S32>(number);
    e << " (" << what << " " << number;
    if (row) e << ", row " << row;
    e << ")";
  }
}
