// Application parameters (C buffers) to engine values suited to the declared SQL type.
// Numbers stay numbers for numeric types and the engine decides how they are stored; a
// character value is passed on unchanged whatever its length (the driver decides truncation).
#include <cstring>

#include "base/convert.h"
#include "base/convert_diagnostics.h"
#include "base/value_text.h"

namespace {

using Result = BaseConvertResult;

// What kind of thing the application handed over.
enum class Source : U8 { Character, Number, DateTime, Binary };

// What the declared SQL type calls for; it picks the branch in baseConvertFromC. Bit stands apart
// from Numeric because it takes only 0 and 1, and Other collects the types that get no
// interpretation here.
enum class Target : U8 { Character, Numeric, Bit, Date, Time, Timestamp, Binary, Other };

// The ODBC 2 date and time codes (SQL_DATE ...) and the ODBC 3 ones (SQL_TYPE_DATE ...) map to the
// same target. An unknown type is no error: it becomes Other and its value is still passed on.
Target targetOf(SQLSMALLINT sqlType) {
  switch (sqlType) {
    case SQL_CHAR: case SQL_VARCHAR: case SQL_LONGVARCHAR:
    case SQL_WCHAR: case SQL_WVARCHAR: case SQL_WLONGVARCHAR:
      return Target::Character;
    case SQL_TINYINT: case SQL_SMALLINT: case SQL_INTEGER: case SQL_BIGINT:
    case SQL_DECIMAL: case SQL_NUMERIC: case SQL_REAL: case SQL_FLOAT: case SQL_DOUBLE:
      return Target::Numeric;
    case SQL_BIT: return Target::Bit;
    case SQL_TYPE_DATE: case SQL_DATE: return Target::Date;
    case SQL_TYPE_TIME: case SQL_TIME: return Target::Time;
    case SQL_TYPE_TIMESTAMP: case SQL_TIMESTAMP: return Target::Timestamp;
    case SQL_BINARY: case SQL_VARBINARY: case SQL_LONGVARBINARY: return Target::Binary;
    default: return Target::Other;
  }
}

// Copies instead of casting the pointer, since the application's buffer need not be aligned for T.
// It reads sizeof(T) bytes whatever length was given, so the buffer must hold a whole T.
template <typename T>
T load(const void* data) {
  T x;
  std::memcpy(&x, data, sizeof x);
  return x;
}

// The exact decimal text of a SQL_NUMERIC_STRUCT.
std::string numericStructText(const SQL_NUMERIC_STRUCT& n) {
  // The 16 bytes of `val` are least significant first, so the loop starts from the last one, and
  // 128 bits hold them all. Bytes 0x39, 0x30 and then zeros give 0x3039 = 12345.
  unsigned __int128 magnitude = 0;
  for (int i = SQL_MAX_NUMERIC_LEN - 1; i >= 0; --i) magnitude = (magnitude << 8) | n.val[i];
  std::string reversed;  // digits, least significant first
  // Tests at the end, so that a zero magnitude still yields the digit "0".
  do {
    reversed.push_back(static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  } while (magnitude != 0);
  // Zeros are added until a digit stands before the point: magnitude 5 with scale 2 grows from "5"
  // to "500" (reversed) and comes out as "0.05".
  size_t scale = n.scale > 0 ? static_cast<size_t>(n.scale) : 0;
  while (reversed.size() <= scale) reversed.push_back('0');  // a digit before the point
  bool zero = reversed.find_first_not_of('0') == std::string::npos;
  std::string text;
  // In this structure sign 0 means negative and 1 positive. A zero never gets the sign, so "-0"
  // cannot arise.
  if (n.sign == 0 && !zero) text.push_back('-');
  for (size_t i = reversed.size(); i-- > 0;) {
    text.push_back(reversed[i]);
    if (i == scale && scale > 0) text.push_back('.');
  }
  // A negative scale multiplies by a power of ten: magnitude 12 with scale -3 is "12000".
  if (n.scale < 0) text.append(static_cast<size_t>(-n.scale), '0');
  return text;
}

// Reads the C buffer into `in`, which may point into `storage`.
Result decode(SQLSMALLINT cType, const void* data, SQLLEN length, std::string& storage, BaseValue& in, Source& source,
              UtErrorKeeper& diag) {
  // The character, binary, date and time cases set `source` and return by themselves; the numeric
  // cases break to the shared ending. Only the character and binary cases look at `length`, as the
  // other types have a fixed size.
  switch (cType) {
    case SQL_C_CHAR: {
      // SQL_NTS is itself negative, so it has to be resolved before the length check below.
      if (length == SQL_NTS) length = static_cast<SQLLEN>(std::strlen(static_cast<const char*>(data)));
      if (length < 0) return baseConvertError(diag, BASE_STATE_INVALID_LENGTH);
      in = BaseValue::textOf({static_cast<const char*>(data), static_cast<size_t>(length)});
      source = Source::Character;
      return Result::Success;
    }
    case SQL_C_WCHAR: {
      const auto* bytes = static_cast<const char*>(data);
      size_t units;
      if (length == SQL_NTS) {
        units = 0;
        while (load<char16_t>(bytes + 2 * units) != 0) ++units;
      } else if (length < 0) {
        return baseConvertError(diag, BASE_STATE_INVALID_LENGTH);
      } else {
        // The length counts bytes, so it is halved; an odd last byte is not counted (7 bytes are 3
        // units).
        units = static_cast<size_t>(length) / 2;
      }
      // The units are copied into a string of their own because the application's buffer may not
      // be aligned for char16_t.
      std::u16string wide(units, u'\0');
      if (units) std::memcpy(wide.data(), bytes, units * 2);
      storage = baseUtf16ToUtf8(wide);
      in = BaseValue::textOf(storage);
      source = Source::Character;
      return Result::Success;
    }
    case SQL_C_BINARY:
      // Binary data has no terminator to search for, so SQL_NTS is refused like any other negative
      // length.
      if (length < 0) return baseConvertError(diag, BASE_STATE_INVALID_LENGTH);
      in = BaseValue::binaryOf(data, static_cast<size_t>(length));
      source = Source::Binary;
      return Result::Success;
    case SQL_C_TINYINT: case SQL_C_STINYINT: in = BaseValue::integer(load<S8>(data)); break;
    case SQL_C_UTINYINT: in = BaseValue::integer(load<U8>(data)); break;
    case SQL_C_SHORT: case SQL_C_SSHORT: in = BaseValue::integer(load<S16>(data)); break;
    case SQL_C_USHORT: in = BaseValue::integer(load<U16>(data)); break;
    case SQL_C_LONG: case SQL_C_SLONG: in = BaseValue::integer(load<S32>(data)); break;
    case SQL_C_ULONG: in = BaseValue::integer(load<U32>(data)); break;
    case SQL_C_SBIGINT: in = BaseValue::integer(load<S64>(data)); break;
    case SQL_C_UBIGINT: {
      U64 u = load<U64>(data);
      // Engine integers are signed 64-bit. 9223372036854775807 still becomes an integer; one more
      // takes the text branch, yet its source stays Number.
      if (u <= static_cast<U64>(INT64_MAX)) {
        in = BaseValue::integer(static_cast<S64>(u));
      } else {  // beyond S64: exact text, which numeric types read back as a real
        storage = std::to_string(u);
        in = BaseValue::textOf(storage);
      }
      break;
    }
    // Any nonzero byte counts as 1, so a bit parameter holding 2 does not fail the 0 or 1 check
    // for SQL_BIT later.
    case SQL_C_BIT: in = BaseValue::integer(load<U8>(data) != 0 ? 1 : 0); break;
    case SQL_C_FLOAT: in = BaseValue::real(load<float>(data)); break;
    case SQL_C_DOUBLE: in = BaseValue::real(load<F64>(data)); break;
    case SQL_C_NUMERIC:
      // Text rather than a real keeps every digit: a character target receives it as it is, and a
      // numeric target parses it in numberOfText.
      storage = numericStructText(load<SQL_NUMERIC_STRUCT>(data));
      in = BaseValue::textOf(storage);
      break;
    case SQL_C_TYPE_DATE:
    case SQL_C_DATE: {
      auto d = load<SQL_DATE_STRUCT>(data);
      // The fields come straight from the application and are checked before a value is built from
      // them; a bad one is 22008, not the 22007 used for malformed text.
      if (!baseIsValidDate(d.year, d.month, d.day)) return baseConvertError(diag, BASE_STATE_DATETIME_OVERFLOW);
      in = BaseValue::date(d.year, d.month, d.day);
      source = Source::DateTime;
      return Result::Success;
    }
    case SQL_C_TYPE_TIME:
    case SQL_C_TIME: {
      auto t = load<SQL_TIME_STRUCT>(data);
      if (!baseIsValidTime(t.hour, t.minute, t.second)) return baseConvertError(diag, BASE_STATE_DATETIME_OVERFLOW);
      in = BaseValue::time(t.hour, t.minute, t.second);
      source = Source::DateTime;
      return Result::Success;
    }
    case SQL_C_TYPE_TIMESTAMP:
    case SQL_C_TIMESTAMP: {
      auto t = load<SQL_TIMESTAMP_STRUCT>(data);
      // `fraction` counts billionths of a second, so 999999999 is the largest that stays below a
      // full second.
      if (!baseIsValidDate(t.year, t.month, t.day) || !baseIsValidTime(t.hour, t.minute, t.second) ||
          t.fraction > 999999999)
        return baseConvertError(diag, BASE_STATE_DATETIME_OVERFLOW);
      BaseTimestamp ts{{t.year, t.month, t.day}, {t.hour, t.minute, t.second}, t.fraction};
      in = BaseValue::timestamp(ts);
      source = Source::DateTime;
      return Result::Success;
    }
    default:
      // C types that ODBC defines but that are not converted here give 07006; any other unknown
      // code gives HY003.
      if (cType == SQL_C_GUID || (cType >= SQL_C_INTERVAL_YEAR && cType <= SQL_C_INTERVAL_MINUTE_TO_SECOND))
        return baseConvertError(diag, BASE_STATE_RESTRICTED_TYPE);
      return baseConvertError(diag, BASE_STATE_PROGRAM_TYPE);
  }
  // Reached only by the numeric cases, including the two that may have produced text. Callers must
  // therefore look at both `source` and the kind of `in`.
  source = Source::Number;
  return Result::Success;
}

// A number from text: an integer when it has no fraction and fits, else a real.
Result numberOfText(std::string_view text, BaseValue& out, UtErrorKeeper& diag) {
  BaseDecimal d;
  if (!baseParseDecimal(text, d)) return baseConvertError(diag, BASE_STATE_INVALID_CHARACTER);
  U64 magnitude;
  bool fraction;
  // The negative range reaches one further: -9223372036854775808 has magnitude 2^63 and stays an
  // integer, while the same number without the sign becomes a real.
  if (baseDecimalToMagnitude(d, magnitude, fraction) && !fraction &&
      magnitude <= (d.Negative ? U64(1) << 63 : static_cast<U64>(INT64_MAX))) {
    // Negating while still unsigned avoids signed overflow for magnitude 2^63.
    out = BaseValue::integer(static_cast<S64>(d.Negative ? 0 - magnitude : magnitude));
    return Result::Success;
  }
  F64 real;
  if (!baseDecimalToReal(d, real)) return baseConvertError(diag, BASE_STATE_OUT_OF_RANGE);
  out = BaseValue::real(real);
  return Result::Success;
}

// Numbers and dates are formatted into `storage`, which must then live as long as `out` is used.
// No length is checked against the declared column size.
Result toCharacter(const BaseValue& in, std::string& storage, BaseValue& out) {
  switch (in.Kind) {
    case BaseValueKind::Integer: storage = baseFormatInteger(in.Int); break;
    // 17 significant digits are enough for any double to be read back as the same value.
    case BaseValueKind::Real: storage = baseFormatReal(in.Real, 17); break;
    case BaseValueKind::Date: storage = baseFormatDate(in.Stamp.Date); break;
    case BaseValueKind::Time: storage = baseFormatTime(in.Stamp.Time); break;
    case BaseValueKind::Timestamp: storage = baseFormatTimestamp(in.Stamp); break;
    default:  // text and binary bytes are passed on as they are
      // `in` may already point into `storage` (converted WCHAR text, large numbers), so this path
      // must not write to it.
      out = BaseValue::textOf(in.text());
      return Result::Success;
  }
  out = BaseValue::textOf(storage);
  return Result::Success;
}

// Whether a number suits an exact integer type's range (TINYINT and SMALLINT taken signed or
// unsigned, as columns of either kind exist; INTEGER and BIGINT signed). Other types: true.
bool fitsIntegerType(SQLSMALLINT sqlType, const BaseValue& number) {
  // Limits are held as F64 so that one comparison serves integers and reals alike.
  F64 low, high;
  switch (sqlType) {
    case SQL_TINYINT: low = -128, high = 255; break;
    case SQL_SMALLINT: low = -32768, high = 65535; break;
    case SQL_INTEGER: low = -2147483648.0, high = 2147483647.0; break;
    case SQL_BIGINT:
      // An integer value fits by construction; a real one must lie within 64 bits.
      if (number.Kind == BaseValueKind::Integer) return true;
      // The upper limit is exclusive because 2^63 is the first double above the S64 range;
      // INT64_MAX itself has no exact double. An unsigned 9223372036854775808 arrives here as that
      // real and is refused.
      return number.Real >= -9223372036854775808.0 && number.Real < 9223372036854775808.0;
    default: return true;
  }
  const F64 x = number.Kind == BaseValueKind::Integer ? static_cast<F64>(number.Int) : number.Real;
  // Comparing below high + 1 lets a fraction above the limit through: for SQL_TINYINT 255.7 passes
  // and 256 does not. A NaN fails both comparisons and is refused.
  return x >= low && x < high + 1;
}

// The bytes that hexadecimal text stands for: pairs of digits in either case; anything else
// (an odd count, a character that is no digit) is 22018.
Result bytesOfHex(std::string_view text, std::string& storage, BaseValue& out, UtErrorKeeper& diag) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (text.size() % 2) return baseConvertError(diag, BASE_STATE_INVALID_CHARACTER);
  // Built apart from `storage`, because `text` may be a view of it (WCHAR data); writing there
  // directly would overwrite digits not yet read.
  std::string bytes;
  bytes.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    const int high = digit(text[i]), low = digit(text[i + 1]);
    if (high < 0 || low < 0) return baseConvertError(diag, BASE_STATE_INVALID_CHARACTER);
    // For "6f" this is 6 * 16 + 15 = 111, the byte 0x6F.
    bytes += static_cast<char>(high * 16 + low);
  }
  storage = std::move(bytes);
  out = BaseValue::binaryOf(storage.data(), storage.size());
  return Result::Success;
}

// Tells whether turning this timestamp into a date would lose anything.
bool hasTime(const BaseTimestamp& ts) { return ts.Time.Hour || ts.Time.Minute || ts.Time.Second || ts.Fraction; }

// Dates, times and timestamps, from text or from the date and time structures.
Result toDateTime(Target target, const BaseValue& in, Source source, BaseValue& out, UtErrorKeeper& diag) {
  // Holds the value for date and time structures; for text the parser fills it in along with
  // `kind`.
  BaseTimestamp ts = in.Stamp;
  BaseDateTimeKind kind;
  if (source == Source::Character) {
    if (baseParseDateTime(in.text(), ts, kind) != BaseDateTimeParse::Ok)
      return baseConvertError(diag, BASE_STATE_INVALID_DATETIME);
  } else if (source == Source::DateTime) {
    kind = in.Kind == BaseValueKind::Date   ? BaseDateTimeKind::Date
           : in.Kind == BaseValueKind::Time ? BaseDateTimeKind::Time
                                            : BaseDateTimeKind::Timestamp;
  } else {
    return baseConvertError(diag, BASE_STATE_RESTRICTED_TYPE);
  }
  // The same mismatch is reported in two ways: text with the wrong content is a format error
  // (22007), while a structure of the wrong type is a type violation (07006).
  bool fromText = source == Source::Character;
  switch (target) {
    case Target::Date:
      if (kind == BaseDateTimeKind::Time)
        return baseConvertError(diag, fromText ? BASE_STATE_INVALID_DATETIME : BASE_STATE_RESTRICTED_TYPE);
      // A timestamp becomes a date only at midnight: 2024-05-01 00:00:00 passes, 2024-05-01
      // 08:30:00 is 22008.
      if (kind == BaseDateTimeKind::Timestamp && hasTime(ts)) return baseConvertError(diag, BASE_STATE_DATETIME_OVERFLOW);
      out = BaseValue::date(ts.Date.Year, ts.Date.Month, ts.Date.Day);
      return Result::Success;
    case Target::Time:
      if (kind == BaseDateTimeKind::Date)
        return baseConvertError(diag, fromText ? BASE_STATE_INVALID_DATETIME : BASE_STATE_RESTRICTED_TYPE);
      // The date part of a timestamp is dropped without a diagnostic; only a nonzero fraction is
      // refused, as the time value built below has no place for it.
      if (ts.Fraction) return baseConvertError(diag, BASE_STATE_DATETIME_OVERFLOW);
      out = BaseValue::time(ts.Time.Hour, ts.Time.Minute, ts.Time.Second);
      return Result::Success;
    default:
      // A date alone becomes midnight of that day, and a time alone is placed on the current date.
      if (kind == BaseDateTimeKind::Date) ts.Time = {}, ts.Fraction = 0;
      if (kind == BaseDateTimeKind::Time) ts.Date = baseCurrentDate();
      out = BaseValue::timestamp(ts);
      return Result::Success;
  }
}

}  // namespace

// Works in two steps: decode turns the C buffer into a value and notes its source, then the branch
// for the SQL type converts that value or refuses the pairing. `out` may refer to `storage`, so
// `storage` must outlive it. The declared size and digits are not used.
BaseConvertResult baseConvertFromC(SQLSMALLINT cType, SQLSMALLINT sqlType, SQLULEN /*columnSize*/,
                                   SQLSMALLINT /*decimalDigits*/, const void* data, SQLLEN length,
                                   std::string& storage, BaseValue& out, UtErrorKeeper& diag) {
  // Comes before the pointer check, because a NULL parameter may come without a buffer.
  if (length == SQL_NULL_DATA) {
    out = BaseValue::null();
    return Result::Success;
  }
  // decode does not know SQL_C_DEFAULT and would answer HY003, so the real type is settled first;
  // for SQL_DECIMAL, for instance, it is SQL_C_CHAR.
  if (cType == SQL_C_DEFAULT) cType = baseDefaultCType(sqlType);
  if (!data) return baseConvertError(diag, BASE_STATE_NULL_POINTER);
  BaseValue in;
  Source source = Source::Character;
  Result r = decode(cType, data, length, storage, in, source, diag);
  if (r == Result::Error) return r;
  Target target = targetOf(sqlType);
  switch (target) {
    case Target::Character:
      return toCharacter(in, storage, out);
    case Target::Numeric:
    case Target::Bit: {
      BaseValue number = in;
      if (source == Source::DateTime || source == Source::Binary) return baseConvertError(diag, BASE_STATE_RESTRICTED_TYPE);
      // Covers character data as well as the exact text that decode makes for SQL_C_NUMERIC and
      // large unsigned integers.
      if (in.Kind == BaseValueKind::Text) {
        r = numberOfText(in.text(), number, diag);
        if (r == Result::Error) return r;
      }
      if (!fitsIntegerType(sqlType, number)) return baseConvertError(diag, BASE_STATE_OUT_OF_RANGE);
      if (target == Target::Bit) {
        F64 x = number.Kind == BaseValueKind::Integer ? static_cast<F64>(number.Int) : number.Real;
        // Nothing is rounded for a bit: 0.5 and 2 are both 22003. SQL_BIT passes fitsIntegerType
        // unchecked, so this is its only range check.
        if (x != 0 && x != 1) return baseConvertError(diag, BASE_STATE_OUT_OF_RANGE);
        number = BaseValue::integer(x == 1 ? 1 : 0);
      }
      out = number;
      return Result::Success;
    }
    case Target::Date:
    case Target::Time:
    case Target::Timestamp:
      return toDateTime(target, in, source, out, diag);
    case Target::Binary:
      // Numbers and dates have no agreed byte form for a binary column, so they are refused rather
      // than copied raw.
      if (source == Source::Number || source == Source::DateTime) return baseConvertError(diag, BASE_STATE_RESTRICTED_TYPE);
      // Character data for a binary parameter is its bytes in hexadecimal ("666f6f00").
      if (source == Source::Character) return bytesOfHex(in.text(), storage, out, diag);
      out = BaseValue::binaryOf(in.Data, in.Length);
      return Result::Success;
    case Target::Other:
      break;
  }
  // Types the framework does not interpret (GUID, intervals ...): numbers as numbers, the rest as text.
  if (source == Source::Number && in.Kind == BaseValueKind::Text) return numberOfText(in.text(), out, diag);
  if (source == Source::Number || source == Source::Binary) {
    out = in;
    return Result::Success;
  }
  // Character data passes unchanged, and dates and times are formatted as text.
  return toCharacter(in, storage, out);
}
