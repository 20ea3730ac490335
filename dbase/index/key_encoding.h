// Stored key encodings shared by every index format: how a key value becomes the fixed-length
// bytes an index file holds, and how two such keys compare. Byte-wise comparison gives index
// order for every kind except the dBASE doubles and packed decimals, which have their own
// comparisons. Pure functions; dbfEncodeKey records one error when a value cannot be stored.
#pragma once
#include <span>
#include <string_view>

#include "flat/xbase_value.h"
#include "util/status.h"
#include "util/types.h"

enum DbfKeyType : U8 {
  DBF_STRING = 0,      // the text, blank-padded
  DBF_ASCII_DATE = 1,  // DTOS (8) or TTOC text (14 or 20)
  DBF_ASCII_NUM = 2,   // STR(value, width, decimals)
  DBF_UPPER = 3,       // the text upper-cased, blank-padded
  DBF_LOWER = 4,       // the text lower-cased, blank-padded
  DBF_F64_DATE = 5,    // the day number as a little-endian double; NULL 1.0E+100
  CLP_DESC_DATE = 6,   // ten digits of 5231808 - day; NULL 5231808
  FOX_DATE = 7,        // the day number as a double in FoxPro order; NULL 1.0E+100
  DBF_BCD_NUM = 8,     // dBASE IV packed decimal, 12 bytes
  DBF_F64_NUM = 9,     // little-endian double; NULL 0.0
  FOX_NUM = 10,        // double in FoxPro order; NULL 0.0
  CLP_NUM = 11,        // Clipper digit text
  FOX_CURRENCY = 12,   // currency in key form
  FOX_TIMESTAMP = 13,  // the timestamp as a double in FoxPro order; NULL 1.0E+100
  FOX_INTEGER = 14,    // 32-bit integer in FoxPro order; NULL 0
  DBF_BOOLEAN = 15,    // 'T' or 'F'
};

enum DbfKeyExprType : U8 {
  DBF_NON_CHAR_KEY = 0,
  DBF_SIMPLE_KEY = 1,
  DBF_DTOS_KEY = 2,
  DBF_STR_KEY = 3,
  DBF_UPPER_KEY = 4,
  DBF_LOWER_KEY = 5,
  DBF_TTOC_KEY = 6,
};

constexpr U32 DBF_CLIPPER_DESCEND_DATE_BASE = 5231808;  // DESCEND(date) = this - day number
constexpr size_t DBF_BCD_KEY_LENGTH = 12;
constexpr size_t DBF_BCD_MAX_MANTISSA = 10;  // bytes 2-11

// How one key component is stored.
struct DbfKeyShape {
  DbfKeyType Type = DBF_STRING;
  U16 KeyLength = 0;          // bytes of the value (without the null-flag byte)
  U16 Param[2] = {0, 0};      // STR: width and decimals; TTOC: style; CLP_NUM: decimals
  bool ClipperDescending = false;   // a descending .ntx: character keys byte-negated, CLP_NUM inverted
  bool HasNullFlag = false;         // one leading byte: 0x80 a value, 0 NULL (all bytes 0)
  bool IndexCompatibility = false;  // a packed-decimal zero has position 0 (byte 0 is 0x34)
  bool IntlSort = false;            // character keys compare by the international collation
  FlatXbaseCaseFunc Upper = flatXbaseAsciiUpper;
  FlatXbaseCaseFunc Lower = flatXbaseAsciiLower;
  void* CaseContext = nullptr;
  size_t storedLength() const { return KeyLength + (HasNullFlag ? 1u : 0u); }
};

// Encodes `value` into `key` (storedLength() bytes). Fails (FLAT_ERR_RANGE) when the value
// cannot be stored in the encoding (a currency or integer out of range).
UtStatus dbfEncodeKey(const DbfKeyShape& shape, const FlatXbaseValue& value, std::span<U8> key);

// Compares two stored keys of one shape in index order: negative, 0, positive.
int dbfCompareKeys(const DbfKeyShape& shape, const U8* key1, const U8* key2);

// ---- The single encodings --------------------------------------------------------------------
void dbfEncodeCharKey(std::string_view text, std::span<U8> key);  // copy and blank-fill
void dbfConvertToClipperDescending(std::span<U8> key);            // b -> (256 - b) mod 256
void dbfEncodeF64Key(F64 value, U8* key8);                         // -0.0 stored as 0.0
void dbfEncodeBcdKey(F64 value, bool indexCompatibility, U8* key12);
void dbfConvertF64ToFoxNum(F64 value, U8* key8);
void dbfConvertS32ToFoxNum(S32 value, U8* key4);
F64 dbfConvertFoxNumToF64(const U8* key8);
// Clipper numeric text in `key.size()` characters with `decimals` decimals, '0'-filled;
// negatives (or non-negatives when `descending`) complemented as 92 - c.
void dbfEncodeClipperNumKey(F64 value, U16 decimals, bool descending, std::span<U8> key);
void dbfEncodeClipperDescDate(S32 day, U8* key10);

// ---- Comparisons -------------------------------------------------------------------------------
int dbfKeyCompareFloat(const U8* key1, const U8* key2);
// Packed decimals: sign, then position, then mantissa (at most 10 bytes); a zero mantissa is
// zero whatever its position byte.
int dbfKeyCompareBCD(const U8* key1, const U8* key2);
// STR texts digit by digit: '-' marks a negative and counts as 0, a blank counts as 0.
int dbfCompareAsciiNum(const U8* key1, const U8* key2, size_t length);
int dbfKeyCompareU32(U32 a, U32 b);
