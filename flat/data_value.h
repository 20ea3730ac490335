// One typed value as the engine and the cursors exchange it (FlatDataValue): an internal type,
// a pointer to the value's bytes (owned by whoever set it, or by the value's own scratch for the
// set* shorthands), a length, a NULL flag, and the progress of a long value read in pieces.
// convertData turns any value into another internal type, recording one error on failure.
#pragma once
#include <cstddef>
#include <string_view>

#include "base/value.h"
#include "util/status.h"
#include "util/types.h"

// What the value buffer holds for each internal type.
enum FlatInternalType : U8 {
  INTERNAL_TYPE_NONE = 0,
  INTERNAL_TYPE_STRING,     // characters (not NUL-terminated), length = byte count
  INTERNAL_TYPE_DATE,       // BaseDate
  INTERNAL_TYPE_BIT1,       // U8, 0 or 1
  INTERNAL_TYPE_S32,        // S32
  INTERNAL_TYPE_U16,        // U16
  INTERNAL_TYPE_F64,        // F64
  INTERNAL_TYPE_TIMESTAMP,  // BaseTimestamp
  INTERNAL_TYPE_RAW,        // bytes, length = byte count
  INTERNAL_TYPE_DECSTRUCT,  // InternalDecimal
  INTERNAL_TYPE_U32,        // U32
  INTERNAL_TYPE_S64,        // S64
};

constexpr U16 FLAT_MAX_DECIMAL_DIGITS = 40;
constexpr size_t FLAT_DEFAULT_RETURN_LENGTH = 32768;

// A decimal number as digits: Exponent is the count of digits before the point (0 or negative
// when the number is below 1: -1 means one zero after the point before the first digit).
// Zero is the single digit '0' with Exponent 1. Trailing fraction zeros are dropped.
struct InternalDecimal {
  S32 Exponent = 1;
  U16 NumDigits = 1;
  bool Negative = false;
  char Digits[FLAT_MAX_DECIMAL_DIGITS + 1] = {'0', 0};
};

class FlatDataValue {
 public:
  FlatDataValue() = default;
  FlatDataValue(const FlatDataValue&) = delete;
  FlatDataValue& operator=(const FlatDataValue&) = delete;

  void setFormat(FlatInternalType type) { Format = type; }
  FlatInternalType getFormat() const { return Format; }
  // Points the value at bytes owned by the caller; the value is no longer NULL.
  void setValueBuffer(const void* buffer) {
    Buffer = buffer;
    Null = false;
  }
  const void* getValueBuffer() const { return Buffer; }
  void setValueLength(size_t length) { Length = length; }
  size_t getValueLength() const { return Length; }
  bool isValueNull() const { return Null; }
  void nullifyValue() {
    Null = true;
    Length = 0;
  }

  // Long values in pieces: the offset of this piece in the whole value, what is left after it,
  // and how much the reader would like per piece.
  size_t getOffset() const { return Offset; }
  void setOffset(size_t offset) { Offset = offset; }
  size_t getBytesRemaining() const { return BytesRemaining; }
  void setBytesRemaining(size_t count) { BytesRemaining = count; }
  size_t getRecommendedReturnLength() const { return RecommendedReturnLength; }
  void setRecommendedReturnLength(size_t length) { RecommendedReturnLength = length; }
  // Starts a new value: not NULL, offset and remaining bytes 0.
  void resetPieces() {
    Offset = 0;
    BytesRemaining = 0;
  }

  // Shorthands that keep the value in the object's own scratch (valid until the next set*).
  void setString(std::string_view text);  // points at `text` (not copied)
  void setRaw(const void* data, size_t length);  // points at `data` (not copied)
  void setS32(S32 v);
  void setS64(S64 v);
  void setU16(U16 v);
  void setU32(U32 v);
  void setF64(F64 v);
  void setBit(bool v);
  void setDate(const BaseDate& date);
  void setTimestamp(const BaseTimestamp& stamp);

  // Typed views of the buffer (the format must match; no checks).
  std::string_view getString() const { return {static_cast<const char*>(Buffer), Length}; }

  // Converts the value to `type` into `buffer`. For STRING and RAW, `bufferLength` is the
  // buffer's size and `resultLength` (when given) receives the full length; a value that does
  // not fit is error FLAT_ERR_TRUNCATED. `precision` and `scale` shape DECSTRUCT results (the
  // number is rounded to `scale` fraction digits) and the STRING form of numbers (scale
  // digits after the point when scale > 0). A NULL value converts to nothing: the call fails
  // with FLAT_ERR_CONVERSION unless the caller tested isValueNull first.
  UtStatus convertData(FlatInternalType type, void* buffer, size_t bufferLength = 0, U16 precision = 0,
                       S16 scale = 0, size_t* resultLength = nullptr) const;

 private:
  FlatInternalType Format = INTERNAL_TYPE_NONE;
  const void* Buffer = nullptr;
  size_t Length = 0;
  bool Null = true;
  size_t Offset = 0;
  size_t BytesRemaining = 0;
  size_t RecommendedReturnLength = FLAT_DEFAULT_RETURN_LENGTH;
  union Scratch {
    S32 S32Value;
    S64 S64Value;
    U16 U16Value;
    U32 U32Value;
    F64 F64Value;
    U8 BitValue;
    BaseDate DateValue;
    BaseTimestamp StampValue;
    Scratch() : S64Value(0) {}
  } Own;
};

// Converts decimal text (blanks, sign, digits, point, exponent) to the decimal form, rounded
// half away from zero to `scale` fraction digits. False when the text is not a number or has
// more than FLAT_MAX_DECIMAL_DIGITS digits.
bool flatTextToDecimal(const char* text, size_t length, S16 scale, InternalDecimal& out);
