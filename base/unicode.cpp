// UTF-8 <-> UTF-16 for the character conversions of the ODBC framework.
#include "base/unicode.h"

#include "base/convert.h"

// The caller must ensure pos < text.size(), since the first byte is read unchecked. Each call
// moves pos by at least one byte, so loops over it end. E2 82 AC gives 0x2, then 0x82, then
// 0x20AC.
U32 baseDecodeUtf8(std::string_view text, size_t& pos) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size();
  U32 c = s[pos];
  if (c < 0x80) {
    ++pos;
    return c;
  }
  size_t extra;
  U32 cp;
  U32 minimum;
  // C0 and C1 are left out because they could only start overlong forms of ASCII.
  if (c >= 0xC2 && c <= 0xDF) {
    extra = 1, cp = c & 0x1F, minimum = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    extra = 2, cp = c & 0x0F, minimum = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    extra = 3, cp = c & 0x07, minimum = 0x10000;
  } else {
    ++pos;
    return BASE_REPLACEMENT_CHAR;
  }
  // n - pos counts the lead byte too: with two bytes left and extra == 2, the test 2 <= 2 rejects
  // the sequence.
  if (n - pos <= extra) {  // the sequence is cut off by the end of the text
    ++pos;
    return BASE_REPLACEMENT_CHAR;
  }
  for (size_t k = 1; k <= extra; ++k) {
    U32 b = s[pos + k];
    if ((b & 0xC0) != 0x80) {
      ++pos;
      return BASE_REPLACEMENT_CHAR;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // Catches overlong forms (E0 80 80 gives 0, below 0x800), surrogates (ED A0 80) and values past
  // the Unicode range (F4 90 80 80 gives 0x110000).
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return BASE_REPLACEMENT_CHAR;
  }
  pos += extra + 1;
  return cp;
}

void baseAppendUtf8(std::string& out, U32 cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = BASE_REPLACEMENT_CHAR;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    // U+00E9 becomes C3 A9: the top bits give 3, the low six give 0x29.
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

size_t baseUtf16LengthOf(std::string_view utf8) {
  size_t units = 0;
  size_t pos = 0;
  while (pos < utf8.size()) {
    // ASCII runs are the common case: one unit per byte.
    if (static_cast<unsigned char>(utf8[pos]) < 0x80) {
      ++units, ++pos;
      continue;
    }
    units += baseUtf16Units(baseDecodeUtf8(utf8, pos));
  }
  return units;
}

// Malformed bytes count one by one: a cut-off E2 82 is two characters.
size_t baseUtf8CharCount(std::string_view utf8) {
  size_t count = 0;
  size_t pos = 0;
  while (pos < utf8.size()) {
    if (static_cast<unsigned char>(utf8[pos]) < 0x80) {  // an ASCII byte is one character
      ++pos;
      ++count;
      continue;
    }
    baseDecodeUtf8(utf8, pos);
    ++count;
  }
  return count;
}

std::u16string baseUtf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  // A UTF-8 sequence never yields more UTF-16 units than it has bytes, so this is enough for the
  // whole result.
  out.reserve(utf8.size());
  size_t pos = 0;
  while (pos < utf8.size()) {
    U32 cp = baseDecodeUtf8(utf8, pos);
    if (cp > 0xFFFF) {
      // U+1F600 leaves 0xF600 here, which splits into D83D and DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string baseUtf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (size_t i = 0; i < utf16.size(); ++i) {
    U32 u = utf16[i];
    // The bounds test comes before the look at the next unit, so a high surrogate at the end
    // counts as unpaired.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
      U32 cp = 0x10000 + ((u - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      baseAppendUtf8(out, cp);
      ++i;
    } else {
      baseAppendUtf8(out, u);  // an unpaired surrogate becomes U+FFFD
    }
  }
  return out;
}

size_t baseUtf8PrefixFitting(std::string_view text, size_t capacity) {
  if (capacity >= text.size()) return text.size();
  // Step back from the cut to the lead byte of the sequence it falls in; cut before that
  // sequence only when it is valid UTF-8 that runs past the cut.
  size_t lead = capacity;
  while (lead > 0 && capacity - lead < 3 && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
  // The first byte left out is no continuation byte, so the cut already lies between sequences.
  if (lead == capacity) return capacity;
  size_t end = lead;
  U32 cp = baseDecodeUtf8(text, end);
  // A real U+FFFD in the text takes three bytes, while a failed decode moves only one; end tells
  // them apart. For 61 E2 82 AC and capacity 3, lead is 1 and end is 4, so the result is 1.
  bool valid = !(cp == BASE_REPLACEMENT_CHAR && end == lead + 1);
  return valid && end > capacity ? lead : capacity;
}
