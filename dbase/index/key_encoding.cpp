// Stored key encodings of the index formats.
#include "dbase/index/key_encoding.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dbase/table/field_codec.h"
#include "flat/date_time.h"
#include "flat/engine_errors.h"
#include "flat/xbase_number.h"
#include "util/endian.h"
#include "util/strings.h"

namespace {

// Turns a typed value into the fixed-width bytes an index file holds, and puts two such byte
// strings in order. dbfEncodeKey writes the null-flag byte if the shape has one, then hands the
// remaining bytes to the encoder chosen by the shape's type; dbfCompareKeys skips the same byte
// and picks the comparison by the same type. The two switches depend on each other, so a changed
// encoding needs its comparison checked as well. The caller supplies a buffer of storedLength()
// bytes, because several encoders write a fixed width without checking it. No state is kept
// between calls.
U64 bitsOf(F64 v) {
  U64 b;
  std::memcpy(&b, &v, 8);
  return b;
}

// Minus zero equals 0 but has its sign bit set. Stored as it is, it would give one number two
// different keys, and in the FoxPro form it would sort below zero.
F64 noNegativeZero(F64 v) { return v == 0 ? 0.0 : v; }

// An empty stamp becomes `width` blanks. Other texts keep the length TimestampToString reports,
// and dbfEncodeCharKey later pads or cuts them.
std::string stampText(F64 stamp, int style, size_t width) {
  if (stamp <= 0) return std::string(width, ' ');
  char text[24];
  const size_t n = TimestampToString(text, stamp, style);
  return std::string(text, n);
}

std::string dtosText(S32 day) {
  if (day <= 0) return std::string(8, ' ');
  S16 y;
  U16 m, d;
  BaseJulianToDate(day, y, m, d);
  char text[16];
  // The clamp and the two remainders hold the fields to 4, 2 and 2 digits, so the text is exactly
  // 8 characters; year 12 becomes "0012".
  std::snprintf(text, sizeof text, "%04d%02u%02u", std::clamp<int>(y, 0, 9999), m % 100u, d % 100u);
  return text;
}

F64 dayOrStamp(const FlatXbaseValue& v) {
  return v.Type == FlatXbaseType::Timestamp ? v.Stamp : static_cast<F64>(v.Day);
}

// The value as a number for the numeric encodings: a date is its day number (0 when empty, as
// a date key of a numeric .ndx stores it), a timestamp its day and fraction, a logical 0 or 1.
F64 numberOf(const FlatXbaseValue& v) {
  switch (v.Type) {
    case FlatXbaseType::Date:
    case FlatXbaseType::Timestamp: return dayOrStamp(v);
    case FlatXbaseType::Logical: return v.Logical ? 1 : 0;
    default: return v.Number;
  }
}

}  // namespace

// Text longer than the key is cut without an error, so values that differ only beyond the key
// length get equal keys.
void dbfEncodeCharKey(std::string_view text, std::span<U8> key) {
  const size_t n = std::min(text.size(), key.size());
  if (n) std::memcpy(key.data(), text.data(), n);
  std::memset(key.data() + n, ' ', key.size() - n);
}

// The mapping is its own inverse: 'A' (65) becomes 191 and 191 becomes 65, while 0 stays 0. The
// same call therefore also restores a stored key to plain text.
void dbfConvertToClipperDescending(std::span<U8> key) {
  for (U8& b : key) b = static_cast<U8>(256 - b);
}

void dbfEncodeF64Key(F64 value, U8* key8) { utStoreLe64(key8, bitsOf(noNegativeZero(value))); }

// Byte 0 is the position, byte 1 holds the sign in its top bit, and the 15 digits go two to a byte
// from byte 2. Digits 125 followed by zeros with a Point of 2 give 36 41 12 50 in hex and then
// zeros. The last digit fills the high half of byte 9, so bytes 10 and 11 stay 0.
void dbfEncodeBcdKey(F64 value, bool indexCompatibility, U8* key12) {
  std::memset(key12, 0, DBF_BCD_KEY_LENGTH);
  const FlatXbaseDigits d = flatXbaseDigitsOf(value);
  // Zero is recognised by its digits, not its sign flag, so a negative flag on a zero is dropped
  // and zero has one stored form per compatibility setting.
  const bool zero = std::strspn(d.Digits, "0") == 15;
  // The position byte holds points from -52 to 203; magnitudes beyond (far outside what a
  // numeric column holds) are kept at the ends so that the order still holds.
  const int point = zero ? (indexCompatibility ? 0 : 1) : std::clamp(d.Point, -0x34, 0xFF - 0x34);
  key12[0] = static_cast<U8>(0x34 + point);
  key12[1] = static_cast<U8>(0x41 | (d.Negative && !zero ? 0x80 : 0));
  if (zero) return;
  for (int i = 0; i < 15; ++i) {
    const U8 digit = static_cast<U8>(d.Digits[i] - '0');
    key12[2 + i / 2] |= static_cast<U8>(i % 2 == 0 ? digit << 4 : digit);
  }
}

// The bytes are stored most significant first so that memcmp can order them. Positives get the top
// bit set and negatives have all bits flipped, which puts negatives first and the larger magnitude
// lowest: 1.0 (3FF0...) becomes BFF0..., and -1.0 (BFF0...) becomes 400FFF....
void dbfConvertF64ToFoxNum(F64 value, U8* key8) {
  const U64 bits = bitsOf(noNegativeZero(value));
  for (int i = 0; i < 8; ++i) key8[i] = static_cast<U8>(bits >> (8 * (7 - i)));
  if ((key8[0] & 0x80) == 0) {
    key8[0] |= 0x80;
  } else {
    for (int i = 0; i < 8; ++i) key8[i] = static_cast<U8>(~key8[i]);
  }
}

// Flipping the sign bit makes signed order match byte order: -1 becomes 7FFFFFFF, 0 becomes
// 80000000 and 1 becomes 80000001.
void dbfConvertS32ToFoxNum(S32 value, U8* key4) {
  utStoreBe32(key4, static_cast<U32>(value) ^ 0x80000000u);
}

F64 dbfConvertFoxNumToF64(const U8* key8) {
  U8 b[8];
  std::memcpy(b, key8, 8);
  // A clear top bit marks a stored negative, whose bits were all flipped; otherwise only the sign
  // bit has to be cleared.
  if ((b[0] & 0x80) == 0) {
    for (U8& x : b) x = static_cast<U8>(~x);
  } else {
    b[0] &= 0x7F;
  }
  U64 bits = 0;
  for (int i = 0; i < 8; ++i) bits = (bits << 8) | b[i];
  F64 v;
  std::memcpy(&v, &bits, 8);
  return v;
}

void dbfEncodeClipperNumKey(F64 value, U16 decimals, bool descending, std::span<U8> key) {
  const size_t width = key.size();
  std::string text = flatXbaseStr(noNegativeZero(value), static_cast<U32>(width), decimals, '0');
  const bool negative = !text.empty() && text[0] == '-';
  // The sign's place is taken by a digit because the complement below already tells negatives
  // apart.
  if (negative) text[0] = '0';
  std::memcpy(key.data(), text.data(), width);
  // 92 - c turns '0'..'9' into codes 44 down to 35, all below '0', and leaves '.' (46) unchanged.
  // "-12.50" becomes "012.50" and then ",+*.',", so negatives sort before positives and larger
  // magnitudes first. A descending key complements the non-negatives instead, which reverses the
  // whole order.
  if (negative != descending)
    for (U8& c : key) c = static_cast<U8>(92 - c);
}

void dbfEncodeClipperDescDate(S32 day, U8* key10) {
  // Later days give smaller numbers: day 2451545 is stored as "0002780263". Empty and negative
  // days count as 0 and give "0005231808", after all real days. A day beyond the base is held at
  // zero.
  const S64 v = static_cast<S64>(DBF_CLIPPER_DESCEND_DATE_BASE) - std::max<S32>(day, 0);
  U64 u = static_cast<U64>(std::max<S64>(v, 0));
  for (int i = 9; i >= 0; --i) {
    key10[i] = static_cast<U8>('0' + u % 10);
    u /= 10;
  }
}

UtStatus dbfEncodeKey(const DbfKeyShape& shape, const FlatXbaseValue& value, std::span<U8> key) {
  std::span<U8> body = key;
  if (shape.HasNullFlag) {
    if (value.Null) {
      // With a flag byte, NULL is all zeros, so NULLs equal one another and sort before values,
      // which start with 0x80.
      std::fill(key.begin(), key.end(), U8{0});
      return UTSUCCESS;
    }
    key[0] = 0x80;
    body = key.subspan(1);
  }
  const bool null = value.Null;
  switch (shape.Type) {
    case DBF_STRING:
    case DBF_UPPER:
    case DBF_LOWER: {
      dbfEncodeCharKey(null ? std::string_view() : std::string_view(value.Text), body);
      // Folding runs in place on the padded bytes, so the case function must not change the
      // length.
      if (shape.Type == DBF_UPPER) shape.Upper(reinterpret_cast<char*>(body.data()), body.size(), shape.CaseContext);
      if (shape.Type == DBF_LOWER) shape.Lower(reinterpret_cast<char*>(body.data()), body.size(), shape.CaseContext);
      if (shape.ClipperDescending) dbfConvertToClipperDescending(body);
      break;
    }
    case DBF_ASCII_DATE: {
      std::string text;
      if (null) {
        text.clear();
      } else if (body.size() == 8) {
        text = dtosText(value.Type == FlatXbaseType::Timestamp ? static_cast<S32>(std::floor(value.Stamp)) : value.Day);
      } else {
        // The key length alone selects the style: 14 is compact, and other lengths except 8 use
        // the TTOC style.
        text = stampText(dayOrStamp(value), body.size() == 14 ? FLAT_TIMESTAMP_STYLE_COMPACT : FLAT_TIMESTAMP_STYLE_TTOC,
                         body.size());
      }
      dbfEncodeCharKey(text, body);
      break;
    }
    case DBF_ASCII_NUM:
      // The width comes from the key and the decimals from Param[1]; CLP_NUM below takes its
      // decimals from Param[0].
      dbfEncodeCharKey(null ? std::string() : flatXbaseStr(numberOf(value), static_cast<U32>(body.size()), shape.Param[1]),
                       body);
      if (shape.ClipperDescending) dbfConvertToClipperDescending(body);
      break;
    case DBF_F64_DATE: dbfEncodeF64Key(null || value.Day <= 0 ? NULL_FDATE : dayOrStamp(value), body.data()); break;
    case CLP_DESC_DATE: dbfEncodeClipperDescDate(null ? 0 : value.Day, body.data()); break;
    case FOX_DATE:
    case FOX_TIMESTAMP: {
      const F64 v = dayOrStamp(value);
      // NULL and empty dates share the 1.0E+100 key and so sort after real dates.
      dbfConvertF64ToFoxNum(null || v <= 0 ? NULL_FDATE : v, body.data());
      break;
    }
    case DBF_BCD_NUM: dbfEncodeBcdKey(null ? 0.0 : numberOf(value), shape.IndexCompatibility, body.data()); break;
    case DBF_F64_NUM: dbfEncodeF64Key(null ? 0.0 : numberOf(value), body.data()); break;
    case FOX_NUM: dbfConvertF64ToFoxNum(null ? 0.0 : numberOf(value), body.data()); break;
    case CLP_NUM: dbfEncodeClipperNumKey(null ? 0.0 : numberOf(value), shape.Param[0], shape.ClipperDescending, body); break;
    case FOX_CURRENCY:
      // On failure the flag byte may already be written, so the key's contents are not to be used.
      if (utFailed(DoubleToCurrency(null ? 0.0 : noNegativeZero(numberOf(value)), body.first(8), true))) return UTFAILURE;
      break;
    case FOX_INTEGER: {
      const F64 v = null ? 0.0 : std::trunc(numberOf(value));
      // Truncation comes first, so 2147483647.9 still fits. The test is written in the negated
      // form so that NaN, which fails both comparisons, is refused before the cast.
      if (!(v >= -2147483648.0 && v <= 2147483647.0)) {
        flatAddError(FLAT_ERR_RANGE, "The key value does not fit a 32-bit integer");
        return UTFAILURE;
      }
      dbfConvertS32ToFoxNum(static_cast<S32>(v), body.data());
      break;
    }
    case DBF_BOOLEAN: {
      const bool truth = !null && numberOf(value) != 0;
      body[0] = truth ? 'T' : 'F';
      break;
    }
  }
  return UTSUCCESS;
}

// Little-endian doubles have their least significant byte first, so memcmp would not order them;
// they are loaded as numbers instead.
int dbfKeyCompareFloat(const U8* key1, const U8* key2) {
  F64 a, b;
  const U64 x = utLoadLe64(key1), y = utLoadLe64(key2);
  std::memcpy(&a, &x, 8);
  std::memcpy(&b, &y, 8);
  return a < b ? -1 : (b < a ? 1 : 0);
}

int dbfKeyCompareBCD(const U8* key1, const U8* key2) {
  auto mantissaBytes = [](const U8* k) {
    // Byte 1 also carries the mantissa length. 0x41 and 0xC1, which dbfEncodeBcdKey writes, both
    // give 8 bytes; 0xFF and 0x7F, which dbfLowestKey writes, give 0, so those keys are ordered by
    // sign and position alone.
    return std::min<size_t>(((static_cast<size_t>(k[1]) + 4) / 8) & 15, DBF_BCD_MAX_MANTISSA);
  };
  auto isZero = [&](const U8* k) {
    for (size_t i = 0; i < DBF_BCD_MAX_MANTISSA; ++i)
      if (k[2 + i]) return false;
    return true;
  };
  // -1 negative, 0 zero, 1 positive.
  auto signOf = [&](const U8* k) { return isZero(k) ? 0 : ((k[1] & 0x80) ? -1 : 1); };
  const int s1 = signOf(key1), s2 = signOf(key2);
  if (s1 != s2) return s1 < s2 ? -1 : 1;
  if (s1 == 0) return 0;
  int c = 0;
  if (key1[0] != key2[0]) {
    c = key1[0] < key2[0] ? -1 : 1;
  } else {
    const size_t n = std::min(mantissaBytes(key1), mantissaBytes(key2));
    const int m = std::memcmp(key1 + 2, key2 + 2, n);
    c = m < 0 ? -1 : (m > 0 ? 1 : 0);
  }
  // For two negatives the larger magnitude is the smaller number, so the result is turned round.
  return s1 < 0 ? -c : c;
}

int dbfCompareAsciiNum(const U8* key1, const U8* key2, size_t length) {
  bool neg1 = false, neg2 = false;
  int decided = 0;
  for (size_t i = 0; i < length; ++i) {
    auto digit = [](U8 c, bool& negative) {
      if (c == '-') {
        negative = true;
        return 0;
      }
      return c == ' ' ? 0 : c - '0';
    };
    const int a = digit(key1[i], neg1), b = digit(key2[i], neg2);
    // The first differing column decides, but the loop goes on because a '-' may still follow in
    // the other key. For "-5" and "-3" the digits give 1, and the shared minus sign turns that
    // into -1.
    if (!decided && a != b) decided = a < b ? -1 : 1;
  }
  if (neg1 != neg2) return neg1 ? -1 : 1;
  return neg1 ? -decided : decided;
}

int dbfKeyCompareU32(U32 a, U32 b) { return a < b ? -1 : (a > b ? 1 : 0); }

int dbfCompareKeys(const DbfKeyShape& shape, const U8* key1, const U8* key2) {
  const size_t offset = shape.HasNullFlag ? 1 : 0;
  // Differing flags settle the order, with NULL below a value.
  if (offset && key1[0] != key2[0]) return key1[0] < key2[0] ? -1 : 1;
  const U8* a = key1 + offset;
  const U8* b = key2 + offset;
  switch (shape.Type) {
    case DBF_F64_DATE:
    case DBF_F64_NUM: return dbfKeyCompareFloat(a, b);
    case DBF_BCD_NUM: return dbfKeyCompareBCD(a, b);
    case DBF_ASCII_NUM: {
      if (!shape.ClipperDescending) return dbfCompareAsciiNum(a, b, shape.KeyLength);
      // The digit comparison reads plain STR text, so both keys are copied and negated back first;
      // the stored keys stay untouched.
      std::string x(reinterpret_cast<const char*>(a), shape.KeyLength), y(reinterpret_cast<const char*>(b), shape.KeyLength);
      dbfConvertToClipperDescending({reinterpret_cast<U8*>(x.data()), x.size()});
      dbfConvertToClipperDescending({reinterpret_cast<U8*>(y.data()), y.size()});
      return dbfCompareAsciiNum(reinterpret_cast<const U8*>(x.data()), reinterpret_cast<const U8*>(y.data()), x.size());
    }
    case DBF_STRING:
    case DBF_UPPER:
    case DBF_LOWER:
      if (shape.IntlSort) {
        const int c = strCompareIntl(reinterpret_cast<const char*>(a), shape.KeyLength, reinterpret_cast<const char*>(b),
                                     shape.KeyLength);
        const int s = c < 0 ? -1 : (c > 0 ? 1 : 0);
        return shape.ClipperDescending ? -s : s;
      }
      [[fallthrough]];
    default: {
      const int c = std::memcmp(a, b, shape.KeyLength);
      const int s = c < 0 ? -1 : (c > 0 ? 1 : 0);
      return shape.ClipperDescending ? -s : s;
    }
  }
}
