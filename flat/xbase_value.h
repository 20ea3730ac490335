// Values and table access of the xBase expression evaluator (index keys and FOR conditions):
// one typed value, what a compiled expression knows of a table (its columns and alias), and
// the record accessor through which an evaluation reads typed column values. The engine never
// sees stored record bytes: the table layer supplies both interfaces.
#pragma once
#include <string>
#include <string_view>

#include "util/status.h"
#include "util/types.h"

// The expression uses something the evaluator cannot compile or evaluate (an unknown function
// or column, a type mismatch, a syntax error, nesting too deep).
constexpr U32 FLAT_ERR_XBASE_CANNOT_EVALUATE = 3920;
// Bound on the nesting of an expression (parentheses, operators, function arguments) and on
// the height of its tree (a chain A+B+C... is as high as it has terms); it bounds the
// recursion of compiling and evaluating.
constexpr U32 FLAT_XBASE_MAX_DEPTH = 128;

enum class FlatXbaseType : U8 { Character, Numeric, Date, Logical, Timestamp };

// One value. Dates are Julian day numbers (0: the empty date); timestamps are Julian day plus
// the fraction of the day (0: empty). Character values are bytes in the table's code page.
struct FlatXbaseValue {
  FlatXbaseType Type = FlatXbaseType::Logical;
  bool Null = false;
  std::string Text;
  F64 Number = 0;
  S32 Day = 0;
  F64 Stamp = 0;
  bool Logical = false;

  static FlatXbaseValue character(std::string_view text) {
    FlatXbaseValue v;
    v.Type = FlatXbaseType::Character;
    v.Text = text;
    return v;
  }
  static FlatXbaseValue number(F64 n) {
    FlatXbaseValue v;
    v.Type = FlatXbaseType::Numeric;
    v.Number = n;
    return v;
  }
  static FlatXbaseValue date(S32 julianDay) {
    FlatXbaseValue v;
    v.Type = FlatXbaseType::Date;
    v.Day = julianDay;
    return v;
  }
  static FlatXbaseValue timestamp(F64 stamp) {
    FlatXbaseValue v;
    v.Type = FlatXbaseType::Timestamp;
    v.Stamp = stamp;
    return v;
  }
  static FlatXbaseValue logical(bool b) {
    FlatXbaseValue v;
    v.Type = FlatXbaseType::Logical;
    v.Logical = b;
    return v;
  }
  static FlatXbaseValue null(FlatXbaseType type) {
    FlatXbaseValue v;
    v.Type = type;
    v.Null = true;
    return v;
  }
};

// One column as an expression sees it: its position for the record accessor, its internal
// type letter (C N F D L I Y b T; M G P B cannot be evaluated), width and decimals.
struct FlatXbaseColumn {
  U16 Index = 0;
  char Type = 'C';
  U32 Width = 0;
  S16 Scale = 0;
};

class FlatXbaseSchema {
 public:
  virtual ~FlatXbaseSchema() = default;
  // The column named `name` (compared without regard to case); false when there is none.
  virtual bool findColumn(std::string_view name, FlatXbaseColumn& column) const = 0;
  // The name by which `alias->column` may refer to this table (compared without case).
  virtual std::string_view getAlias() const = 0;
};

class FlatXbaseRecord {
 public:
  virtual ~FlatXbaseRecord() = default;
  // The value of column `index` typed as the column's letter says (C: Character, N F I Y b:
  // Numeric, D: Date, L: Logical, T: Timestamp), Null for a NULL value. Fails after recording
  // one error.
  virtual UtStatus getColumnValue(U16 index, FlatXbaseValue& value) const = 0;
  virtual bool isDeleted() const = 0;
  virtual U32 getRecordNumber() const = 0;
};

// Case conversion of character values in place. The default changes ASCII letters only (as a
// Clipper-compatible runtime does under its default code page); a table's code page supplies
// its own.
using FlatXbaseCaseFunc = void (*)(char* text, size_t length, void* context);
void flatXbaseAsciiUpper(char* text, size_t length, void* context);
void flatXbaseAsciiLower(char* text, size_t length, void* context);

struct FlatXbaseOptions {
  FlatXbaseCaseFunc Upper = flatXbaseAsciiUpper;
  FlatXbaseCaseFunc Lower = flatXbaseAsciiLower;
  void* CaseContext = nullptr;
  // STR(n) without a width takes the width and decimals of the column it formats (Clipper
  // runtimes) instead of 10 and 0 (dBASE and FoxPro).
  bool ClipperStr = false;
  // Today's date for DATE() (a Julian day number); null: the system clock.
  S32 (*Today)() = nullptr;
};
