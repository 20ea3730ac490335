// The fixed-size C targets of baseConvertToC (numbers, bit, numeric structure, date and time
// structures), converted into a scratch buffer so that a failure leaves the caller's untouched.
#pragma once
#include "base/convert.h"

constexpr size_t BASE_FIXED_C_SIZE_MAX = 32;  // the widest fixed-size C type takes 19 bytes

bool baseIsFixedCType(SQLSMALLINT cType);
// Converts `value` to `cType` into `out` (BASE_FIXED_C_SIZE_MAX bytes); `size` is the type's
// width. `known` is false (and nothing is recorded) when `cType` is not a fixed-size C type.
BaseConvertResult baseConvertToFixed(const BaseValue& value, const BaseColumnInfo& column, SQLSMALLINT cType,
                                     unsigned char* out, size_t& size, bool& known, UtErrorKeeper& diag);
