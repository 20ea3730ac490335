// Small builders shared by the conversion tests: column descriptions and byte images of C values.
#pragma once
#include <cstring>
#include <string>

#include "base/convert.h"

inline BaseColumnInfo testColumn(S16 sqlType, U64 columnSize = 255, S16 decimalDigits = 0, bool fixed = false) {
  BaseColumnInfo c;
  c.SqlType = sqlType;
  c.ColumnSize = columnSize;
  c.DecimalDigits = decimalDigits;
  c.FixedLength = fixed;
  return c;
}

template <typename T>
std::string bytesOf(const T& value) {
  std::string s(sizeof value, '\0');
  std::memcpy(s.data(), &value, sizeof value);
  return s;
}

// UTF-16 code units as bytes (SQLWCHAR is 2 bytes, native order).
inline std::string wideBytes(std::u16string_view units) {
  return std::string(reinterpret_cast<const char*>(units.data()), units.size() * 2);
}

inline const char* lastState(const UtErrorKeeper& diag) {
  return diag.getCount() ? diag.at(diag.getCount() - 1).State : "";
}
