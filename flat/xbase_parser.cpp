// Compiles xBase expression text into a typed tree (FlatIndexExpr::compile): precedence
// climbing over the tokens, every operator and call typed as it is built, the nesting of the
// text and the height of the tree bounded by FLAT_XBASE_MAX_DEPTH.
#include <algorithm>
#include <cstdlib>

#include "flat/engine_errors.h"
#include "flat/xbase_date_literal.h"
#include "flat/xbase_expr.h"

namespace {

// Ceiling for the Precision of literals and of summed widths: a string literal of 70000 bytes is
// recorded as 65535.
constexpr U32 MAX_PRECISION = 65535;

U32 addPrecision(U32 a, U32 b) { return std::min<U32>(MAX_PRECISION, a + b); }

// Binding power of an infix operator (0: not an infix operator).
int infixPower(const FlatXbaseToken& t) {
  // The gap at 3 is deliberate in effect: parseUnary parses the operand of NOT with that power, so
  // NOT takes in comparisons (4) but stops at AND (2) and OR (1). binary() recognises a comparison
  // by the value 4, so a change of numbers has to be made in all three places.
  switch (t.Kind) {
    case FlatXbaseTok::Or: return 1;
    case FlatXbaseTok::And: return 2;
    case FlatXbaseTok::Eq:
    case FlatXbaseTok::ExactEq:
    case FlatXbaseTok::NotEq:
    case FlatXbaseTok::Less:
    case FlatXbaseTok::LessEq:
    case FlatXbaseTok::Greater:
    case FlatXbaseTok::GreaterEq:
    case FlatXbaseTok::Contains: return 4;
    case FlatXbaseTok::Plus:
    case FlatXbaseTok::Minus: return 5;
    case FlatXbaseTok::Star:
    case FlatXbaseTok::Slash:
    case FlatXbaseTok::Percent: return 6;
    case FlatXbaseTok::Power: return 7;
    // The words count as operators only where an infix operator may stand. In operand position the
    // same token goes to parsePrimary, so a column named OR can still be read.
    case FlatXbaseTok::Name:
      if (flatXbaseSameWord(t.Text, "OR")) return 1;
      if (flatXbaseSameWord(t.Text, "AND")) return 2;
      return 0;
    default: return 0;
  }
}

// A word operator arrives as a plain Name token, so the kind alone does not tell. binary() asks
// here before it switches on the kind, where a Name would end as a type mismatch.
bool isOrWord(const FlatXbaseToken& t) {
  return t.Kind == FlatXbaseTok::Or || (t.Kind == FlatXbaseTok::Name && flatXbaseSameWord(t.Text, "OR"));
}
bool isAndWord(const FlatXbaseToken& t) {
  return t.Kind == FlatXbaseTok::And || (t.Kind == FlatXbaseTok::Name && flatXbaseSameWord(t.Text, "AND"));
}

const char* typeName(FlatXbaseType t) {
  switch (t) {
    case FlatXbaseType::Character: return "character";
    case FlatXbaseType::Numeric: return "numeric";
    case FlatXbaseType::Date: return "date";
    case FlatXbaseType::Logical: return "logical";
    case FlatXbaseType::Timestamp: return "datetime";
  }
  // Reached only with a value outside the enumerators, since each of them returns above.
  return "?";
}

}  // namespace

// Parses once per instance: run() walks Tokens with Pos and appends nodes to Expr. Children are
// added before their parent, so every index in Args is lower than the parent's own. The bool
// methods return false after error() has noted the cause, and callers just pass the false up;
// run() alone turns it into a reported failure.
class FlatXbaseParser {
 public:
  // Tokenizing happens here, so Expr.Text must already hold the new text when the parser is
  // constructed.
  FlatXbaseParser(FlatIndexExpr& expr, const FlatXbaseSchema& schema)
      : Expr(expr), Schema(schema), Tokens(flatXbaseTokenize(expr.Text)) {}

  UtStatus run() {
    // The whole text is scanned before parsing starts, so a bad character near the end is reported
    // ahead of a syntax error that stands before it.
    for (const FlatXbaseToken& t : Tokens)
      if (t.Kind == FlatXbaseTok::Bad) return fail("unexpected character", t);
    if (Tokens.front().Kind == FlatXbaseTok::End) return fail("empty expression", Tokens.front());
    U32 root = 0;
    if (!parseExpr(1, root)) return failed();
    // parseExpr stops without complaint at a token that is no infix operator. Leftovers, such as
    // the B of `A B` or an unmatched closing parenthesis, are caught here.
    if (peek().Kind != FlatXbaseTok::End) return fail("unexpected token", peek());
    Expr.Root = root;
    return UTSUCCESS;
  }

 private:
  // Looking past the end yields the last token again, so callers need no bounds check of their
  // own.
  const FlatXbaseToken& peek(size_t ahead = 0) const {
    return Tokens[std::min(Pos + ahead, Tokens.size() - 1)];
  }
  const FlatXbaseToken& next() {
    const FlatXbaseToken& t = peek();
    // The last token is never passed: once there, each further call returns it again.
    if (Pos + 1 < Tokens.size()) ++Pos;
    return t;
  }

  bool error(std::string why, const FlatXbaseToken& at) {
    // The first cause wins, so a later call while the recursion unwinds cannot replace the message
    // or its offset.
    if (Why.empty()) {
      Why = std::move(why);
      Where = at.Begin;
    }
    return false;
  }
  UtStatus fail(std::string why, const FlatXbaseToken& at) {
    error(std::move(why), at);
    return failed();
  }
  UtStatus failed() {
    // A half-built tree must not stay behind: after a failure Nodes is empty and Root is still the
    // 0 set by compile().
    Expr.Nodes.clear();
    // The quoted text is limited to 255 bytes: a longer one is cut to 252 and gets three dots. The
    // offset still refers to the full text.
    flatAddError(FLAT_ERR_XBASE_CANNOT_EVALUATE, "The expression cannot be evaluated (")
        << Why << " at offset " << static_cast<U64>(Where) << "): "
        << (Expr.Text.size() > 255 ? Expr.Text.substr(0, 252) + "..." : Expr.Text);
    return UTFAILURE;
  }

  // Adds `node`, checking the height of the tree it tops.
  bool add(FlatXbaseNode node, const FlatXbaseToken& at, U32& position) {
    // A leaf has height 1 and a parent one more than its tallest child: in A+B+C, A+B has 2 and
    // the whole 3. Depth does not see such a chain, because parseExpr builds it in a loop, so the
    // limit is checked here as well: 128 terms pass, 129 fail.
    U32 height = 1;
    for (U32 a : node.Args) height = std::max(height, Heights[a] + 1);
    if (height > FLAT_XBASE_MAX_DEPTH) return error("expression nested too deeply", at);
    Expr.Nodes.push_back(std::move(node));
    // Must be pushed together with the node, as Heights[i] is read as the height of Nodes[i].
    Heights.push_back(height);
    position = static_cast<U32>(Expr.Nodes.size() - 1);
    return true;
  }
  // The reference holds until the next add(), whose push_back may move all nodes.
  FlatXbaseNode& node(U32 i) { return Expr.Nodes[i]; }

  // Counts one level of recursion for as long as it lives; the destructor takes it back on every
  // return path, including the error ones.
  struct DepthGuard {
    U32& Depth;
    explicit DepthGuard(U32& d) : Depth(d) { ++Depth; }
    ~DepthGuard() { --Depth; }
  };

  bool parseExpr(int minPower, U32& out) {
    DepthGuard guard(Depth);
    if (Depth > FLAT_XBASE_MAX_DEPTH) return error("expression nested too deeply", peek());
    if (!parseUnary(out)) return false;
    // Each turn makes the tree so far the left child of a new node. For A-B-C the right side of
    // the first minus is parsed with power 6, so it stops at the second minus (5) and yields B;
    // the next turn then builds (A-B)-C.
    while (true) {
      const FlatXbaseToken op = peek();
      const int power = infixPower(op);
      // The operator is left unread for a caller with a lower minPower, or for the check that
      // follows the expression.
      if (power == 0 || power < minPower) return true;
      next();
      U32 right = 0;
      // ** is right-associative; the others are left-associative.
      if (!parseExpr(op.Kind == FlatXbaseTok::Power ? power : power + 1, right)) return false;
      if (!binary(op, out, right, out)) return false;
    }
  }

  bool parseUnary(U32& out) {
    const FlatXbaseToken t = peek();
    // `NOT->X` is a column reference through an alias called NOT, so the arrow must be ruled out
    // first.
    const bool notWord = t.Kind == FlatXbaseTok::Name && flatXbaseSameWord(t.Text, "NOT") &&
                         peek(1).Kind != FlatXbaseTok::Arrow;
    if (t.Kind == FlatXbaseTok::Not || notWord) {
      next();
      U32 operand = 0;
      if (!parseExpr(3, operand)) return false;
      if (node(operand).Type != FlatXbaseType::Logical) return error("NOT needs a logical operand", t);
      return unaryNode(FlatXbaseOp::Not, operand, t, out);
    }
    // A sign binds tighter than any infix operator, as its operand is read by parseUnary and not
    // parseExpr: -2**2 is (-2)**2, which is 4.
    if (t.Kind == FlatXbaseTok::Minus || t.Kind == FlatXbaseTok::Plus) {
      next();
      // This recursion bypasses parseExpr, so it must count its own level. A run of signs before a
      // constant adds no nodes, and the height check in add() would not stop it.
      DepthGuard guard(Depth);
      if (Depth > FLAT_XBASE_MAX_DEPTH) return error("expression nested too deeply", t);
      U32 operand = 0;
      if (!parseUnary(operand)) return false;
      if (node(operand).Type != FlatXbaseType::Numeric) return error("unary sign needs a number", t);
      if (t.Kind == FlatXbaseTok::Plus) {
        out = operand;
        return true;
      }
      // The literal has no parent yet, so it can be changed in place. The sign takes one place:
      // -12.5 goes from Precision 4 to 5, and --5 ends as 5 with Precision 3.
      if (node(operand).Op == FlatXbaseOp::Literal) {  // fold a negative constant
        node(operand).Value.Number = -node(operand).Value.Number;
        node(operand).Precision = addPrecision(node(operand).Precision, 1);
        out = operand;
        return true;
      }
      return unaryNode(FlatXbaseOp::Negate, operand, t, out);
    }
    return parsePrimary(out);
  }

  // The functions that build nodes are kept out of line, so that the frames of the recursive
  // descent stay small (the depth bound then bounds the stack used).
  [[gnu::noinline]] bool unaryNode(FlatXbaseOp op, U32 operand, const FlatXbaseToken& at, U32& out) {
    FlatXbaseNode n;
    n.Op = op;
    n.Type = node(operand).Type;
    n.Precision = node(operand).Precision;
    n.Scale = node(operand).Scale;
    n.Args = {operand};
    return add(std::move(n), at, out);
  }

  [[gnu::noinline]] bool literal(const FlatXbaseToken& t, U32& out) {
    FlatXbaseNode n;
    switch (t.Kind) {
      case FlatXbaseTok::Number: {
        const size_t point = t.Text.find('.');
        n.Value = FlatXbaseValue::number(std::strtod(std::string(t.Text).c_str(), nullptr));
        n.Type = FlatXbaseType::Numeric;
        // The length of the text counts the point too: 12.50 gives Precision 5 and Scale 2, while
        // 7. gives 2 and 0.
        n.Precision = static_cast<U32>(std::min<size_t>(t.Text.size(), MAX_PRECISION));
        n.Scale = point == std::string_view::npos ? 0 : static_cast<S16>(std::min<size_t>(t.Text.size() - point - 1, 255));
        break;
      }
      case FlatXbaseTok::String:
        n.Value = FlatXbaseValue::character(t.Text);
        n.Type = FlatXbaseType::Character;
        n.Precision = static_cast<U32>(std::min<size_t>(t.Text.size(), MAX_PRECISION));
        break;
      case FlatXbaseTok::True:
      case FlatXbaseTok::False:
        n.Value = FlatXbaseValue::logical(t.Kind == FlatXbaseTok::True);
        n.Type = FlatXbaseType::Logical;
        n.Precision = 1;
        break;
      // Relies on parsePrimary passing no kinds but the five literal ones. The node's type is
      // taken from the parsed value, not from the token.
      default:  // DateLit
        if (!flatXbaseParseDateLiteral(t.Text, n.Value)) return error("not a date", t);
        n.Type = n.Value.Type;
        n.Precision = 8;
        break;
    }
    return add(std::move(n), t, out);
  }

  bool parsePrimary(U32& out) {
    const FlatXbaseToken t = next();
    switch (t.Kind) {
      case FlatXbaseTok::Number:
      case FlatXbaseTok::String:
      case FlatXbaseTok::True:
      case FlatXbaseTok::False:
      case FlatXbaseTok::DateLit: return literal(t, out);
      case FlatXbaseTok::LParen: {
        if (!parseExpr(1, out)) return false;
        // Parentheses leave no node; they only shape the tree. A missing one is reported at the
        // opening parenthesis, not where the text ran out.
        if (next().Kind != FlatXbaseTok::RParen) return error("missing )", t);
        return true;
      }
      case FlatXbaseTok::Name:
        // FIELD is accepted whatever the table's alias is. What follows the arrow is looked up as
        // a column, so a function call cannot be qualified this way.
        if (peek().Kind == FlatXbaseTok::Arrow) {
          next();
          const FlatXbaseToken name = next();
          if (name.Kind != FlatXbaseTok::Name) return error("a column name must follow ->", name);
          if (!flatXbaseSameWord(t.Text, "FIELD") && !flatXbaseSameWord(t.Text, Schema.getAlias()))
            return error("the alias is not this table's", t);
          return column(name, out);
        }
        // An opening parenthesis makes the name a function, even when the table has a column of
        // that name.
        if (peek().Kind == FlatXbaseTok::LParen) return call(t, out);
        return column(t, out);
      default: return error("unexpected token", t);
    }
  }

  [[gnu::noinline]] bool column(const FlatXbaseToken& t, U32& out) {
    FlatXbaseColumn c;
    if (!Schema.findColumn(t.Text, c)) return error("unknown column " + std::string(t.Text), t);
    FlatXbaseNode n;
    n.Op = FlatXbaseOp::Column;
    n.Column = c.Index;
    n.ColumnType = c.Type;
    n.Precision = c.Width;
    // C, N and F keep the width the schema gave; the other letters replace it with a fixed one.
    // Case matters: b is numeric, while B falls to the default and is refused although the column
    // exists.
    switch (c.Type) {
      case 'C': n.Type = FlatXbaseType::Character; break;
      case 'N':
      case 'F':
        n.Type = FlatXbaseType::Numeric;
        n.Scale = c.Scale;
        break;
      case 'I':
        n.Type = FlatXbaseType::Numeric;
        n.Precision = 10;
        break;
      case 'Y':
        n.Type = FlatXbaseType::Numeric;
        n.Precision = 19;
        n.Scale = 4;
        break;
      case 'b':
        n.Type = FlatXbaseType::Numeric;
        n.Precision = 20;
        n.Scale = c.Scale;
        break;
      case 'D':
        n.Type = FlatXbaseType::Date;
        n.Precision = 8;
        break;
      case 'T':
        n.Type = FlatXbaseType::Timestamp;
        n.Precision = 8;
        break;
      case 'L':
        n.Type = FlatXbaseType::Logical;
        n.Precision = 1;
        break;
      default: return error("column " + std::string(t.Text) + " has a type that cannot be evaluated", t);
    }
    return add(std::move(n), t, out);
  }

  bool call(const FlatXbaseToken& name, U32& out) {
    next();  // (
    std::vector<U32> args;
    // An empty list is accepted here and judged by the count check in finishCall. A comma has
    // power 0 and so ends an argument; after a trailing one, as in F(A,), parseExpr meets the
    // parenthesis and fails.
    if (peek().Kind != FlatXbaseTok::RParen) {
      while (true) {
        U32 arg = 0;
        if (!parseExpr(1, arg)) return false;
        args.push_back(arg);
        if (peek().Kind == FlatXbaseTok::Comma) {
          next();
          continue;
        }
        break;
      }
    }
    if (next().Kind != FlatXbaseTok::RParen) return error("missing ) after the arguments", name);
    return finishCall(name, std::move(args), out);
  }

  [[gnu::noinline]] bool finishCall(const FlatXbaseToken& name, std::vector<U32> args, U32& out) {
    FlatXbaseNode n;
    n.Op = FlatXbaseOp::Call;
    n.Args = std::move(args);
    U16 position = 0;
    const FlatXbaseFunction* f = flatXbaseFindFunction(name.Text, position);
    if (!f) return error("unknown function " + std::string(name.Text), name);
    // Comes before Check, which therefore sees an argument count within the function's limits.
    if (n.Args.size() < f->MinArgs || n.Args.size() > f->MaxArgs)
      return error(std::string("wrong number of arguments to ") + f->Name, name);
    n.Function = position;
    std::string why;
    // Nothing in this method sets the call's Type, Precision or Scale, so they are left to Check.
    // It has to run before add() moves the node away.
    if (!f->Check(n, Expr.Nodes, Expr.Options, why)) return error(why, name);
    // Compares the table's name of the function, not the spelling in the text.
    if (std::string_view(f->Name) == "DELETED") Expr.UsesDeleted = true;
    return add(std::move(n), name, out);
  }

  [[gnu::noinline]] bool binary(const FlatXbaseToken& op, U32 left, U32 right, U32& out) {
    // These references are read before add() is called, which may invalidate them; the types are
    // copied for the same reason of lifetime.
    const FlatXbaseNode& l = node(left);
    const FlatXbaseNode& r = node(right);
    FlatXbaseNode n;
    n.Args = {left, right};
    const FlatXbaseType lt = l.Type, rt = r.Type;
    auto mismatch = [&]() {
      return error(std::string("cannot apply ") + std::string(op.Text) + " to " + typeName(lt) + " and " + typeName(rt), op);
    };
    if (isOrWord(op) || isAndWord(op)) {
      if (lt != FlatXbaseType::Logical || rt != FlatXbaseType::Logical) return mismatch();
      n.Op = isOrWord(op) ? FlatXbaseOp::Or : FlatXbaseOp::And;
      n.Type = FlatXbaseType::Logical;
      n.Precision = 1;
      return add(std::move(n), op, out);
    }
    // Both sides must have the very same type: even a Date against a Timestamp is refused.
    if (infixPower(op) == 4) {
      const bool same = lt == rt;
      if (!same || (op.Kind == FlatXbaseTok::Contains && lt != FlatXbaseType::Character)) return mismatch();
      n.Op = FlatXbaseOp::Compare;
      n.Compare = op.Kind;
      n.Type = FlatXbaseType::Logical;
      n.Precision = 1;
      return add(std::move(n), op, out);
    }
    const bool numbers = lt == FlatXbaseType::Numeric && rt == FlatXbaseType::Numeric;
    // Starting values that the cases below adjust. For numbers of 5,2 and 3,1, a sum gets
    // Precision 6 and Scale 2, a product 8 and 3.
    n.Precision = std::max(l.Precision, r.Precision);
    n.Scale = std::max(l.Scale, r.Scale);
    switch (op.Kind) {
      case FlatXbaseTok::Plus:
      case FlatXbaseTok::Minus:
        n.Op = op.Kind == FlatXbaseTok::Plus ? FlatXbaseOp::Add : FlatXbaseOp::Sub;
        if (lt == FlatXbaseType::Character && rt == FlatXbaseType::Character) {
          n.Type = FlatXbaseType::Character;
          n.Precision = addPrecision(l.Precision, r.Precision);
        } else if (numbers) {
          n.Type = FlatXbaseType::Numeric;
          n.Precision = addPrecision(n.Precision, 1);
        } else if ((lt == FlatXbaseType::Date || lt == FlatXbaseType::Timestamp) && rt == FlatXbaseType::Numeric) {
          // A day count may be added to or taken from a date, which keeps its type. With the
          // number on the left only plus is accepted, in the next branch.
          n.Type = lt;
          n.Precision = 8;
          n.Scale = 0;
        } else if (op.Kind == FlatXbaseTok::Plus && lt == FlatXbaseType::Numeric &&
                   (rt == FlatXbaseType::Date || rt == FlatXbaseType::Timestamp)) {
          n.Type = rt;
          n.Precision = 8;
          n.Scale = 0;
        } else if (op.Kind == FlatXbaseTok::Minus && lt == rt &&
                   (lt == FlatXbaseType::Date || lt == FlatXbaseType::Timestamp)) {
          n.Type = FlatXbaseType::Numeric;
          n.Precision = 10;
          n.Scale = 0;
        } else {
          return mismatch();
        }
        return add(std::move(n), op, out);
      case FlatXbaseTok::Star:
      case FlatXbaseTok::Slash:
      case FlatXbaseTok::Percent:
      case FlatXbaseTok::Power:
        if (!numbers) return mismatch();
        n.Type = FlatXbaseType::Numeric;
        if (op.Kind == FlatXbaseTok::Star) {
          n.Op = FlatXbaseOp::Mul;
          n.Precision = addPrecision(l.Precision, r.Precision);
          n.Scale = static_cast<S16>(std::min(255, l.Scale + r.Scale));
        } else if (op.Kind == FlatXbaseTok::Slash) {
          n.Op = FlatXbaseOp::Div;
          // Scale stays the larger of the two operands' scales; it does not grow with the
          // quotient.
          n.Precision = 20;
        } else {
          n.Op = op.Kind == FlatXbaseTok::Percent ? FlatXbaseOp::Mod : FlatXbaseOp::Pow;
          if (n.Op == FlatXbaseOp::Pow) n.Precision = 20;
        }
        return add(std::move(n), op, out);
      default: return mismatch();
    }
  }

  FlatIndexExpr& Expr;
  const FlatXbaseSchema& Schema;
  std::vector<FlatXbaseToken> Tokens;
  // Runs parallel to Expr.Nodes; needed only while compiling.
  std::vector<U32> Heights;
  size_t Pos = 0;
  // Levels of recursion now open, as opposed to the height of the finished tree in Heights.
  U32 Depth = 0;
  // Empty means that no error has been noted; Where has a meaning only when this is set.
  std::string Why;
  size_t Where = 0;
};

UtStatus FlatIndexExpr::compile(std::string_view text, const FlatXbaseSchema& schema, const FlatXbaseOptions& options) {
  // Has to precede the parser's construction, which tokenizes Text. The other resets drop what an
  // earlier compile left, so an object can be compiled again.
  Text = text;
  Nodes.clear();
  Root = 0;
  Options = options;
  UsesDeleted = false;
  FlatXbaseParser parser(*this, schema);
  return parser.run();
}
