// Range scans over stored keys: the key a scan starts from, whether a key is past the end of
// the range, and LIKE patterns (their fixed prefix with the escape character honoured, folded
// the way an UPPER or LOWER key is). Limits are stored keys of the component's shape
// (dbfEncodeKey), null for an open side; operators are those of flat/index_range.h.
#pragma once
#include <span>
#include <string>
#include <string_view>

#include "dbase/index/key_encoding.h"

constexpr char DBF_LIKE_ESCAPE = '\\';

// The fixed prefix of a LIKE pattern: the characters before the first unescaped % or _, with
// the escapes removed ("ab\%c%" gives "ab%c").
std::string dbfLikePrefix(std::string_view pattern, char escape = DBF_LIKE_ESCAPE);

// Whether a stored key matches a LIKE pattern: the null flag skipped, a Clipper-descending key
// negated back, the key's trailing blanks ignored, the pattern folded as the key is.
bool dbfIsNativeLikePattern(const DbfKeyShape& shape, const U8* key, std::string_view pattern);
// The start key of a LIKE scan: the folded prefix, the rest 0x00 (0xFF in a physically
// descending component that is not Clipper-descending).
void dbfLikeStartKey(const DbfKeyShape& shape, std::string_view pattern, bool physicallyDescending, std::span<U8> key);
// -1 while the key begins with the pattern's prefix, 1 once it does not.
int dbfLikeCompareToEnd(const DbfKeyShape& shape, const U8* key, std::string_view pattern);

// The first key in scan order (the start of a scan without a limit on its starting side).
void dbfLowestKey(const DbfKeyShape& shape, bool physicallyDescending, std::span<U8> key);
// The key a range scan starts from (findIndex with it lands on the first candidate).
void dbfGenerateStartKey(const DbfKeyShape& shape, const U8* lower, const U8* upper, bool physicallyDescending,
                         std::span<U8> key);
// Negative while `key` is before the end of the range, 0 on an inclusive end, positive past it.
int dbfCompareToEndKey(const DbfKeyShape& shape, const U8* key, const U8* lower, U8 lowerOperator, const U8* upper,
                       U8 upperOperator, bool physicallyDescending);
