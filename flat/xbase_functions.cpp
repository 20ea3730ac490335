// The built-in functions of xBase expressions: the compile-time check of each call (argument
// types, constant widths, the result's type, length and decimals) and the table that names
// them. Their evaluation is in xbase_function_eval.cpp.
#include <algorithm>
#include <cmath>

#include "flat/xbase_function_eval.h"

namespace {

using Nodes = std::vector<FlatXbaseNode>;
using T = FlatXbaseType;

// Resolves function names to table rows and checks calls before evaluation. flatXbaseFindFunction
// returns a row and its position, and flatXbaseFunctionAt turns that position back into the row.
// The row's check tests the arguments and stores type, Precision and Scale in the call node
// through result. Args holds indices into the node vector, so the argument nodes need their own
// type and width first. Many checks read arguments without testing the count, so the row's limits
// must already hold.
const FlatXbaseNode& arg(const FlatXbaseNode& call, const Nodes& nodes, size_t i) { return nodes[call.Args[i]]; }

// A numeric literal argument as an integer; false when the argument is not a constant.
bool constInt(const FlatXbaseNode& call, const Nodes& nodes, size_t i, long& value) {
  // A missing argument leaves value untouched, so a caller's default survives. Callers that must
  // tell missing from non-constant test Args.size() first.
  if (i >= call.Args.size()) return false;
  const FlatXbaseNode& a = arg(call, nodes, i);
  if (a.Op != FlatXbaseOp::Literal || a.Type != T::Numeric) return false;
  const F64 v = std::trunc(a.Value.Number);
  // Written as a negated range test so that NaN fails too; the bound also keeps the cast to long
  // defined. Truncation comes first, so 2.9 counts as 2.
  if (!(v >= -1e6 && v <= 1e6)) return false;
  value = static_cast<long>(v);
  return true;
}

bool wants(const FlatXbaseNode& call, const Nodes& nodes, size_t i, T type, std::string& why, const char* name) {
  // An absent argument passes, which lets checks name optional positions without testing the
  // count.
  if (i >= call.Args.size() || arg(call, nodes, i).Type == type) return true;
  why = std::string("wrong argument type for ") + name;
  return false;
}

void result(FlatXbaseNode& call, T type, U32 precision, S16 scale = 0) {
  call.Type = type;
  // Wider results are capped, not refused: a computed width of 70000 is stored as 65535.
  call.Precision = std::min<U32>(precision, 65535);
  call.Scale = scale;
}

bool checkText(FlatXbaseNode& c, const Nodes& n, const FlatXbaseOptions&, std::string& why) {
  if (!wants(c, n, 0, T::Character, why, "a character function")) return false;
  // The argument's width is an upper bound for the trimming functions, whose real length depends
  // on the data.
  result(c, T::Character, arg(c, n, 0).Precision);
  return true;
}

// STR and STRZERO: width and decimals are constants; they become the call's precision and
// scale, which the evaluation formats with.
bool checkStr(FlatXbaseNode& c, const Nodes& n, const FlatXbaseOptions& o, std::string& why) {
  if (!wants(c, n, 0, T::Numeric, why, "STR")) return false;
  const FlatXbaseNode& v = arg(c, n, 0);
  long width = 10, decimals = 0;
  // With ClipperStr, STR of a bare column takes the column's own format: precision 8 and scale 2
  // give width 8 with 2 decimals. Any other expression, such as the column plus 1, keeps the
  // default of 10 and 0.
  if (o.ClipperStr && c.Args.size() == 1 && v.Op == FlatXbaseOp::Column) {
    width = static_cast<long>(v.Precision);
    decimals = v.Scale;
  }
  if (c.Args.size() > 1 && !constInt(c, n, 1, width)) {
    why = "the width of STR must be a constant";
    return false;
  }
  if (c.Args.size() > 2 && !constInt(c, n, 2, decimals)) {
    why = "the decimals of STR must be a constant";
    return false;
  }
  // Only the separate ranges are tested, not whether the decimals fit in the width. Width 3 with 5
  // decimals passes, and flatXbaseStr answers a text that is too long with a field of asterisks.
  if (width < 1 || width > 255 || decimals < 0 || decimals > 30) {
    why = "the width or decimals of STR are out of range";
    return false;
  }
  result(c, T::Character, static_cast<U32>(width), static_cast<S16>(decimals));
  return true;
}

bool checkDateText(FlatXbaseNode& c, const Nodes& n, const FlatXbaseOptions&, std::string& why) {
  const T t = arg(c, n, 0).Type;
  if (t != T::Date && t != T::Timestamp) {
    why = "a date function needs a date";
    return false;
  }
  long style = 0;
  if (c.Args.size() > 1 && (!constInt(c, n, 1, style) || style < 0 || style > 1)) {
    why = "the style must be the constant 0 or 1";
    return false;
  }
  // Scale carries the style here, not a number of decimals. It is 0 when the style is omitted.
  result(c, T::Character, 8, static_cast<S16>(style));
  return true;
}

bool checkTtoc(FlatXbaseNode& c, const Nodes& n, const FlatXbaseOptions& o, std::string& why) {
  if (!checkDateText(c, n, o, why)) return false;
  // Must follow checkDateText, which has just stored the style in Scale; only the width of 8 it
  // set is replaced.
  c.Precision = c.Scale == 1 ? 14 : 20;
  return true;
}

bool checkCtod(FlatXbaseNode& c, const Nodes& n, const FlatXbaseOptions&, std::string& why) {
  if (!wants(c, n, 0, T::Character, why, "CTOD")) return false;
  result(c, T::Date, 8);
  return true;
}

bool checkSubstr(FlatXbaseNode& c, const Nodes& n, const FlatXbaseOptions&, std::string& why) {
  if (!wants(c, n, 0, T::Character, why, "SUBSTR") || !wants(c, n, 1, T::Numeric, why, "SUBSTR") ||
      !wants(c, n, 2, T::Numeric, why, "SUBSTR"))
    return false;
  const U32 length = arg(c, n, 0).Precision;
  long start = 0, count = 0;
  // Stays at the full source width when start or count is not constant, because the result can't
  // be longer than that.
  U32 precision = length;
  // For a source of width 10, start 4 leaves 10 - 3 = 7 and start 11 leaves 0. Testing start
  // against the length first keeps the unsigned subtraction from wrapping. A start of 1 or less
  // does not narrow the width.
  if (constInt(c, n, 1, start) && start > 1) precision = start > static_cast<long>(length) ? 0 : length - static_cast<U32>(start - 1);
  // Continuing with 7 left, a count of 3 gives 3, a count of 20 stays at 7 and a negative count
  // gives 0. An omitted count changes nothing.
  if (constInt(c, n, 2, count)) precision = std::min<U32>(precision, static_cast<U32>(std::max(0L, count)));
  result(c, T::Character, precision);
  return true;
}

bool checkLeftRight(FlatXbaseNode& c, const Nodes& n, const FlatXbaseOptions&, std::string& why) {
  if (!wants(c, n, 0, T::Character, why, "LEFT or RIGHT") || !wants(c, n, 1, T::Numeric, why, "LEFT or RIGHT"))
    return false;
  long count = 0;
  U32 precision = arg(c, n, 0).Precision;
  // On a source of width 10, a constant 3 gives 3, 20 stays at 10 and a negative count gives 0. A
  // count known only at evaluation keeps the full 10.
  if (constInt(c, n, 1, count)) precision = std::min<U32>(precision, static_cast<U32>(std::max(0L, count)));
  result(c, T::Character, precision);
  return true;
}

bool checkPad(FlatXbaseNode& c, const Nodes& n, const FlatXbaseOptions&, std::string& why) {
  const T t = arg(c, n, 0).Type;
  if (t == T::Logical || t == T::Timestamp) {
    why = "PADL and PADR take a character, number or date";
    return false;
  }
  long width = 0;
  // The width must be constant because it becomes the result's Precision, whatever the first
  // argument's length. Zero is accepted, unlike in STR.
  if (!constInt(c, n, 1, width) || width < 0 || width > 65535) {
    why = "the width of PADL or PADR must be a constant";
    return false;
  }
  if (!wants(c, n, 2, T::Character, why, "PADL or PADR")) return false;
  result(c, T::Character, static_cast<U32>(width));
  return true;
}

bool checkDescend(FlatXbaseNode& c, const Nodes& n, const FlatXbaseOptions&, std::string&) {
  const FlatXbaseNode& a = arg(c, n, 0);
  // Dates and timestamps change type to a 10-digit number, so the result can't be treated as a
  // date afterwards. Other types keep their type, width and scale.
  if (a.Type == T::Date || a.Type == T::Timestamp)
    result(c, T::Numeric, 10);
  else
    result(c, a.Type, a.Precision, a.Scale);
  return true;
}

bool checkIif(FlatXbaseNode& c, const Nodes& n, const FlatXbaseOptions&, std::string& why) {
  const FlatXbaseNode &a = arg(c, n, 1), &b = arg(c, n, 2);
  // The call node has a single type, so both values must match exactly; a date paired with a
  // timestamp is refused.
  if (arg(c, n, 0).Type != T::Logical || a.Type != b.Type) {
    why = "IIF needs a logical condition and two values of one type";
    return false;
  }
  // Width and scale are maximised separately, so either value can supply them: texts of width 5
  // and 12 give 12.
  result(c, a.Type, std::max(a.Precision, b.Precision), std::max(a.Scale, b.Scale));
  return true;
}

bool checkNvl(FlatXbaseNode& c, const Nodes& n, const FlatXbaseOptions&, std::string& why) {
  const FlatXbaseNode &a = arg(c, n, 0), &b = arg(c, n, 1);
  if (a.Type != b.Type) {
    why = "NVL needs two values of one type";
    return false;
  }
  result(c, a.Type, std::max(a.Precision, b.Precision), std::max(a.Scale, b.Scale));
  return true;
}

bool checkVal(FlatXbaseNode& c, const Nodes& n, const FlatXbaseOptions&, std::string& why) {
  if (!wants(c, n, 0, T::Character, why, "VAL")) return false;
  // The digits come from text, so its width bounds them, kept within 1 to 20: width 0 gives 1 and
  // width 30 gives 20. Scale is 0 whatever the text holds.
  result(c, T::Numeric, std::clamp<U32>(arg(c, n, 0).Precision, 1, 20));
  return true;
}

bool checkNumber(FlatXbaseNode& c, const Nodes& n, const FlatXbaseOptions&, std::string& why) {
  // ABS and INT have no second argument, so that test passes for them and matters only to ROUND.
  if (!wants(c, n, 0, T::Numeric, why, "a numeric function") || !wants(c, n, 1, T::Numeric, why, "ROUND"))
    return false;
  result(c, T::Numeric, arg(c, n, 0).Precision, arg(c, n, 0).Scale);
  return true;
}

bool checkInt(FlatXbaseNode& c, const Nodes& n, const FlatXbaseOptions& o, std::string& why) {
  if (!checkNumber(c, n, o, why)) return false;
  // Overrides the scale copied from the argument; the precision stays as it was.
  c.Scale = 0;
  return true;
}

bool checkRound(FlatXbaseNode& c, const Nodes& n, const FlatXbaseOptions& o, std::string& why) {
  if (!checkNumber(c, n, o, why)) return false;
  long decimals = 0;
  // A constant sets the scale, with negative values giving 0 and values above 30 giving 30.
  // Otherwise the argument's scale stands.
  if (constInt(c, n, 1, decimals)) c.Scale = static_cast<S16>(std::clamp(decimals, 0L, 30L));
  return true;
}

bool checkLogical(FlatXbaseNode& c, const Nodes&, const FlatXbaseOptions&, std::string&) {
  result(c, T::Logical, 1);
  return true;
}

bool checkRecno(FlatXbaseNode& c, const Nodes&, const FlatXbaseOptions&, std::string&) {
  result(c, T::Numeric, 10);
  return true;
}

bool checkDatePart(FlatXbaseNode& c, const Nodes& n, const FlatXbaseOptions&, std::string& why) {
  const T t = arg(c, n, 0).Type;
  if (t != T::Date && t != T::Timestamp) {
    why = "YEAR, MONTH and DAY need a date";
    return false;
  }
  result(c, T::Numeric, 4);
  return true;
}

bool checkDate(FlatXbaseNode& c, const Nodes& n, const FlatXbaseOptions&, std::string& why) {
  // The table row can only state a range of 0 to 3, so calls with one or two arguments are refused
  // here.
  if (c.Args.size() != 0 && c.Args.size() != 3) {
    why = "DATE takes no argument or year, month and day";
    return false;
  }
  for (size_t i = 0; i < c.Args.size(); ++i)
    if (!wants(c, n, i, T::Numeric, why, "DATE")) return false;
  result(c, T::Date, 8);
  return true;
}

bool checkBintoc(FlatXbaseNode& c, const Nodes& n, const FlatXbaseOptions&, std::string& why) {
  if (!wants(c, n, 0, T::Numeric, why, "BINTOC")) return false;
  // Used when the size is omitted; the size is also the result's width in characters.
  long size = 4;
  if (c.Args.size() > 1 && (!constInt(c, n, 1, size) || (size != 1 && size != 2 && size != 4 && size != 8))) {
    why = "the size of BINTOC must be the constant 1, 2, 4 or 8";
    return false;
  }
  result(c, T::Character, static_cast<U32>(size));
  return true;
}

bool checkLen(FlatXbaseNode& c, const Nodes& n, const FlatXbaseOptions&, std::string& why) {
  if (!wants(c, n, 0, T::Character, why, "LEN, ASC or AT") || !wants(c, n, 1, T::Character, why, "AT")) return false;
  result(c, T::Numeric, 10);
  return true;
}

bool checkSpace(FlatXbaseNode& c, const Nodes& n, const FlatXbaseOptions&, std::string& why) {
  // One check serves both functions, and the argument count tells them apart: SPACE has the count
  // first, REPLICATE has it second.
  const bool replicate = c.Args.size() == 2;
  if (replicate && !wants(c, n, 0, T::Character, why, "REPLICATE")) return false;
  long count = 0;
  if (!constInt(c, n, replicate ? 1 : 0, count) || count < 0 || count > 65535) {
    why = "the count of SPACE or REPLICATE must be a constant";
    return false;
  }
  // Five repeats of a text of width 3 give 15. With both factors at most 65535 the product still
  // fits in U32, and result then caps it.
  result(c, T::Character, static_cast<U32>(count) * (replicate ? arg(c, n, 0).Precision : 1));
  return true;
}

bool checkChr(FlatXbaseNode& c, const Nodes& n, const FlatXbaseOptions&, std::string& why) {
  if (!wants(c, n, 0, T::Numeric, why, "CHR")) return false;
  result(c, T::Character, 1);
  return true;
}

// Each row holds the name, the least and greatest argument count, a flag, the check and the
// evaluator. Positions handed out by flatXbaseFindFunction are indices into this array, so rows
// must not move while such a position is in use. IIF has a null evaluator and must never be called
// through that pointer.
const FlatXbaseFunction FUNCTIONS[] = {
    {"ABS", 1, 1, false, checkNumber, xbAbs},
    {"ALLTRIM", 1, 1, false, checkText, xbAlltrim},
    {"ASC", 1, 1, false, checkLen, xbAsc},
    {"AT", 2, 2, false, checkLen, xbAt},
    {"BINTOC", 1, 2, false, checkBintoc, xbBintoc},
    {"CHR", 1, 1, false, checkChr, xbChr},
    {"CTOD", 1, 1, false, checkCtod, xbCtod},
    {"DATE", 0, 3, false, checkDate, xbDate},
    {"DAY", 1, 1, false, checkDatePart, xbDay},
    {"DELETED", 0, 0, false, checkLogical, xbDeleted},
    {"DESCEND", 1, 1, false, checkDescend, xbDescend},
    {"DTOC", 1, 2, false, checkDateText, xbDtoc},
    {"DTOS", 1, 1, false, checkDateText, xbDtos},
    {"EMPTY", 1, 1, true, checkLogical, xbEmpty},
    {"IIF", 3, 3, true, checkIif, nullptr},
    {"INT", 1, 1, false, checkInt, xbInt},
    {"ISNULL", 1, 1, true, checkLogical, xbIsnull},
    {"LEFT", 2, 2, false, checkLeftRight, xbLeft},
    {"LEN", 1, 1, false, checkLen, xbLen},
    {"LOWER", 1, 1, false, checkText, xbLower},
    {"LTRIM", 1, 1, false, checkText, xbLtrim},
    {"MONTH", 1, 1, false, checkDatePart, xbMonth},
    {"NVL", 2, 2, true, checkNvl, xbNvl},
    {"PADL", 2, 3, false, checkPad, xbPadl},
    {"PADR", 2, 3, false, checkPad, xbPadr},
    {"RECNO", 0, 0, false, checkRecno, xbRecno},
    {"REPLICATE", 2, 2, false, checkSpace, xbReplicate},
    {"RIGHT", 2, 2, false, checkLeftRight, xbRight},
    {"ROUND", 2, 2, false, checkRound, xbRound},
    {"RTRIM", 1, 1, false, checkText, xbRtrim},
    {"SPACE", 1, 1, false, checkSpace, xbSpace},
    {"STR", 1, 3, false, checkStr, xbStr},
    {"STRZERO", 1, 3, false, checkStr, xbStrzero},
    {"SUBSTR", 2, 3, false, checkSubstr, xbSubstr},
    {"TRIM", 1, 1, false, checkText, xbRtrim},
    {"TTOC", 1, 2, false, checkTtoc, xbTtoc},
    {"UPPER", 1, 1, false, checkText, xbUpper},
    {"VAL", 1, 1, false, checkVal, xbVal},
    {"YEAR", 1, 1, false, checkDatePart, xbYear},
};

}  // namespace

// Position is meaningful only when the result is not null: an ambiguous abbreviation has already
// written it before null is returned.
const FlatXbaseFunction* flatXbaseFindFunction(std::string_view name, U16& position) {
  const size_t count = sizeof FUNCTIONS / sizeof FUNCTIONS[0];
  // Exact names are tried over the whole table first, so STR finds its own row and is not taken as
  // a short form of STRZERO.
  for (size_t i = 0; i < count; ++i) {
    if (flatXbaseSameWord(name, FUNCTIONS[i].Name)) {
      position = static_cast<U16>(i);
      return &FUNCTIONS[i];
    }
  }
  // Abbreviations need at least four letters: REPL finds REPLICATE, but REP finds nothing. No two
  // rows share their first four letters now; a new row that does would make that short form
  // ambiguous.
  if (name.size() < 4) return nullptr;
  const FlatXbaseFunction* found = nullptr;
  for (size_t i = 0; i < count; ++i) {
    const std::string_view full = FUNCTIONS[i].Name;
    if (full.size() > name.size() && flatXbaseSameWord(full.substr(0, name.size()), name)) {
      if (found) return nullptr;  // ambiguous abbreviation
      found = &FUNCTIONS[i];
      position = static_cast<U16>(i);
    }
  }
  return found;
}

// The position is not range-checked, so it must come from a successful flatXbaseFindFunction call.
const FlatXbaseFunction& flatXbaseFunctionAt(U16 position) { return FUNCTIONS[position]; }
