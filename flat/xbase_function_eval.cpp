// Evaluation of the built-in xBase functions over argument values (none of them NULL unless
// the function takes NULLs). Dates print American style with two-digit years (MM/DD/YY), the
// default of the xBase runtimes; CTOD reads two-digit years as 19yy.
#include "flat/xbase_function_eval.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>

#include "flat/date_time.h"
#include "flat/engine_errors.h"
#include "flat/xbase_number.h"

namespace {

// Computes each built-in function from argument values that the evaluator has already filled,
// writing the field of `out` that matches the result type. Widths, decimals and style choices
// settled at compile time arrive in the Precision and Scale of `call`, so several functions never
// look at the matching argument. Dates are day numbers where 0 or less is the empty date, and a
// timestamp is such a number plus a fraction of a day. Bad dates and out-of-range positions give
// empty results; BINTOC alone reports an error.
S32 dayOf(const FlatXbaseValue& v) {
  return v.Type == FlatXbaseType::Timestamp ? static_cast<S32>(std::floor(v.Stamp)) : v.Day;
}

// Overwrites `digits` places from right to left with leading zeros, so 7 in two places becomes
// "07". The text must already be long enough, and higher digits that do not fit are dropped.
void put(std::string& text, size_t at, unsigned value, int digits) {
  for (int i = digits - 1; i >= 0; --i) {
    text[at + static_cast<size_t>(i)] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

// The empty date gives eight blanks, which keeps the width fixed and sorts before any real date,
// since a blank is below '0'.
std::string dtos(S32 day) {
  if (day <= 0) return std::string(8, ' ');
  S16 y;
  U16 m, d;
  BaseJulianToDate(day, y, m, d);
  std::string text(8, '0');
  // A negative year is raised to 0 because the conversion to unsigned would turn it into a huge
  // number.
  put(text, 0, static_cast<unsigned>(std::max<int>(0, y)), 4);
  put(text, 4, m, 2);
  put(text, 6, d, 2);
  return text;
}

std::string dtoc(S32 day) {
  if (day <= 0) return "  /  /  ";
  S16 y;
  U16 m, d;
  BaseJulianToDate(day, y, m, d);
  std::string text = "00/00/00";
  put(text, 0, m, 2);
  put(text, 3, d, 2);
  // The remainder of a negative year is negative in C++; adding 100 and reducing again keeps it
  // within 0 to 99.
  put(text, 6, static_cast<unsigned>(((y % 100) + 100) % 100), 2);
  return text;
}

// The text PADL and PADR pad: characters as they are, numbers with their own decimals,
// dates as DTOC.
std::string padText(const FlatXbaseValue& v, S16 decimals) {
  // A value does not carry its number of decimals, so the caller passes the scale of the
  // argument's node.
  if (v.Type == FlatXbaseType::Numeric) return flatXbaseNumberText(v.Number, static_cast<U32>(decimals));
  if (v.Type == FlatXbaseType::Date) return dtoc(v.Day);
  return v.Text;
}

// Returns the failure code so that a caller can record the error and leave in one statement.
UtStatus overflow(const FlatXbaseEvalContext& context, const char* function) {
  flatAddError(FLAT_ERR_RANGE, "Numeric overflow in ") << function << ": " << context.Expr.getText();
  return UTFAILURE;
}

// EMPTY also counts tabs and line ends as blank, whereas the trimming functions remove spaces
// only.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

FLAT_XBASE_FUNCTION(xbAbs) {
  (void)context, (void)call;
  out.Number = std::fabs(args[0].Number);
  return UTSUCCESS;
}

FLAT_XBASE_FUNCTION(xbAlltrim) {
  (void)context, (void)call;
  const std::string& s = args[0].Text;
  const size_t b = s.find_first_not_of(' ');
  out.Text = b == std::string::npos ? std::string() : s.substr(b, s.find_last_not_of(' ') - b + 1);
  return UTSUCCESS;
}

FLAT_XBASE_FUNCTION(xbAsc) {
  (void)context, (void)call;
  // The cast to an unsigned byte keeps characters above 127 at 128 to 255 instead of negative
  // numbers.
  out.Number = args[0].Text.empty() ? 0 : static_cast<U8>(args[0].Text[0]);
  return UTSUCCESS;
}

FLAT_XBASE_FUNCTION(xbAt) {
  (void)context, (void)call;
  // `find` reports an empty search text at position 0, so that case is excluded first and gives 0,
  // the same as not found. Positions count from 1: "b" in "abc" gives 2.
  const size_t p = args[0].Text.empty() ? std::string::npos : args[1].Text.find(args[0].Text);
  out.Number = p == std::string::npos ? 0 : static_cast<F64>(p + 1);
  return UTSUCCESS;
}

// BINTOC: the integer big-endian in `size` bytes with the sign bit flipped, so that byte
// order follows numeric order.
FLAT_XBASE_FUNCTION(xbBintoc) {
  const U32 size = call.Precision;
  const F64 v = std::trunc(args[0].Number);
  const F64 limit = std::ldexp(1.0, static_cast<int>(size * 8 - 1));
  // For 2 bytes the limit is 32768, so -32768 to 32767 pass. The negated test also refuses NaN,
  // and it must come before the cast to an integer.
  if (!(v >= -limit && v < limit)) return overflow(context, "BINTOC");
  // In 2 bytes, 1 becomes 80 01 and -1 becomes 7F FF in hexadecimal, so -1 sorts first. Bits above
  // the chosen size are never copied out by the loop.
  const U64 bits = static_cast<U64>(static_cast<S64>(v)) ^ (U64{1} << (size * 8 - 1));
  out.Text.assign(size, '\0');
  for (U32 i = 0; i < size; ++i) out.Text[i] = static_cast<char>(bits >> (8 * (size - 1 - i)));
  return UTSUCCESS;
}

FLAT_XBASE_FUNCTION(xbChr) {
  (void)context, (void)call;
  // `fmod` keeps the sign of its left operand, so negative results are moved up by 256: 321 gives
  // byte 65 and -1 gives byte 255.
  const F64 v = std::fmod(std::trunc(args[0].Number), 256.0);
  out.Text.assign(1, static_cast<char>(static_cast<int>(v < 0 ? v + 256 : v)));
  return UTSUCCESS;
}

// CTOD: MM/DD/YY or MM/DD/YYYY (separators / - .); anything else is the empty date.
FLAT_XBASE_FUNCTION(xbCtod) {
  (void)context, (void)call;
  const std::string& s = args[0].Text;
  // The parts are month, day and year in that order. The digit counts tell a missing part from a
  // zero and a short year from a full one.
  int part[3] = {0, 0, 0}, digits[3] = {0, 0, 0};
  size_t p = 0, k = 0;
  while (p < s.size() && s[p] == ' ') ++p;
  for (; p < s.size() && k < 3; ++p) {
    const char c = s[p];
    if (c >= '0' && c <= '9' && digits[k] < 4) {
      part[k] = part[k] * 10 + (c - '0');
      ++digits[k];
    } else if ((c == '/' || c == '-' || c == '.') && digits[k] && k < 2) {
      ++k;
    } else {
      break;
    }
  }
  out.Day = 0;
  if (k == 2 && digits[2]) {
    // The century is added by digit count, so 05 means 1905 but 0005 means year 5.
    const int year = digits[2] <= 2 ? 1900 + part[2] : part[2];
    if (flatIsValidDate(year, part[0], part[1])) out.Day = BaseDateToJulian(year, part[0], part[1]);
  }
  return UTSUCCESS;
}

FLAT_XBASE_FUNCTION(xbDate) {
  (void)call;
  out.Day = 0;
  if (args.size() == 3) {
    const F64 y = std::trunc(args[0].Number), m = std::trunc(args[1].Number), d = std::trunc(args[2].Number);
    // The ranges are tested on the floating-point values because casting one that does not fit an
    // S32 is undefined. An impossible date leaves day 0 and is not an error.
    if (y >= 1 && y <= 9999 && m >= 1 && m <= 12 && d >= 1 && d <= 31 &&
        flatIsValidDate(static_cast<S32>(y), static_cast<S32>(m), static_cast<S32>(d)))
      out.Day = BaseDateToJulian(static_cast<S32>(y), static_cast<S32>(m), static_cast<S32>(d));
    return UTSUCCESS;
  }
  // A date source set in the options takes precedence over the system clock.
  if (context.Expr.options().Today) {
    out.Day = context.Expr.options().Today();
    return UTSUCCESS;
  }
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // `tm_year` counts from 1900 and `tm_mon` from 0, hence the two corrections. The day is that of
  // the local time zone.
  out.Day = BaseDateToJulian(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  return UTSUCCESS;
}

// `which` selects the year (0), the month (1) or the day (any other value). The empty date gives 0
// for all of them and is never passed to the calendar conversion.
static UtStatus datePart(const FlatXbaseValue& v, int which, FlatXbaseValue& out) {
  const S32 day = dayOf(v);
  out.Number = 0;
  if (day > 0) {
    S16 y;
    U16 m, d;
    BaseJulianToDate(day, y, m, d);
    out.Number = which == 0 ? y : (which == 1 ? m : d);
  }
  return UTSUCCESS;
}

FLAT_XBASE_FUNCTION(xbYear) {
  (void)context, (void)call;
  return datePart(args[0], 0, out);
}
FLAT_XBASE_FUNCTION(xbMonth) {
  (void)context, (void)call;
  return datePart(args[0], 1, out);
}
FLAT_XBASE_FUNCTION(xbDay) {
  (void)context, (void)call;
  return datePart(args[0], 2, out);
}

FLAT_XBASE_FUNCTION(xbDeleted) {
  (void)call, (void)args;
  out.Logical = context.Record.isDeleted();
  return UTSUCCESS;
}

FLAT_XBASE_FUNCTION(xbRecno) {
  (void)call, (void)args;
  out.Number = context.Record.getRecordNumber();
  return UTSUCCESS;
}

// DESCEND: texts byte by byte as 256 - b (a zero byte stays zero), numbers negated, dates as
// the number 5231808 - day, logicals inverted.
FLAT_XBASE_FUNCTION(xbDescend) {
  (void)context, (void)call;
  const FlatXbaseValue& v = args[0];
  switch (v.Type) {
    case FlatXbaseType::Character:
      out.Text = v.Text;
      // 'A' (65) becomes 191 and 'B' (66) becomes 190, which reverses their order. The mask brings
      // 256 back to 0 for a zero byte.
      for (char& c : out.Text) c = static_cast<char>((256 - static_cast<U8>(c)) & 0xFF);
      break;
    case FlatXbaseType::Numeric: out.Number = -v.Number; break;
    // Later days give smaller numbers: day 2451545 becomes 2780263. The result is a number, not a
    // date.
    case FlatXbaseType::Date: out.Number = 5231808.0 - v.Day; break;
    case FlatXbaseType::Timestamp: out.Number = 5231808.0 - v.Stamp; break;
    case FlatXbaseType::Logical: out.Logical = !v.Logical; break;
  }
  return UTSUCCESS;
}

FLAT_XBASE_FUNCTION(xbDtoc) {
  (void)context;
  // Scale serves as a style flag here: 1 selects YYYYMMDD, anything else MM/DD/YY.
  out.Text = call.Scale == 1 ? dtos(dayOf(args[0])) : dtoc(dayOf(args[0]));
  return UTSUCCESS;
}

FLAT_XBASE_FUNCTION(xbDtos) {
  (void)context, (void)call;
  out.Text = dtos(dayOf(args[0]));
  return UTSUCCESS;
}

FLAT_XBASE_FUNCTION(xbTtoc) {
  (void)context;
  const FlatXbaseValue& v = args[0];
  // A date is taken as midnight of its day, since its stamp has no fraction.
  const F64 stamp = v.Type == FlatXbaseType::Date ? static_cast<F64>(v.Day) : v.Stamp;
  if (stamp <= 0) {
    // An empty moment still fills the width fixed at compile time, so key lengths do not vary.
    out.Text.assign(call.Precision, ' ');
    return UTSUCCESS;
  }
  char text[24];
  const size_t n = TimestampToString(text, stamp, call.Scale == 1 ? FLAT_TIMESTAMP_STYLE_COMPACT : FLAT_TIMESTAMP_STYLE_TTOC);
  out.Text.assign(text, n);
  return UTSUCCESS;
}

// EMPTY: blank text, zero, the empty date, .F.; a NULL is not empty.
FLAT_XBASE_FUNCTION(xbEmpty) {
  (void)context, (void)call;
  const FlatXbaseValue& v = args[0];
  // This test must come first, because the type switch would judge whatever the value fields of a
  // NULL hold.
  if (v.Null) {
    out.Logical = false;
    return UTSUCCESS;
  }
  switch (v.Type) {
    case FlatXbaseType::Character: out.Logical = std::all_of(v.Text.begin(), v.Text.end(), isBlank); break;
    case FlatXbaseType::Numeric: out.Logical = v.Number == 0; break;
    case FlatXbaseType::Date: out.Logical = v.Day <= 0; break;
    case FlatXbaseType::Timestamp: out.Logical = v.Stamp <= 0; break;
    case FlatXbaseType::Logical: out.Logical = !v.Logical; break;
  }
  return UTSUCCESS;
}

FLAT_XBASE_FUNCTION(xbInt) {
  (void)context, (void)call;
  out.Number = std::trunc(args[0].Number);
  return UTSUCCESS;
}

FLAT_XBASE_FUNCTION(xbIsnull) {
  (void)context, (void)call;
  out.Logical = args[0].Null;
  return UTSUCCESS;
}

FLAT_XBASE_FUNCTION(xbNvl) {
  (void)context, (void)call;
  // The whole value is copied, including its type and NULL flag, so the result is NULL when both
  // arguments are.
  out = args[0].Null ? args[1] : args[0];
  return UTSUCCESS;
}

// SUBSTR: start counted from 1 (0 counts as 1; a negative start counts from the end).
FLAT_XBASE_FUNCTION(xbSubstr) {
  (void)context, (void)call;
  const std::string& s = args[0].Text;
  const F64 start = std::trunc(args[1].Number);
  // In "abcdef" a start of 3 gives offset 2, and -2 gives 6 - 2 = 4, hence "ef". A negative start
  // reaching past the beginning is moved to offset 0 below.
  F64 from = start > 0 ? start - 1 : (start < 0 ? static_cast<F64>(s.size()) + start : 0);
  if (from < 0) from = 0;
  // `substr` throws when the offset is beyond the end, so such a start returns an empty text here.
  // An empty source text also ends here.
  if (from >= static_cast<F64>(s.size())) {
    out.Text.clear();
    return UTSUCCESS;
  }
  F64 count = args.size() > 2 ? std::trunc(args[2].Number) : static_cast<F64>(s.size());
  if (count < 0) count = 0;
  // The count is limited to the text length while still floating-point, so a huge number cannot
  // overflow the cast; `substr` itself stops at the end of the text.
  out.Text = s.substr(static_cast<size_t>(from), static_cast<size_t>(std::min<F64>(count, static_cast<F64>(s.size()))));
  return UTSUCCESS;
}

FLAT_XBASE_FUNCTION(xbLeft) {
  (void)context, (void)call;
  // Clamping before the cast turns a negative count into 0 and an oversized one into the whole
  // text.
  const F64 n = std::clamp(std::trunc(args[1].Number), 0.0, static_cast<F64>(args[0].Text.size()));
  out.Text = args[0].Text.substr(0, static_cast<size_t>(n));
  return UTSUCCESS;
}

FLAT_XBASE_FUNCTION(xbRight) {
  (void)context, (void)call;
  const size_t len = args[0].Text.size();
  const size_t n = static_cast<size_t>(std::clamp(std::trunc(args[1].Number), 0.0, static_cast<F64>(len)));
  out.Text = args[0].Text.substr(len - n);
  return UTSUCCESS;
}

FLAT_XBASE_FUNCTION(xbLen) {
  (void)context, (void)call;
  // The length is in bytes, so a multibyte character counts more than once.
  out.Number = static_cast<F64>(args[0].Text.size());
  return UTSUCCESS;
}

FLAT_XBASE_FUNCTION(xbLower) {
  (void)call;
  out.Text = args[0].Text;
  const FlatXbaseOptions& o = context.Expr.options();
  // The case routine comes from the options and works in place on the copy, so the text keeps its
  // length.
  o.Lower(out.Text.data(), out.Text.size(), o.CaseContext);
  return UTSUCCESS;
}

FLAT_XBASE_FUNCTION(xbUpper) {
  (void)call;
  out.Text = args[0].Text;
  const FlatXbaseOptions& o = context.Expr.options();
  o.Upper(out.Text.data(), out.Text.size(), o.CaseContext);
  return UTSUCCESS;
}

FLAT_XBASE_FUNCTION(xbLtrim) {
  (void)context, (void)call;
  const size_t b = args[0].Text.find_first_not_of(' ');
  out.Text = b == std::string::npos ? std::string() : args[0].Text.substr(b);
  return UTSUCCESS;
}

FLAT_XBASE_FUNCTION(xbRtrim) {
  (void)context, (void)call;
  const size_t e = args[0].Text.find_last_not_of(' ');
  out.Text = e == std::string::npos ? std::string() : args[0].Text.substr(0, e + 1);
  return UTSUCCESS;
}

// PADL/PADR: a longer text is cut to the width (its left part).
static UtStatus pad(const FlatXbaseEvalContext& context, const FlatXbaseNode& call, std::vector<FlatXbaseValue>& args,
                    FlatXbaseValue& out, bool left) {
  const size_t width = call.Precision;
  std::string text = padText(args[0], context.Expr.nodes()[call.Args[0]].Scale);
  // Only the first byte of the fill text is used; a missing or empty one means a space.
  const char fill = args.size() > 2 && !args[2].Text.empty() ? args[2].Text[0] : ' ';
  if (text.size() >= width) {
    text.resize(width);
  } else if (left) {
    // PADL of "7" to width 3 with "0" inserts two characters in front and gives "007".
    text.insert(0, width - text.size(), fill);
  } else {
    text.append(width - text.size(), fill);
  }
  out.Text = std::move(text);
  return UTSUCCESS;
}

FLAT_XBASE_FUNCTION(xbPadl) { return pad(context, call, args, out, true); }
FLAT_XBASE_FUNCTION(xbPadr) { return pad(context, call, args, out, false); }

FLAT_XBASE_FUNCTION(xbReplicate) {
  (void)context, (void)call;
  // A negative count becomes 0 before the unsigned cast and yields an empty text.
  const size_t n = static_cast<size_t>(std::max(0.0, std::trunc(args[1].Number)));
  out.Text.clear();
  out.Text.reserve(n * args[0].Text.size());
  for (size_t i = 0; i < n; ++i) out.Text += args[0].Text;
  return UTSUCCESS;
}

FLAT_XBASE_FUNCTION(xbSpace) {
  (void)context;
  // The count was settled at compile time, so the argument value is not read.
  out.Text.assign(call.Precision, ' ');
  (void)args;
  return UTSUCCESS;
}

// ROUND: half away from zero, on the number's 15 significant digits.
FLAT_XBASE_FUNCTION(xbRound) {
  (void)context, (void)call;
  const F64 d = std::trunc(args[1].Number);
  if (d >= 0) {
    // Rounding happens while the number is printed with `d` decimals, and the text is then read
    // back. More than 30 decimals are treated as 30.
    out.Number = std::strtod(flatXbaseNumberText(args[0].Number, static_cast<U32>(std::min(d, 30.0))).c_str(), nullptr);
  } else {
    // Negative places round to the left of the point: 1250 at -2 is 12.5 hundreds, rounded to 13,
    // giving 1300. The cap of 300 keeps the power of ten finite.
    const F64 scale = std::pow(10.0, std::min(-d, 300.0));
    out.Number = std::round(args[0].Number / scale) * scale;
  }
  return UTSUCCESS;
}

FLAT_XBASE_FUNCTION(xbStr) {
  (void)context;
  // Width and decimals come from the compiled call, not from the argument values, so every record
  // gets the same layout.
  out.Text = flatXbaseStr(args[0].Number, call.Precision, static_cast<U32>(call.Scale));
  return UTSUCCESS;
}

FLAT_XBASE_FUNCTION(xbStrzero) {
  (void)context;
  out.Text = flatXbaseStr(args[0].Number, call.Precision, static_cast<U32>(call.Scale), '0');
  return UTSUCCESS;
}

// VAL: the number at the start of the text ([blanks][sign]digits[.digits]); 0 when none.
FLAT_XBASE_FUNCTION(xbVal) {
  (void)context, (void)call;
  const std::string& s = args[0].Text;
  size_t p = 0;
  while (p < s.size() && s[p] == ' ') ++p;
  const size_t b = p;
  if (p < s.size() && (s[p] == '-' || s[p] == '+')) ++p;
  while (p < s.size() && s[p] >= '0' && s[p] <= '9') ++p;
  if (p < s.size() && s[p] == '.') {
    ++p;
    while (p < s.size() && s[p] >= '0' && s[p] <= '9') ++p;
  }
  const std::string number = s.substr(b, p - b);
  // A lone sign or point has no digit and gives 0. Since only the scanned part reaches `strtod`,
  // exponents are not read: "1e5" gives 1, and ".5" gives 0.5.
  out.Number = number.find_first_of("0123456789") == std::string::npos ? 0 : std::strtod(number.c_str(), nullptr);
  return UTSUCCESS;
}
