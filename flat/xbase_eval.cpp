// Evaluation of a compiled xBase expression over one record. Operators follow the xBase
// runtimes: character comparisons by unsigned byte value with SET EXACT OFF (`=` is true when
// the left text begins with the right one, `==` compares exactly), `-` on texts moves the
// left text's trailing blanks to the end, .AND./.OR. stop early, NULL operands give NULL.
// The tree is at most FLAT_XBASE_MAX_DEPTH high, which bounds the recursion.
#include <cmath>
#include <cstring>

#include "flat/engine_errors.h"
#include "flat/xbase_expr.h"
#include "util/strings.h"

void flatXbaseAsciiUpper(char* text, size_t length, void*) { strUpper(text, length); }
void flatXbaseAsciiLower(char* text, size_t length, void*) { strLower(text, length); }

namespace {

// Ordering of two texts with SET EXACT OFF: the first differing byte decides; when one is a
// prefix of the other, a left text at least as long as the right one is equal to it.
int compareInexact(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  const int c = n ? std::memcmp(a.data(), b.data(), n) : 0;
  if (c) return c < 0 ? -1 : 1;
  return a.size() >= b.size() ? 0 : -1;
}

int compareExact(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  const int c = n ? std::memcmp(a.data(), b.data(), n) : 0;
  if (c) return c < 0 ? -1 : 1;
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

template <typename T>
int sign(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

bool compareResult(FlatXbaseTok op, int c) {
  switch (op) {
    case FlatXbaseTok::Eq:
    case FlatXbaseTok::ExactEq: return c == 0;
    case FlatXbaseTok::NotEq: return c != 0;
    case FlatXbaseTok::Less: return c < 0;
    case FlatXbaseTok::LessEq: return c <= 0;
    case FlatXbaseTok::Greater: return c > 0;
    case FlatXbaseTok::GreaterEq: return c >= 0;
    default: return false;
  }
}

UtStatus valueError(const char* what, const std::string& text) {
  flatAddError(FLAT_ERR_RANGE, what) << ": " << text;
  return UTFAILURE;
}

}  // namespace

UtStatus FlatIndexExpr::evaluate(const FlatXbaseRecord& record, FlatXbaseValue& value) const {
  if (Nodes.empty()) {
    flatAddError(FLAT_ERR_XBASE_CANNOT_EVALUATE, "The expression was not compiled: ") << Text;
    return UTFAILURE;
  }
  return evalNode(Root, record, value);
}

UtStatus FlatIndexExpr::evaluateCondition(const FlatXbaseRecord& record, bool& satisfied) const {
  FlatXbaseValue v;
  if (utFailed(evaluate(record, v))) return UTFAILURE;
  satisfied = v.Type == FlatXbaseType::Logical && !v.Null && v.Logical;
  return UTSUCCESS;
}

UtStatus FlatIndexExpr::evalNode(U32 index, const FlatXbaseRecord& record, FlatXbaseValue& out) const {
  const FlatXbaseNode& n = Nodes[index];
  switch (n.Op) {
    case FlatXbaseOp::Literal: out = n.Value; return UTSUCCESS;
    case FlatXbaseOp::Column:
      if (utFailed(record.getColumnValue(n.Column, out))) return UTFAILURE;
      out.Type = n.Type;
      return UTSUCCESS;
    case FlatXbaseOp::Negate:
      if (utFailed(evalNode(n.Args[0], record, out))) return UTFAILURE;
      if (!out.Null) out.Number = -out.Number;
      return UTSUCCESS;
    case FlatXbaseOp::Not:
      if (utFailed(evalNode(n.Args[0], record, out))) return UTFAILURE;
      if (!out.Null) out.Logical = !out.Logical;
      return UTSUCCESS;
    case FlatXbaseOp::And:
    case FlatXbaseOp::Or: {
      if (utFailed(evalNode(n.Args[0], record, out))) return UTFAILURE;
      const bool isAnd = n.Op == FlatXbaseOp::And;
      // .F. .AND. x and .T. .OR. x are decided by the left operand.
      if (!out.Null && out.Logical != isAnd) return UTSUCCESS;
      FlatXbaseValue right;
      if (utFailed(evalNode(n.Args[1], record, right))) return UTFAILURE;
      if (!right.Null && right.Logical != isAnd) {
        out = right;
      } else if (out.Null || right.Null) {
        out = FlatXbaseValue::null(FlatXbaseType::Logical);
      }
      return UTSUCCESS;
    }
    case FlatXbaseOp::Call: {
      const FlatXbaseFunction& f = flatXbaseFunctionAt(n.Function);
      std::vector<FlatXbaseValue> args(n.Args.size());
      FlatXbaseEvalContext context{*this, record};
      if (std::string_view(f.Name) == "IIF") {  // only the branch chosen is evaluated
        if (utFailed(evalNode(n.Args[0], record, args[0]))) return UTFAILURE;
        const bool pick = !args[0].Null && args[0].Logical;
        if (utFailed(evalNode(n.Args[pick ? 1 : 2], record, out))) return UTFAILURE;
        out.Type = n.Type;
        return UTSUCCESS;
      }
      for (size_t i = 0; i < n.Args.size(); ++i) {
        if (utFailed(evalNode(n.Args[i], record, args[i]))) return UTFAILURE;
        if (args[i].Null && !f.TakesNulls) {
          out = FlatXbaseValue::null(n.Type);
          return UTSUCCESS;
        }
      }
      out = FlatXbaseValue();
      out.Type = n.Type;
      return f.Eval(context, n, args, out);
    }
    default: break;
  }
  // Binary operators: both operands, then NULL propagation.
  FlatXbaseValue right;
  if (utFailed(evalNode(n.Args[0], record, out)) || utFailed(evalNode(n.Args[1], record, right))) return UTFAILURE;
  const FlatXbaseType lt = out.Type;
  if (out.Null || right.Null) {
    out = FlatXbaseValue::null(n.Type);
    return UTSUCCESS;
  }
  if (n.Op == FlatXbaseOp::Compare) {
    bool result = false;
    if (n.Compare == FlatXbaseTok::Contains) {
      result = !out.Text.empty() && right.Text.find(out.Text) != std::string::npos;
    } else {
      int c = 0;
      switch (lt) {
        case FlatXbaseType::Character:
          c = n.Compare == FlatXbaseTok::ExactEq ? compareExact(out.Text, right.Text) : compareInexact(out.Text, right.Text);
          break;
        case FlatXbaseType::Numeric: c = sign(out.Number, right.Number); break;
        case FlatXbaseType::Date: c = sign(out.Day, right.Day); break;
        case FlatXbaseType::Timestamp: c = sign(out.Stamp, right.Stamp); break;
        case FlatXbaseType::Logical: c = sign(out.Logical, right.Logical); break;
      }
      result = compareResult(n.Compare, c);
    }
    out = FlatXbaseValue::logical(result);
    return UTSUCCESS;
  }
  const FlatXbaseType rt = right.Type;
  switch (n.Op) {
    case FlatXbaseOp::Add:
    case FlatXbaseOp::Sub:
      if (lt == FlatXbaseType::Character) {
        if (n.Op == FlatXbaseOp::Sub) {
          // The left text's trailing blanks go to the end of the result.
          const size_t kept = out.Text.find_last_not_of(' ');
          const size_t blanks = kept == std::string::npos ? out.Text.size() : out.Text.size() - kept - 1;
          out.Text.resize(out.Text.size() - blanks);
          out.Text += right.Text;
          out.Text.append(blanks, ' ');
        } else {
          out.Text += right.Text;
        }
      } else if (n.Type == FlatXbaseType::Numeric) {
        if (lt == FlatXbaseType::Numeric) {
          out.Number = n.Op == FlatXbaseOp::Add ? out.Number + right.Number : out.Number - right.Number;
        } else if (lt == FlatXbaseType::Date) {
          out = FlatXbaseValue::number(out.Day - right.Day);
        } else {  // timestamp - timestamp: seconds
          out = FlatXbaseValue::number(std::round((out.Stamp - right.Stamp) * 86400.0));
        }
      } else {
        // A date or timestamp moved by a number (days for dates, seconds for timestamps).
        const FlatXbaseValue& moment = lt == FlatXbaseType::Numeric ? right : out;
        F64 by = lt == FlatXbaseType::Numeric ? out.Number : right.Number;
        if (n.Op == FlatXbaseOp::Sub) by = -by;
        if (n.Type == FlatXbaseType::Date) {
          const F64 day = moment.Day + std::trunc(by);
          if (!(day >= 1 && day <= 5373484)) return valueError("The date is out of range", Text);
          out = FlatXbaseValue::date(static_cast<S32>(day));
        } else {
          const F64 stamp = moment.Stamp + by / 86400.0;
          if (!(stamp >= 1 && stamp <= 5373484)) return valueError("The datetime is out of range", Text);
          out = FlatXbaseValue::timestamp(stamp);
        }
      }
      (void)rt;
      return UTSUCCESS;
    case FlatXbaseOp::Mul: out.Number *= right.Number; break;
    case FlatXbaseOp::Div:
      if (right.Number == 0) return valueError("Division by zero", Text);
      out.Number /= right.Number;
      break;
    case FlatXbaseOp::Mod:
      if (right.Number == 0) return valueError("Division by zero", Text);
      // The xBase modulus takes the sign of the divisor.
      out.Number = out.Number - right.Number * std::floor(out.Number / right.Number);
      break;
    case FlatXbaseOp::Pow: out.Number = std::pow(out.Number, right.Number); break;
    default: break;
  }
  if (!std::isfinite(out.Number)) return valueError("Numeric overflow", Text);
  return UTSUCCESS;
}
