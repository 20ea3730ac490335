// Code-point level UTF-8 and UTF-16 helpers shared by the conversions. Invalid input never
// fails: a byte that does not start a valid UTF-8 sequence, and an unpaired surrogate, each
// stand for one U+FFFD, so counting and converting always agree.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "util/types.h"

constexpr U32 BASE_REPLACEMENT_CHAR = 0xFFFD;

// Decodes the code point at `text[pos]` and advances `pos` past it (by one byte when invalid).
U32 baseDecodeUtf8(std::string_view text, size_t& pos);
// Appends the UTF-8 form of `codePoint` (U+FFFD for surrogates and values past U+10FFFF).
void baseAppendUtf8(std::string& out, U32 codePoint);
// UTF-16 code units that `codePoint` takes: 2 above U+FFFF, else 1.
inline size_t baseUtf16Units(U32 codePoint) { return codePoint > 0xFFFF ? 2 : 1; }
// Code units of the UTF-16 form of `utf8`, and characters (code points) in it.
size_t baseUtf16LengthOf(std::string_view utf8);
size_t baseUtf8CharCount(std::string_view utf8);

// The number of bytes of `text` that fit in `capacity` bytes without cutting a UTF-8 sequence.
// Bytes that do not form valid UTF-8 are counted as single characters.
size_t baseUtf8PrefixFitting(std::string_view text, size_t capacity);
