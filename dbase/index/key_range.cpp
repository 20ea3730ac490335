// Start keys, end tests and LIKE patterns of index range scans.
#include "dbase/index/key_range.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "flat/index_range.h"
#include "util/strings.h"

namespace {

// Works out where an index scan begins, when it has run past its range, and whether a stored key
// fits a LIKE pattern. A range scan pairs dbfGenerateStartKey with dbfCompareToEndKey, and a LIKE
// scan pairs dbfLikeStartKey with dbfLikeCompareToEnd; both calls of a pair need the same shape
// and limits or pattern. STR text keys take their own branch in the range functions, because their
// byte order is not numeric order. No state is kept between calls.
std::string fold(const DbfKeyShape& shape, std::string_view text) {
  std::string s(text);
  if (shape.Type == DBF_UPPER) shape.Upper(s.data(), s.size(), shape.CaseContext);
  if (shape.Type == DBF_LOWER) shape.Lower(s.data(), s.size(), shape.CaseContext);
  return s;
}

// The key's value bytes as text: the null flag skipped, a Clipper-descending key negated back.
std::string plainKey(const DbfKeyShape& shape, const U8* key) {
  std::string s(reinterpret_cast<const char*>(key + (shape.HasNullFlag ? 1 : 0)), shape.KeyLength);
  if (shape.ClipperDescending) dbfConvertToClipperDescending({reinterpret_cast<U8*>(s.data()), s.size()});
  return s;
}

int sign(int c) { return c < 0 ? -1 : (c > 0 ? 1 : 0); }

int bytewise(const std::vector<U8>& a, const std::vector<U8>& b) {
  return sign(std::memcmp(a.data(), b.data(), std::min(a.size(), b.size())));
}

bool contains(const std::vector<U8>& key, U8 byte) { return std::find(key.begin(), key.end(), byte) != key.end(); }

// STR limits: given, or the texts that stand for an open side, built at the key length.
struct StrLimits {
  std::vector<U8> Lower, Upper;
};
// Supplies both limits at full stored length, so the callers can compare them byte by byte without
// testing for null. An open lower side of a four-byte key is "-999".
StrLimits strLimits(const DbfKeyShape& shape, const U8* lower, const U8* upper, bool forEnd) {
  const size_t n = shape.storedLength();
  const size_t off = shape.HasNullFlag ? 1 : 0;
  StrLimits l;
  if (lower) {
    l.Lower.assign(lower, lower + n);
  } else if (shape.ClipperDescending) {
    // 0xC7 is '9' negated (256 - 57) and 0xD3 is '-' negated (256 - 45).
    l.Lower.assign(n, 0xC7);  // "-999..." negated
    l.Lower[off] = 0xD3;
    if (off) l.Lower[0] = 0x80;
  } else if (shape.HasNullFlag && !forEnd) {
    // Only the start of a scan reaches back to the NULL keys; the end test uses the lowest number
    // text instead.
    l.Lower.assign(n, 0);  // NULLs first
  } else {
    l.Lower.assign(n, '9');
    l.Lower[off] = '-';
    if (off) l.Lower[0] = 0x80;
  }
  if (upper) {
    l.Upper.assign(upper, upper + n);
  } else {
    l.Upper.assign(n, shape.ClipperDescending ? 0x47 : '9');
    if (off) l.Upper[0] = 0x80;
  }
  return l;
}

}  // namespace

std::string dbfLikePrefix(std::string_view pattern, char escape) {
  std::string prefix;
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    // An escape as the last character has nothing to protect and is kept as an ordinary character.
    if (c == escape && i + 1 < pattern.size()) {
      prefix += pattern[++i];
    } else if (c == '%' || c == '_') {
      break;
    } else {
      prefix += c;
    }
  }
  return prefix;
}

bool dbfIsNativeLikePattern(const DbfKeyShape& shape, const U8* key, std::string_view pattern) {
  std::string text = plainKey(shape, key);
  const size_t end = text.find_last_not_of(' ');
  // Stored keys are blank-padded, so without this cut the pattern "AB" would not match a longer
  // key holding AB. An all-blank key becomes empty text.
  text.resize(end == std::string::npos ? 0 : end + 1);
  return strLike(text, fold(shape, pattern), DBF_LIKE_ESCAPE);
}

void dbfLikeStartKey(const DbfKeyShape& shape, std::string_view pattern, bool physicallyDescending, std::span<U8> key) {
  const size_t off = shape.HasNullFlag ? 1 : 0;
  if (off) key[0] = 0x80;
  std::string prefix = fold(shape, dbfLikePrefix(pattern));
  prefix.resize(std::min<size_t>(prefix.size(), shape.KeyLength));
  std::span<U8> body = key.subspan(off, shape.KeyLength);
  std::memcpy(body.data(), prefix.data(), prefix.size());
  // Only the prefix is negated; the fill is already in stored form. For "AB%" and four bytes the
  // key is 41 42 00 00, or 41 42 FF FF when physically descending, or BF BE 00 00 when
  // Clipper-descending.
  if (shape.ClipperDescending) dbfConvertToClipperDescending(body.first(prefix.size()));
  const U8 fill = physicallyDescending && !shape.ClipperDescending ? 0xFF : 0x00;
  std::fill(body.begin() + static_cast<long>(prefix.size()), body.end(), fill);
}

int dbfLikeCompareToEnd(const DbfKeyShape& shape, const U8* key, std::string_view pattern) {
  std::string prefix = fold(shape, dbfLikePrefix(pattern));
  prefix.resize(std::min<size_t>(prefix.size(), shape.KeyLength));
  // The result is never 0. An empty prefix, as from "%A", matches all keys, so such a scan runs to
  // the end of the index and relies on dbfIsNativeLikePattern to select.
  return plainKey(shape, key).compare(0, prefix.size(), prefix) == 0 ? -1 : 1;
}

void dbfLowestKey(const DbfKeyShape& shape, bool physicallyDescending, std::span<U8> key) {
  const size_t off = shape.HasNullFlag ? 1 : 0;
  // NULLs come first in ascending order, so the flag starts at 0; a descending scan meets values
  // first and starts at 0x80.
  if (off) key[0] = physicallyDescending ? 0x80 : 0x00;
  U8* b = key.data() + off;
  const bool highFill = physicallyDescending && !shape.ClipperDescending;
  switch (shape.Type) {
    case DBF_F64_DATE:
    case DBF_F64_NUM:
      dbfEncodeF64Key(physicallyDescending ? std::numeric_limits<F64>::max() : std::numeric_limits<F64>::lowest(), b);
      break;
    case CLP_DESC_DATE:
    case CLP_NUM: std::memset(b, 0, shape.KeyLength); break;
    case FOX_DATE:
    case FOX_NUM:
    case FOX_TIMESTAMP: dbfConvertF64ToFoxNum(std::numeric_limits<F64>::lowest(), b); break;
    case DBF_BCD_NUM:
      // With the sign bit set and the highest position this is the most negative key. Clearing
      // that bit to 0x7F makes it the most positive one, where a descending scan begins.
      std::memset(b, 0xFF, DBF_BCD_KEY_LENGTH);
      if (physicallyDescending) b[1] = 0x7F;
      break;
    case FOX_CURRENCY: std::memset(b, 0, 8); break;  // -922337203685477.5808, the least currency
    case FOX_INTEGER: dbfConvertS32ToFoxNum(std::numeric_limits<S32>::min(), b); break;
    default: std::memset(b, highFill ? 0xFF : 0x00, shape.KeyLength); break;
  }
}

void dbfGenerateStartKey(const DbfKeyShape& shape, const U8* lower, const U8* upper, bool physicallyDescending,
                         std::span<U8> key) {
  const size_t n = shape.storedLength();
  // Limits in numeric order may be in the opposite byte order, so the start is picked by bytes.
  // For -5 to 12 in three characters, "  3" sorts before " -5" because a blank is below '-', so
  // starting at the lower limit would skip it.
  if (shape.Type == DBF_ASCII_NUM) {
    const StrLimits l = strLimits(shape, lower, upper, false);
    const std::vector<U8>* pick = nullptr;
    std::vector<U8> blanks;
    if (shape.ClipperDescending) {
      pick = bytewise(l.Lower, l.Upper) <= 0 ? &l.Lower : &l.Upper;
    } else if (physicallyDescending) {
      pick = bytewise(l.Lower, l.Upper) >= 0 ? &l.Lower : &l.Upper;
    } else if (contains(l.Lower, '-') && !contains(l.Upper, '-')) {
      // Negative numbers in text do not sort below positive ones: start at the lowest text.
      blanks.assign(n, ' ');
      if (shape.HasNullFlag) blanks[0] = 0x80;
      pick = &blanks;
    } else {
      pick = bytewise(l.Lower, l.Upper) <= 0 ? &l.Lower : &l.Upper;
    }
    std::memcpy(key.data(), pick->data(), n);
    return;
  }
  // The start is the limit itself even when the range excludes it, since no operator is passed in.
  if (!physicallyDescending && lower) {
    std::memcpy(key.data(), lower, n);
  } else if (physicallyDescending && upper) {
    std::memcpy(key.data(), upper, n);
  } else {
    dbfLowestKey(shape, physicallyDescending, key);
  }
}

int dbfCompareToEndKey(const DbfKeyShape& shape, const U8* key, const U8* lower, U8 lowerOperator, const U8* upper,
                       U8 upperOperator, bool physicallyDescending) {
  const size_t n = shape.storedLength();
  if (shape.Type == DBF_ASCII_NUM) {
    const StrLimits l = strLimits(shape, lower, upper, true);
    const std::vector<U8> k(key, key + n);
    if (shape.ClipperDescending) {
      // When the limits have different signs, no single text marks the end in this order, so the
      // scan goes on to the end of the index.
      if (contains(l.Lower, 0xD3) && !contains(l.Upper, 0xD3)) return -1;
      return bytewise(k, bytewise(l.Lower, l.Upper) >= 0 ? l.Lower : l.Upper);
    }
    if (physicallyDescending) {
      if (contains(l.Lower, '-') && !contains(l.Upper, '-')) return -1;
      // The arguments are swapped because a descending scan has passed its end once the key is
      // below the smaller limit.
      return bytewise(bytewise(l.Lower, l.Upper) <= 0 ? l.Lower : l.Upper, k);
    }
    // Passing this test does not put a number inside the range: between " -5" and " 12" the key "
    // -9" also counts as before the end. The operators are not used for STR text, so an excluded
    // limit still gives 0.
    return bytewise(k, bytewise(l.Lower, l.Upper) >= 0 ? l.Lower : l.Upper);
  }
  if (!physicallyDescending) {
    if (!upper) return -1;
    const int c = sign(dbfCompareKeys(shape, key, upper));
    // Equality with an excluded limit counts as past the end, so a scan for values below 10 stops
    // at the first key of 10.
    return c == 0 && upperOperator == O_LT ? 1 : c;
  }
  if (!lower) return -1;
  const int c = sign(shape.ClipperDescending ? dbfCompareKeys(shape, key, lower) : dbfCompareKeys(shape, lower, key));
  return c == 0 && lowerOperator == O_GT ? 1 : c;
}
