// An index range as the engine hands it to a cursor's getNewFirstRecord: the index, a lower and
// an upper limit, each with its comparison operator (inclusive or not) and the key bytes the
// driver built from the limit's value (getNativeKey). The SQL bridge makes one for each index
// plan (vtab_plan.h); a limit's value may point into SQLite's argument values (valid for the call).
#pragma once
#include <vector>

#include "flat/data_value.h"
#include "util/types.h"

class FlatFileIndex;

// Operator codes of a limit (the numbers the index code compares against).
constexpr U8 O_EQ = 16;
constexpr U8 O_GE = 17;
constexpr U8 O_GT = 18;
constexpr U8 O_LE = 19;
constexpr U8 O_LT = 20;
constexpr U8 O_LIKE = 26;

class FlatIndexLimit {
 public:
  void setOperator(U8 op) { Operator = op; }
  U8 getOperator() const { return Operator; }
  bool isInclusive() const { return Operator == O_EQ || Operator == O_GE || Operator == O_LE || Operator == O_LIKE; }
  FlatDataValue& getValue() { return Value; }
  const FlatDataValue& getValue() const { return Value; }
  // The native key bytes (sized by the caller to the key length).
  std::vector<U8>& getNativeKeyBuffer() { return NativeKey; }
  U8* getNativeKey() { return NativeKey.data(); }
  const U8* getNativeKey() const { return NativeKey.data(); }
  size_t getNativeKeyLength() const { return NativeKey.size(); }

 private:
  U8 Operator = O_EQ;
  FlatDataValue Value;
  std::vector<U8> NativeKey;
};

class FlatIndexRange {
 public:
  explicit FlatIndexRange(FlatFileIndex* index) : Index(index) {}
  FlatFileIndex* getFileIndex() const { return Index; }
  // Limits; null when the range is open on that side.
  FlatIndexLimit* getLowerLimit() { return HasLower ? &Lower : nullptr; }
  FlatIndexLimit* getUpperLimit() { return HasUpper ? &Upper : nullptr; }
  FlatIndexLimit& setLowerLimit(U8 op) {
    HasLower = true;
    Lower.setOperator(op);
    return Lower;
  }
  FlatIndexLimit& setUpperLimit(U8 op) {
    HasUpper = true;
    Upper.setOperator(op);
    return Upper;
  }
  // Forgets the limits (a scan of the whole index).
  void dropLimits() {
    HasLower = HasUpper = NullKey = false;
  }
  // The rows must come in the index's order (the SQL layer does not sort them again).
  void setOrdered(bool on) { Ordered = on; }
  bool isOrdered() const { return Ordered; }
  // IS NULL: the keys of a NULL (or blank) value.
  void setNullKey(bool on) { NullKey = on; }
  bool isNullKey() const { return NullKey; }
  // The scan goes on past a key outside the bounds (keys are not in bound order).
  void setContinueOutsideBounds(bool on) { ContinueOutside = on; }
  bool getContinueOutsideBounds() const { return ContinueOutside; }
  // The key bytes that the scan is currently at (what the cursor copies keys over).
  U8* getNativeKey() { return Current.data(); }
  std::vector<U8>& getNativeKeyBuffer() { return Current; }

 private:
  FlatFileIndex* Index;
  FlatIndexLimit Lower;
  FlatIndexLimit Upper;
  std::vector<U8> Current;
  bool HasLower = false;
  bool HasUpper = false;
  bool ContinueOutside = false;
  bool NullKey = false;
  bool Ordered = false;
};
