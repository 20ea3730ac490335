// Date and datetime literals of xBase expressions.
#include "flat/xbase_date_literal.h"

#include "flat/date_time.h"
#include "flat/xbase_lexer.h"

// Parses a number of at most `digits` digits from `s` at `p`; -1 when there is none.
static int takeNumber(std::string_view s, size_t& p, int digits) {
  // Leaves `p` on the first character not taken, so callers can test the separator there. With no
  // digit `p` stays put and -1 tells a missing number from a written 0. Callers ask for at most 4
  // digits, so `v` cannot overflow.
  int v = 0, n = 0;
  while (p < s.size() && n < digits && s[p] >= '0' && s[p] <= '9') {
    v = v * 10 + (s[p++] - '0');
    ++n;
  }
  return n ? v : -1;
}

// Content of a {..} literal: empty (blank date), ^yyyy-mm-dd [hh[:mm[:ss]] [AM|PM]] or
// mm/dd/yy[yy]. False when it is neither.
bool flatXbaseParseDateLiteral(std::string_view s, FlatXbaseValue& value) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  // Trimming has already turned "  /  /  " into "/  /", so that is the spelling to match. Day 0
  // stands for the blank date, which is a successful result.
  if (s.empty() || s == "/" || s == "//" || s == "/  /" || s == "^") {
    value = FlatXbaseValue::date(0);
    return true;
  }
  size_t p = 0;
  int y, m, d;
  if (s[0] == '^') {
    p = 1;
    y = takeNumber(s, p, 4);
    if (y < 0 || p >= s.size() || (s[p] != '-' && s[p] != '/' && s[p] != '.')) return false;
    ++p;
    m = takeNumber(s, p, 2);
    if (m < 0 || p >= s.size() || (s[p] != '-' && s[p] != '/' && s[p] != '.')) return false;
    ++p;
    d = takeNumber(s, p, 2);
  } else {
    m = takeNumber(s, p, 2);
    if (m < 0 || p >= s.size() || s[p] != '/') return false;
    ++p;
    d = takeNumber(s, p, 2);
    if (d < 0 || p >= s.size() || s[p] != '/') return false;
    ++p;
    const size_t before = p;
    y = takeNumber(s, p, 4);
    // The number of digits decides, not the value: 1/2/24 becomes 1924, while 1/2/0024 keeps year
    // 24. A missing year stays -1 and is refused below.
    if (y >= 0 && p - before <= 2) y += 1900;
  }
  // The day of the ^ form and the year of the slash form have not been tested for -1 before this
  // point.
  if (y < 0 || d < 0 || !flatIsValidDate(y, m, d)) return false;
  const S32 day = BaseDateToJulian(y, m, d);
  while (p < s.size() && (s[p] == ' ' || s[p] == 'T' || s[p] == ',')) ++p;
  if (p == s.size()) {
    value = FlatXbaseValue::date(day);
    return true;
  }
  // Minutes and seconds are optional and stay 0, so a lone "10" means 10:00:00.
  int hh = takeNumber(s, p, 2), mi = 0, ss = 0;
  if (hh < 0) return false;
  if (p < s.size() && s[p] == ':') {
    ++p;
    mi = takeNumber(s, p, 2);
    if (mi < 0) return false;
    if (p < s.size() && s[p] == ':') {
      ++p;
      ss = takeNumber(s, p, 2);
      if (ss < 0) return false;
    }
  }
  while (p < s.size() && s[p] == ' ') ++p;
  if (p < s.size()) {
    std::string_view rest = s.substr(p);
    const bool pm = flatXbaseSameWord(rest, "PM") || flatXbaseSameWord(rest, "P");
    if (!pm && !flatXbaseSameWord(rest, "AM") && !flatXbaseSameWord(rest, "A")) return false;
    // The range is checked before the modulo, which would otherwise turn 13 PM into a valid hour.
    // 12 AM gives 0, 12 PM gives 12 and 1 PM gives 13.
    if (hh < 1 || hh > 12) return false;
    hh = hh % 12 + (pm ? 12 : 0);
  }
  if (hh > 23 || mi > 59 || ss > 59) return false;
  // The whole part is the day and the fraction counts from midnight, so 06:00:00 adds 21600 /
  // 86400 = 0.25.
  value = FlatXbaseValue::timestamp(day + (hh * 3600.0 + mi * 60.0 + ss) / 86400.0);
  return true;
}
