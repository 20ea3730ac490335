// A row of a connection's type-information table (what SQLGetTypeInfo returns and what column
// descriptions are built from), and an answer to an information request (SQLGetInfo).
#pragma once
#include <string>

#include "util/types.h"

// Bits of BaseTypeInfo::Attributes.
constexpr U16 BASE_TI_UNSIGNED = 0x1;         // numeric type without a sign
constexpr U16 BASE_TI_FIXED_SCALE = 0x2;      // exact numeric with a declared scale
constexpr U16 BASE_TI_CASE_SENSITIVE = 0x4;   // character data compares case-sensitively
constexpr U16 BASE_TI_MONEY = 0x8;            // fixed precision and scale (currency)

struct BaseTypeInfo {
  const char* TypeName;        // TYPE_NAME
  U32 LocalNameId;             // resource string id of LOCAL_TYPE_NAME
  S16 SqlType;                 // DATA_TYPE (ODBC SQL type code)
  U32 ColumnSize;              // COLUMN_SIZE
  const char* LiteralPrefix;   // null: none
  const char* LiteralSuffix;   // null: none
  U32 CreateParamsId;          // resource string id of CREATE_PARAMS; 0: none
  S16 Nullable;                // NULLABLE
  S16 Searchable;              // SEARCHABLE
  U16 Attributes;              // BASE_TI_* bits
  S16 MinimumScale;
  S16 MaximumScale;
  S16 IntervalPrecision;
};

// One answer to SQLGetInfo: a string, or a number of the width ODBC defines for the type.
struct BaseInfoValue {
  enum class Kind : U8 { String, Small, Integer } ValueKind = Kind::Integer;
  std::string Text;   // String
  U32 Number = 0;     // Small (SQLUSMALLINT) or Integer (SQLUINTEGER / bitmask)

  static BaseInfoValue string(std::string s) {
    BaseInfoValue v;
    v.ValueKind = Kind::String;
    v.Text = std::move(s);
    return v;
  }
  static BaseInfoValue small(U16 n) {
    BaseInfoValue v;
    v.ValueKind = Kind::Small;
    v.Number = n;
    return v;
  }
  static BaseInfoValue integer(U32 n) {
    BaseInfoValue v;
    v.ValueKind = Kind::Integer;
    v.Number = n;
    return v;
  }
};
