// A fixture table for xBase expression tests: columns with their types and one record's typed
// values, served through the expression schema and record interfaces.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "flat/date_time.h"
#include "flat/xbase_value.h"

struct XbTestColumn {
  std::string Name;
  char Type;
  U32 Width;
  S16 Scale;
  FlatXbaseValue Value;
};

class XbTestTable : public FlatXbaseSchema, public FlatXbaseRecord {
 public:
  std::vector<XbTestColumn> Columns;
  std::string Alias = "PEOPLE";
  bool Deleted = false;
  U32 RecordNumber = 7;

  bool findColumn(std::string_view name, FlatXbaseColumn& column) const override {
    for (size_t i = 0; i < Columns.size(); ++i) {
      std::string a(name), b = Columns[i].Name;
      for (char& c : a) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (a != b) continue;
      column = {static_cast<U16>(i), Columns[i].Type, Columns[i].Width, Columns[i].Scale};
      return true;
    }
    return false;
  }
  std::string_view getAlias() const override { return Alias; }
  UtStatus getColumnValue(U16 index, FlatXbaseValue& value) const override {
    value = Columns[index].Value;
    return UTSUCCESS;
  }
  bool isDeleted() const override { return Deleted; }
  U32 getRecordNumber() const override { return RecordNumber; }
};

inline S32 xbDay(int y, int m, int d) { return BaseDateToJulian(y, m, d); }

// The fixture record: NAME C(10), FIRST C(8), QTY N(6,2), NEG N(8), BORN D, EMPTYD D, OK L,
// STAMP T, CNT I, PRICE Y, NULLC C(5) (NULL), NOTES M.
inline XbTestTable xbFixtureTable() {
  XbTestTable t;
  t.Columns = {
      {"NAME", 'C', 10, 0, FlatXbaseValue::character("Smith     ")},
      {"FIRST", 'C', 8, 0, FlatXbaseValue::character("ann     ")},
      {"QTY", 'N', 6, 2, FlatXbaseValue::number(12.5)},
      {"NEG", 'N', 8, 0, FlatXbaseValue::number(-1234567)},
      {"BORN", 'D', 8, 0, FlatXbaseValue::date(xbDay(1969, 7, 20))},
      {"EMPTYD", 'D', 8, 0, FlatXbaseValue::date(0)},
      {"OK", 'L', 1, 0, FlatXbaseValue::logical(true)},
      {"STAMP", 'T', 8, 0, FlatXbaseValue::timestamp(xbDay(2024, 1, 31) + (13 * 3600 + 45 * 60 + 10) / 86400.0)},
      {"CNT", 'I', 4, 0, FlatXbaseValue::number(42)},
      {"PRICE", 'Y', 8, 4, FlatXbaseValue::number(3.25)},
      {"NULLC", 'C', 5, 0, FlatXbaseValue::null(FlatXbaseType::Character)},
      {"NOTES", 'M', 10, 0, FlatXbaseValue::character("")},
  };
  return t;
}

// A value as text for tables of expected results: C:'..' (bytes outside 0x20-0x7E as \xHH),
// N:%.15g, D:YYYYMMDD (blank for the empty date), L:T/F, T:YYYYMMDDHHMMSS, NULL.
inline std::string xbRender(const FlatXbaseValue& v) {
  if (v.Null) return "NULL";
  char buf[64];
  switch (v.Type) {
    case FlatXbaseType::Character: {
      std::string s = "C:'";
      for (unsigned char c : v.Text) {
        if (c >= 0x20 && c < 0x7F) {
          s += static_cast<char>(c);
        } else {
          std::snprintf(buf, sizeof buf, "\\x%02X", c);
          s += buf;
        }
      }
      return s + "'";
    }
    case FlatXbaseType::Numeric: std::snprintf(buf, sizeof buf, "N:%.15g", v.Number); return buf;
    case FlatXbaseType::Date: {
      if (v.Day == 0) return "D:        ";
      S16 y;
      U16 m, d;
      BaseJulianToDate(v.Day, y, m, d);
      std::snprintf(buf, sizeof buf, "D:%04d%02u%02u", y, m, d);
      return buf;
    }
    case FlatXbaseType::Logical: return v.Logical ? "L:T" : "L:F";
    case FlatXbaseType::Timestamp: {
      char t[24];
      TimestampToString(t, v.Stamp, FLAT_TIMESTAMP_STYLE_COMPACT);
      return std::string("T:") + t;
    }
  }
  return "?";
}
