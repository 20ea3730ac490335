// Stored encodings of .dbf column values: pure decode and encode functions for every type
// letter (C N F D L I Y b T and the memo block references of M G P B), the NULL rules, and
// the conversion routines shared with the index key code. Failures record one error.
#pragma once
#include <span>
#include <string>
#include <string_view>

#include "base/value.h"
#include "dbase/table/dbf_format.h"
#include "dbase/table/table_layout.h"
#include "util/status.h"
#include "util/types.h"

// ---- Logical characters -----------------------------------------------------------------
// Four characters loaded at connect time: stored bytes equal to character 1 or 3 read as
// true; writing false stores character 0 and true character 1.
constexpr std::string_view DBF_DEFAULT_LOGICAL_CHARS = "FTNY";
struct DbfLogicalChars {
  char Chars[4] = {'F', 'T', 'N', 'Y'};
  // Takes the first four characters; a shorter text leaves the defaults.
  void load(std::string_view four);
  bool isTrue(U8 stored) const;
  U8 encode(bool value) const { return static_cast<U8>(value ? Chars[1] : Chars[0]); }
};
// The process-wide table (the connection loads it from resource string 20117).
DbfLogicalChars& dbfLogicalChars();

// ---- Decoding --------------------------------------------------------------------------------
enum class DbfValueKind : U8 { Null, String, Date, Bit, S32, F64, Timestamp, MemoBlock };

struct DbfFieldValue {
  DbfValueKind Kind = DbfValueKind::Null;
  std::span<const U8> Bytes;    // String: the stored bytes (length = width)
  BaseDate Date;                // Date
  BaseTimestamp Stamp;          // Timestamp, rounded to the second
  bool Bit = false;             // Bit
  S32 Int = 0;                  // S32
  F64 Real = 0;                 // F64 (Y and b)
  U32 MemoBlock = 0;            // MemoBlock: block number of the value (never 0)
  bool isNull() const { return Kind == DbfValueKind::Null; }
};

struct DbfDecodeContext {
  MemoType MemoVersion = DBASE3;
  bool SupportsNotNull = false;
  const DbfNullFlagsField* NullFlags = nullptr;  // bitmap of the record (null: none)
  const DbfLogicalChars* Logical = nullptr;      // null: dbfLogicalChars()
  bool Vfp = false;  // Visual FoxPro table: a memo-like column is NULL only by its null flag
};

// The empty test of a column's stored bytes.
bool dbfIsEmptyField(U8 nativeType, std::span<const U8> bytes, MemoType memoVersion);

// Decodes one column of a record. A stored date or timestamp that is no real date reads as
// NULL. Fails (4015) only when the record is shorter than the column, or (1213) when a memo
// block reference is not a number.
UtStatus dbfDecodeField(const DbfSharedField& field, std::span<const U8> record,
                        const DbfDecodeContext& context, DbfFieldValue& value);

// Length-bounded parse of N/F text: blanks, sign, digits, point, digits, exponent, blanks.
// Exact for up to 15 significant digits; false when the bytes hold no number.
bool dbfParseNumber(std::span<const U8> bytes, F64& value);

// ---- Dates and times -------------------------------------------------------------------------
constexpr F64 NULL_FDATE = 1e+100;
constexpr S32 DBF_MS_PER_DAY = 86400000;

bool dbfIsValidDate(S32 year, S32 month, S32 day);
// Day number of the proleptic Gregorian date (2440588 is 1970-01-01).
S32 dbfDateToJulian(S32 year, S32 month, S32 day);
void dbfJulianToDate(S32 julian, S32& year, S32& month, S32& day);

// Eight digits YYYYMMDD to a date; false (date untouched) when they are no real date.
bool DateStrToDateStruct(std::span<const U8> text, BaseDate& date);
// Julian day of YYYYMMDD; NULL_FDATE for a blank or impossible date.
F64 DateStrToJulian(std::span<const U8> text);
void MillisecondsToTime(U32 ms, U16& hour, U16& minute, U16& second, U32& fraction);
U32 TimeToMilliseconds(U32 hour, U32 minute, U32 second, U32 fraction);

// ---- Currency ----------------------------------------------------------------------------------
F64 CurrencyToDouble(std::span<const U8> bytes);
// Amount x 10000 as 8 bytes; key form: most significant first with the top bit inverted.
// A NaN or an amount outside the 64-bit range records ODBC error 34 and writes nothing.
UtStatus DoubleToCurrency(F64 value, std::span<U8> bytes, bool keyForm);

// ---- Numbers as text ---------------------------------------------------------------------------
// A decimal value: Digits are significant digits (no leading zeros; "0" for zero), Exponent
// the count of digits before the point (<= 0 for a value below 1).
struct DbfDecimal {
  std::string Digits = "0";
  S32 Exponent = 1;
  bool Negative = false;
  bool isZero() const { return Digits.empty() || Digits[0] == '0'; }
};
// Rounds to `scale` fraction digits; false for NaN and infinities.
bool dbfDecimalFromDouble(F64 value, U32 scale, DbfDecimal& decimal);

// Writes exactly `width` characters: pad, sign, integer digits (a 0 when there are none and
// room allows), then "." and `scale` digits. Too large: ODBC error 34, or with
// `overflowToNines` the largest magnitude that fits. Never writes more than `width` bytes.
UtStatus dbfNumberToString(std::span<U8> dest, U32 width, U32 scale, const DbfDecimal& value, U8 padChar,
                           bool& negative, bool overflowToNines);
UtStatus dbfNumberToString(std::span<U8> dest, U32 width, U32 scale, F64 value, U8 padChar,
                           bool& negative, bool overflowToNines);
// The numeric pre-check of a write: integer digits allowed = width - scale, one less with a
// scale, one less for a negative value when `negDecPrec`. ODBC error 34 when exceeded.
UtStatus dbfCheckNumberFits(U32 width, U32 scale, const DbfDecimal& value, bool negDecPrec);

// YYYYMMDD into 8 bytes; an impossible date records ODBC error 34.
UtStatus dbfDateToString(std::span<U8> dest, const BaseDate& date);
// Style 1: YYYYMMDDHHMMSS (14 characters); otherwise YYYY-MM-DD HH:MM:SS (19). Returns the length.
size_t dbfTimestampToString(std::span<char> dest, const BaseTimestamp& value, int style);

// ---- Encoding of single columns (the write path) -----------------------------------------------
// Fills a column for a NULL value: NUL bytes for binary columns and VFP memo references, else blanks.
void dbfFillNullField(const DbfSharedField& field, MemoType memoVersion, std::span<U8> columnBytes);
// Copies a piece of a character value at `offset` and blank-pads the rest of the column.
void dbfStoreCharacter(std::span<U8> columnBytes, U32 offset, std::span<const U8> piece);
UtStatus dbfStoreTimestamp(std::span<U8> columnBytes, const BaseTimestamp& value);
void dbfStoreInteger(std::span<U8> columnBytes, S32 value);
// Zero (negative zero included) is stored as eight zero bytes.
void dbfStoreDouble(std::span<U8> columnBytes, F64 value);
