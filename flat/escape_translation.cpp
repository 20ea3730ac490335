// ODBC escape clauses to SQLite SQL; see escape_translation.h.
#include "flat/escape_translation.h"

#include <cctype>
#include <vector>

#include "flat/engine_errors.h"
#include "flat/sql_lexer.h"

namespace {
struct FunctionMap {
  const char* Name;
  int Args;  // -1: any count
  const char* Template;  // $1..$9 the arguments, $* all of them
};

// ODBC scalar functions and their SQLite forms.
const FunctionMap kFunctions[] = {
    {"UCASE", 1, "upper($1)"},
    {"LCASE", 1, "lower($1)"},
    {"LENGTH", 1, "length(rtrim($1))"},
    {"CHAR_LENGTH", 1, "length($1)"},
    {"CHARACTER_LENGTH", 1, "length($1)"},
    {"OCTET_LENGTH", 1, "length(CAST($1 AS BLOB))"},
    {"SUBSTRING", 3, "substr($1, $2, $3)"},
    {"SUBSTRING", 2, "substr($1, $2)"},
    {"CONCAT", 2, "($1 || $2)"},
    {"LTRIM", 1, "ltrim($1)"},
    {"RTRIM", 1, "rtrim($1)"},
    {"LEFT", 2, "substr($1, 1, $2)"},
    {"RIGHT", 2, "substr($1, -($2), $2)"},
    {"LOCATE", 2, "instr($2, $1)"},
    {"LOCATE", 3, "(CASE WHEN instr(substr($2, $3), $1) > 0 THEN instr(substr($2, $3), $1) + ($3) - 1 ELSE 0 END)"},
    {"REPLACE", 3, "replace($1, $2, $3)"},
    {"SPACE", 1, "printf('%*s', $1, '')"},
    {"REPEAT", 2, "replace(hex(zeroblob($2)), '00', $1)"},
    {"ASCII", 1, "unicode($1)"},
    {"CHAR", 1, "char($1)"},
    {"INSERT", 4, "(substr($1, 1, ($2) - 1) || $4 || substr($1, ($2) + ($3)))"},
    {"ABS", 1, "abs($1)"},
    {"ROUND", 2, "round($1, $2)"},
    {"ROUND", 1, "round($1)"},
    {"TRUNCATE", 2, "(CAST(($1) * power(10, $2) AS INTEGER) / power(10, $2))"},
    {"MOD", 2, "(($1) % ($2))"},
    {"CEILING", 1, "ceiling($1)"},
    {"FLOOR", 1, "floor($1)"},
    {"SIGN", 1, "sign($1)"},
    {"SQRT", 1, "sqrt($1)"},
    {"POWER", 2, "power($1, $2)"},
    {"EXP", 1, "exp($1)"},
    {"LOG", 1, "ln($1)"},
    {"LOG10", 1, "log10($1)"},
    {"PI", 0, "pi()"},
    {"SIN", 1, "sin($1)"},
    {"COS", 1, "cos($1)"},
    {"TAN", 1, "tan($1)"},
    {"ASIN", 1, "asin($1)"},
    {"ACOS", 1, "acos($1)"},
    {"ATAN", 1, "atan($1)"},
    {"ATAN2", 2, "atan2($1, $2)"},
    {"DEGREES", 1, "degrees($1)"},
    {"RADIANS", 1, "radians($1)"},
    {"RAND", -1, "(abs(random()) / 9223372036854775807.0)"},
    {"CURDATE", 0, "date('now', 'localtime')"},
    {"CURRENT_DATE", 0, "date('now', 'localtime')"},
    {"CURTIME", 0, "time('now', 'localtime')"},
    {"CURRENT_TIME", 0, "time('now', 'localtime')"},
    {"NOW", 0, "datetime('now', 'localtime')"},
    {"CURRENT_TIMESTAMP", 0, "datetime('now', 'localtime')"},
    {"YEAR", 1, "CAST(strftime('%Y', $1) AS INTEGER)"},
    {"MONTH", 1, "CAST(strftime('%m', $1) AS INTEGER)"},
    {"DAYOFMONTH", 1, "CAST(strftime('%d', $1) AS INTEGER)"},
    {"DAYOFWEEK", 1, "(CAST(strftime('%w', $1) AS INTEGER) + 1)"},
    {"DAYOFYEAR", 1, "CAST(strftime('%j', $1) AS INTEGER)"},
    {"QUARTER", 1, "((CAST(strftime('%m', $1) AS INTEGER) + 2) / 3)"},
    {"HOUR", 1, "CAST(strftime('%H', $1) AS INTEGER)"},
    {"MINUTE", 1, "CAST(strftime('%M', $1) AS INTEGER)"},
    {"SECOND", 1, "CAST(strftime('%S', $1) AS INTEGER)"},
    {"IFNULL", 2, "ifnull($1, $2)"},
    {"DATABASE", 0, "''"},
    {"USER", 0, "''"},
};

struct ConvertType {
  const char* OdbcName;
  const char* SqliteType;
};
const ConvertType kConvertTypes[] = {
    {"SQL_INTEGER", "INTEGER"}, {"SQL_SMALLINT", "INTEGER"}, {"SQL_TINYINT", "INTEGER"}, {"SQL_BIGINT", "INTEGER"},
    {"SQL_BIT", "INTEGER"},     {"SQL_DOUBLE", "REAL"},      {"SQL_FLOAT", "REAL"},      {"SQL_REAL", "REAL"},
    {"SQL_NUMERIC", "NUMERIC"}, {"SQL_DECIMAL", "NUMERIC"},  {"SQL_CHAR", "TEXT"},       {"SQL_VARCHAR", "TEXT"},
    {"SQL_LONGVARCHAR", "TEXT"}, {"SQL_WCHAR", "TEXT"},      {"SQL_WVARCHAR", "TEXT"},   {"SQL_DATE", "TEXT"},
    {"SQL_TYPE_DATE", "TEXT"},  {"SQL_TIMESTAMP", "TEXT"},   {"SQL_TYPE_TIMESTAMP", "TEXT"},
    {"SQL_BINARY", "BLOB"},     {"SQL_VARBINARY", "BLOB"},   {"SQL_LONGVARBINARY", "BLOB"},
};

UtStatus syntaxError(std::string_view what, std::string_view text) {
  flatAddError(FLAT_ERR_SYNTAX, what) << ": " << text;
  return UTFAILURE;
}

// Index one past the quoted run that starts at text[i] (a quote or '[').
size_t skipQuoted(std::string_view text, size_t i) {
  const char close = text[i] == '[' ? ']' : text[i];
  for (++i; i < text.size(); ++i) {
    if (text[i] == close) {
      if (close != ']' && i + 1 < text.size() && text[i + 1] == close) {
        ++i;
        continue;
      }
      return i + 1;
    }
  }
  return text.size();
}

// Index one past the comment that starts at text[i], or i when none does.
size_t skipComment(std::string_view text, size_t i) {
  if (text.substr(i, 2) == "--") {
    const size_t e = text.find('\n', i);
    return e == std::string_view::npos ? text.size() : e;
  }
  if (text.substr(i, 2) == "/*") {
    const size_t e = text.find("*/", i + 2);
    return e == std::string_view::npos ? text.size() : e + 2;
  }
  return i;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Splits an argument list at commas outside parentheses and quotes.
std::vector<std::string_view> splitArguments(std::string_view list) {
  std::vector<std::string_view> args;
  if (trim(list).empty()) return args;
  int depth = 0;
  size_t start = 0;
  for (size_t i = 0; i < list.size();) {
    const char c = list[i];
    if (c == '\'' || c == '"' || c == '`' || c == '[') {
      i = skipQuoted(list, i);
      continue;
    }
    if (c == '(') ++depth;
    if (c == ')') --depth;
    if (c == ',' && depth == 0) {
      args.push_back(trim(list.substr(start, i - start)));
      start = i + 1;
    }
    ++i;
  }
  args.push_back(trim(list.substr(start)));
  return args;
}

UtStatus translateFunction(std::string_view body, std::string& out) {
  body = trim(body);
  size_t i = 0;
  while (i < body.size() && (isalnum(static_cast<unsigned char>(body[i])) || body[i] == '_')) ++i;
  const std::string_view name = body.substr(0, i);
  std::string_view rest = trim(body.substr(i));
  if (name.empty()) return syntaxError("function escape without a name", body);
  if (rest.empty()) {
    // {fn CURDATE} without parentheses.
    rest = "()";
  }
  if (rest.front() != '(' || rest.back() != ')') return syntaxError("malformed function escape", body);
  const std::vector<std::string_view> args = splitArguments(rest.substr(1, rest.size() - 2));
  if (flatEqualsIgnoreCase(name, "CONVERT") && args.size() == 2) {
    for (const ConvertType& t : kConvertTypes) {
      if (flatEqualsIgnoreCase(args[1], t.OdbcName)) {
        out += "CAST(";
        out += args[0];
        out += " AS ";
        out += t.SqliteType;
        out += ")";
        return UTSUCCESS;
      }
    }
    return syntaxError("unknown CONVERT type", args[1]);
  }
  for (const FunctionMap& f : kFunctions) {
    if (!flatEqualsIgnoreCase(name, f.Name) || (f.Args >= 0 && static_cast<size_t>(f.Args) != args.size())) continue;
    for (const char* p = f.Template; *p; ++p) {
      if (*p == '$' && p[1] >= '1' && p[1] <= '9') {
        const size_t k = static_cast<size_t>(p[1] - '1');
        out += k < args.size() ? std::string(args[k]) : "NULL";
        ++p;
      } else {
        out.push_back(*p);
      }
    }
    return UTSUCCESS;
  }
  // Functions with the same name in SQLite pass through.
  out += body;
  return UTSUCCESS;
}

// The text of an error: at most a line's worth of the statement.
std::string_view shown(std::string_view text) { return text.substr(0, 80); }

// Replaces the translated body of one escape clause (`body`, its inner escapes already
// translated) by its SQLite form, appended to `out`; `clause` is the escape's own text.
UtStatus translateBody(std::string_view inner, std::string_view clause, std::string& out) {
  std::string_view body = trim(inner);
  size_t k = 0;
  while (k < body.size() && isalpha(static_cast<unsigned char>(body[k]))) ++k;
  const std::string_view keyword = body.substr(0, k);
  const std::string_view rest = trim(body.substr(k));
  if (flatEqualsIgnoreCase(keyword, "d") || flatEqualsIgnoreCase(keyword, "t")) {
    out += rest;
  } else if (flatEqualsIgnoreCase(keyword, "ts")) {
    // Values are kept to the second: a zero fraction would defeat comparisons.
    std::string literal(rest);
    const size_t dot = literal.rfind('.');
    if (literal.size() > 2 && literal.back() == '\'' && dot != std::string::npos &&
        literal.find_first_not_of('0', dot + 1) == literal.size() - 1)
      literal.erase(dot, literal.size() - 1 - dot);
    out += literal;
  } else if (flatEqualsIgnoreCase(keyword, "fn")) {
    if (translateFunction(rest, out)) return UTFAILURE;
  } else if (flatEqualsIgnoreCase(keyword, "oj")) {
    out += rest;
  } else if (flatEqualsIgnoreCase(keyword, "escape")) {
    out += "ESCAPE ";
    out += rest;
  } else {
    return syntaxError("unknown escape clause", shown(clause));
  }
  return UTSUCCESS;
}

// One pass over the text with a stack of the escapes open at the current position: an
// escape's body is translated into `out` as it is read, and at its '}' that translated body
// is replaced by the escape's SQLite form. Nesting is bounded, and so is the growth that
// templates repeating an argument could cause, so the work stays linear in the text.
UtStatus translate(std::string_view text, std::string& out) {
  struct OpenEscape {
    size_t Open;     // index of the '{' in the text
    size_t OutMark;  // where the escape's translated body begins in `out`
  };
  std::vector<OpenEscape> open;
  const size_t limit = FLAT_MAX_ESCAPE_GROWTH * text.size() + FLAT_ESCAPE_GROWTH_SLACK;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\'' || c == '"' || c == '`' || c == '[') {
      const size_t e = skipQuoted(text, i);
      out.append(text.substr(i, e - i));
      i = e;
      continue;
    }
    const size_t after = skipComment(text, i);
    if (after != i) {
      out.append(text.substr(i, after - i));
      i = after;
      continue;
    }
    if (c == '{') {
      if (open.size() >= FLAT_MAX_STATEMENT_NESTING) {
        flatAddError(FLAT_ERR_SYNTAX, "escape clauses nested more than ")
            << FLAT_MAX_STATEMENT_NESTING << " levels deep: " << shown(text.substr(open.front().Open));
        return UTFAILURE;
      }
      open.push_back({i, out.size()});
      ++i;
      continue;
    }
    if (c == '}' && !open.empty()) {
      const OpenEscape e = open.back();
      open.pop_back();
      const std::string body = out.substr(e.OutMark);
      out.resize(e.OutMark);
      if (translateBody(body, text.substr(e.Open, i - e.Open + 1), out)) return UTFAILURE;
      if (out.size() > limit) {
        flatAddError(FLAT_ERR_SYNTAX, "escape clauses expand the statement beyond ")
            << limit << " bytes: " << shown(text.substr(e.Open));
        return UTFAILURE;
      }
      ++i;
      continue;
    }
    out.push_back(c);
    ++i;
  }
  if (!open.empty()) return syntaxError("unterminated escape clause", shown(text.substr(open.front().Open)));
  return UTSUCCESS;
}
}  // namespace

UtStatus flatTranslateEscapes(std::string_view text, std::string& out) {
  out.clear();
  if (text.find('{') == std::string_view::npos) {
    out.assign(text);
    return UTSUCCESS;
  }
  return translate(text, out);
}
