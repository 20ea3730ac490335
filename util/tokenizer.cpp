#include "util/tokenizer.h"

#include <cstring>
#include <string>

#include "util/error.h"

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

char closingDelimiter(char open) { return open == '[' ? ']' : open; }

bool isQuoteStart(char c, U32 options) {
  if (c == '\'' || c == '"') return true;
  if (options & UT_TOKEN_BRACKET_QUOTES) return c == '[' || c == '`';
  // xBase expressions delimit strings with brackets too.
  return c == '[' && (options & UT_TOKEN_PATH) && (options & UT_TOKEN_WORD);
}

bool endsPath(char c) { return c == '\0' || utIsTokenSpace(c) || c == ',' || c == '(' || c == ')'; }

// A short excerpt of the text for error messages.
std::string excerpt(const char* p) {
  size_t n = std::strlen(p);
  std::string s(p, n < 24 ? n : 24);
  if (n > 24) s += "...";
  return s;
}

// The length of the path token at `p` (not a quote, not a lone separator).
size_t pathLength(const char* p, U32 options) {
  size_t n = 0;
  while (!endsPath(p[n])) {
    if (p[n] == '/' && (options & UT_TOKEN_SLASH_SEPARATES) && endsPath(p[n + 1])) {
      return n == 0 ? 1 : n;  // a separating "/" ends the path, or is the token itself
    }
    ++n;
  }
  return n;
}

// The bytes a number can hold: a view of the run of them at `p` is all utNumberLength needs,
// so the rest of the text is never measured (a token costs its own length, not the text's).
bool isNumberByte(char c) { return isDigit(c) || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-'; }
std::string_view numberRunAt(const char* p) {
  size_t n = 0;
  while (isNumberByte(p[n])) ++n;
  return {p, n};
}

// utQuotedLength over NUL-terminated text, reading no further than the closing delimiter.
size_t quotedLengthAt(const char* p) {
  const char close = closingDelimiter(p[0]);
  for (size_t i = 1; p[i] != '\0'; ++i) {
    if (p[i] != close) continue;
    if (p[i + 1] == close) {
      ++i;  // a doubled delimiter stands for one
      continue;
    }
    return i + 1;
  }
  return 0;
}

// The length of the word (or number) token at `p`; 0 when `p` starts neither.
size_t wordLength(const char* p, U32 options) {
  const bool dotted = (options & UT_TOKEN_PATH) != 0;
  size_t n = utNumberLength(numberRunAt(p));
  if (dotted) {
    // Expression mode: a run of word bytes and dots that holds at least one word byte.
    size_t m = 0;
    bool any = false;
    while (p[m] && (utIsWordByte(p[m]) || p[m] == '.')) {
      any = any || p[m] != '.';
      ++m;
    }
    return any ? m : 0;
  }
  if (n == 0 && !utIsWordByte(p[0])) return 0;
  // A number directly followed by word bytes ("2NDCOL") is one word.
  while (utIsWordByte(p[n])) ++n;
  return n;
}

}  // namespace

bool utIsTokenSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool utIsWordByte(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || isDigit(c) || u == '_' || u >= 0x80;
}

size_t utQuotedLength(std::string_view text) {
  if (text.empty()) return 0;
  const char close = closingDelimiter(text[0]);
  for (size_t i = 1; i < text.size(); ++i) {
    if (text[i] == '\0') return 0;
    if (text[i] != close) continue;
    if (i + 1 < text.size() && text[i + 1] == close) {
      ++i;  // a doubled delimiter stands for one
      continue;
    }
    return i + 1;
  }
  return 0;
}

size_t utNumberLength(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && isDigit(text[i])) ++i;
  const size_t whole = i;
  if (i + 1 < text.size() && text[i] == '.' && isDigit(text[i + 1])) {
    i += 1;
    while (i < text.size() && isDigit(text[i])) ++i;
  } else if (whole == 0) {
    return 0;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    if (j < text.size() && isDigit(text[j])) {
      while (j < text.size() && isDigit(text[j])) ++j;
      i = j;
    }
  }
  return i;
}

UtStatus buttoken(char* buffer, const char** text, U32 options, size_t length) {
  if (!buffer || length == 0 || !text || !*text || !(options & (UT_TOKEN_PATH | UT_TOKEN_WORD))) {
    if (buffer && length) buffer[0] = '\0';
    utAddError(UT_ERR_BAD_ARGUMENT) << ": tokenizer called without buffer, text or mode";
    return UTFAILURE;
  }
  buffer[0] = '\0';
  const char* p = *text;
  while (utIsTokenSpace(*p)) ++p;
  if (*p == '\0') {
    *text = p;
    return UTSUCCESS;
  }

  size_t n = 0;
  if (isQuoteStart(*p, options)) {
    n = quotedLengthAt(p);
    if (n == 0) {
      utAddError(UT_ERR_UNTERMINATED_QUOTE) << ": quoted text is not closed: " << excerpt(p);
      return UTFAILURE;
    }
  } else if (options & UT_TOKEN_WORD) {
    n = wordLength(p, options);
    if (n == 0) n = 1;  // any other byte is a token of its own
  } else {
    n = (*p == ',' || *p == '(' || *p == ')') ? 1 : pathLength(p, options);
  }

  if (n >= length) {
    utAddError(UT_ERR_TOKEN_TOO_LONG) << ": a token is longer than " << (length - 1)
                                      << " bytes: " << excerpt(p);
    return UTFAILURE;
  }
  std::memcpy(buffer, p, n);
  buffer[n] = '\0';
  *text = p + n;
  return UTSUCCESS;
}
