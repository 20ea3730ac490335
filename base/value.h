// One column or parameter value as it crosses between the engine and the ODBC framework.
// Text is UTF-8; Text and Binary point at bytes owned by whoever produced the value, valid
// until that producer moves to another row (or, for parameters, until the call returns).
#pragma once
#include <cstddef>
#include <string_view>

#include "util/types.h"

enum class BaseValueKind : U8 { Null, Integer, Real, Text, Binary, Date, Time, Timestamp };

struct BaseDate {
  S16 Year = 0;
  U16 Month = 0;
  U16 Day = 0;
};

struct BaseTime {
  U16 Hour = 0;
  U16 Minute = 0;
  U16 Second = 0;
};

struct BaseTimestamp {
  BaseDate Date;
  BaseTime Time;
  U32 Fraction = 0;  // nanoseconds
};

struct BaseValue {
  BaseValueKind Kind = BaseValueKind::Null;
  S64 Int = 0;                  // Integer
  F64 Real = 0;                 // Real
  const char* Data = nullptr;   // Text (UTF-8) or Binary
  size_t Length = 0;            // bytes at Data
  BaseTimestamp Stamp;          // Date (date part), Time (time part), Timestamp

  bool isNull() const { return Kind == BaseValueKind::Null; }
  std::string_view text() const { return {Data ? Data : "", Length}; }

  static BaseValue null() { return {}; }
  static BaseValue integer(S64 v) {
    BaseValue x;
    x.Kind = BaseValueKind::Integer;
    x.Int = v;
    return x;
  }
  static BaseValue real(F64 v) {
    BaseValue x;
    x.Kind = BaseValueKind::Real;
    x.Real = v;
    return x;
  }
  static BaseValue textOf(std::string_view s) {
    BaseValue x;
    x.Kind = BaseValueKind::Text;
    x.Data = s.data();
    x.Length = s.size();
    return x;
  }
  static BaseValue binaryOf(const void* p, size_t n) {
    BaseValue x;
    x.Kind = BaseValueKind::Binary;
    x.Data = static_cast<const char*>(p);
    x.Length = n;
    return x;
  }
  static BaseValue date(S16 y, U16 m, U16 d) {
    BaseValue x;
    x.Kind = BaseValueKind::Date;
    x.Stamp.Date = {y, m, d};
    return x;
  }
  static BaseValue time(U16 h, U16 mi, U16 s) {
    BaseValue x;
    x.Kind = BaseValueKind::Time;
    x.Stamp.Time = {h, mi, s};
    return x;
  }
  static BaseValue timestamp(const BaseTimestamp& ts) {
    BaseValue x;
    x.Kind = BaseValueKind::Timestamp;
    x.Stamp = ts;
    return x;
  }
};
