// buttoken: takes the next token of a NUL-terminated statement text into a caller's buffer and
// advances the text past it. Byte-oriented (no code page); bytes >= 0x80 count as word bytes.
// At the end of the text it succeeds with an empty buffer; it fails only on bad input.
#pragma once
#include <cstddef>
#include <string_view>

#include "util/status.h"
#include "util/types.h"

// Option bits. Every call sets UT_TOKEN_PATH or UT_TOKEN_WORD (or both); the other bits modify.
//
// UT_TOKEN_WORD (ordinary tokens): after white space, one of
//   - a word: letters, digits, "_" and bytes >= 0x80 (an identifier, keyword or a name such as
//     "2NDCOL"); a number: digits, optionally "." digits and an exponent ("12", "3.25", ".5", "1e-3");
//   - a quoted string, '...' or "...", returned with its quotes; a doubled quote inside stands
//     for one ('it''s'); an unterminated one is an error (UT_ERR_UNTERMINATED_QUOTE);
//   - any other byte as a token of its own: "(", ")", ",", "=", "/", "-", ">" ... ("->" is two).
// UT_TOKEN_PATH (file names): after white space, a quoted string as above, or one of "(", ")",
//   "," alone, or else every byte up to white space, ",", "(" or ")": "/data/emp.dbf",
//   "C:\DB\EMP.DBF", "~/x-1.ndx" and "a=b" are one token each.
// UT_TOKEN_PATH | UT_TOKEN_WORD (xBase expression tokens): ordinary tokens, except that a word
//   or number may hold "." ("CUST.NAME", ".AND.", ".T.", "1.5") and [...] is a string literal
//   as in xBase, so parentheses inside any string literal are never tokens.
// UT_TOKEN_SLASH_SEPARATES (with UT_TOKEN_PATH): a "/" that is followed by white space, ",",
//   "(", ")" or the end ends the path, and taken on its own is the token "/". This keeps the
//   legacy "file.mdx / tag" forms apart while "/data/emp" and "/tag" stay single paths.
// UT_TOKEN_BRACKET_QUOTES: [...] and `...` are quoted identifiers too (a doubled "]" or "`"
//   inside stands for one), returned with their delimiters, white space included.
constexpr U32 UT_TOKEN_PATH = 0x0001;
constexpr U32 UT_TOKEN_WORD = 0x0002;
constexpr U32 UT_TOKEN_SLASH_SEPARATES = 0x2000;
constexpr U32 UT_TOKEN_BRACKET_QUOTES = 0x8000;

// The combinations the driver passes.
constexpr U32 UT_TOKEN_PATH_NAME = UT_TOKEN_PATH;                                   // 1
constexpr U32 UT_TOKEN_ORDINARY = UT_TOKEN_WORD;                                    // 2
constexpr U32 UT_TOKEN_EXPRESSION = UT_TOKEN_PATH | UT_TOKEN_WORD;                  // 3
constexpr U32 UT_TOKEN_FILE_NAME = UT_TOKEN_PATH | UT_TOKEN_SLASH_SEPARATES;        // 8193
constexpr U32 UT_TOKEN_IDENTIFIER = UT_TOKEN_WORD | UT_TOKEN_BRACKET_QUOTES;        // 32770
constexpr U32 UT_TOKEN_INDEX_NAME = UT_TOKEN_FILE_NAME | UT_TOKEN_BRACKET_QUOTES;   // 40961

// Copies the next token into `buffer` (`length` bytes, room for the terminating NUL included)
// and moves *text past it. UTSUCCESS with buffer "" at the end of the text (only white space
// left). UTFAILURE, with one error recorded, buffer "" and *text unchanged, when the token
// needs more than length - 1 bytes (UT_ERR_TOKEN_TOO_LONG), a quote is not closed
// (UT_ERR_UNTERMINATED_QUOTE), or an argument is null, zero or has no mode bit (UT_ERR_BAD_ARGUMENT).
UtStatus buttoken(char* buffer, const char** text, U32 options, size_t length);

// Lexical helpers shared with UtScanner.
bool utIsTokenSpace(char c);
bool utIsWordByte(char c);  // letters, digits, "_", bytes >= 0x80
// The length of the quoted text at the start of `text` (text[0] is the opening quote: ' " ` or
// [), both delimiters included and doubled closing delimiters stepped over; 0 when not closed.
size_t utQuotedLength(std::string_view text);
// The length of the number at the start of `text` (digits, "." digits, exponent); 0 when none.
size_t utNumberLength(std::string_view text);
