// A compiled xBase expression (FlatIndexExpr): an index key or FOR condition compiled once
// against a table's columns into a small typed tree, then evaluated over records. compile
// reports what the index layer needs (type, precision, scale, the SQL type) and records error
// 3920 for anything it cannot evaluate; evaluate fails only on a value error (overflow,
// division by zero) or a failed column read, after recording one error.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "flat/xbase_lexer.h"
#include "flat/xbase_value.h"

enum class FlatXbaseOp : U8 { Literal, Column, Negate, Not, And, Or, Add, Sub, Mul, Div, Mod, Pow, Compare, Call };

struct FlatXbaseNode {
  FlatXbaseOp Op = FlatXbaseOp::Literal;
  FlatXbaseTok Compare = FlatXbaseTok::Eq;  // Compare: the operator
  U16 Function = 0;                         // Call: position in the function table
  FlatXbaseType Type = FlatXbaseType::Logical;
  U32 Precision = 0;    // characters of a character value; digits of a number
  S16 Scale = 0;        // decimals of a number
  char ColumnType = 0;  // Column: the column's type letter
  U16 Column = 0;       // Column: the accessor's index
  FlatXbaseValue Value;  // Literal
  std::vector<U32> Args;  // operands and arguments (node positions)
};

class FlatIndexExpr {
 public:
  // Compiles `text` against `schema`. On failure records 3920 with the reason and the text.
  UtStatus compile(std::string_view text, const FlatXbaseSchema& schema, const FlatXbaseOptions& options = {});
  bool isCompiled() const { return !Nodes.empty(); }

  // Evaluates over `record` into `value` (its Type is getType()).
  UtStatus evaluate(const FlatXbaseRecord& record, FlatXbaseValue& value) const;
  // A FOR condition: `satisfied` is true only for a logical .T. (NULL and .F. are false).
  UtStatus evaluateCondition(const FlatXbaseRecord& record, bool& satisfied) const;

  const std::string& getText() const { return Text; }
  FlatXbaseType getType() const { return root().Type; }
  // Length of a character result (the key length it needs), digits and decimals of a number.
  U32 getPrecision() const { return root().Precision; }
  S16 getScale() const { return root().Type == FlatXbaseType::Numeric ? root().Scale : 0; }
  // The ODBC SQL type of the result: SQL_CHAR, SQL_NUMERIC, SQL_DOUBLE, SQL_INTEGER,
  // SQL_DECIMAL (currency), SQL_TYPE_DATE, SQL_TYPE_TIMESTAMP or SQL_BIT.
  S16 getSqlType() const;
  // The column letter when the expression is one column, else C, N, D, L or T.
  char getNativeType() const;
  bool isCurrency() const { return getNativeType() == 'Y'; }
  // The expression reads DELETED() (its value depends on the deletion flag).
  bool usesDeleted() const { return UsesDeleted; }

  // For the compiler and evaluator.
  const std::vector<FlatXbaseNode>& nodes() const { return Nodes; }
  const FlatXbaseOptions& options() const { return Options; }

 private:
  const FlatXbaseNode& root() const { return Nodes[Root]; }
  UtStatus evalNode(U32 node, const FlatXbaseRecord& record, FlatXbaseValue& out) const;
  friend class FlatXbaseParser;

  std::string Text;
  std::vector<FlatXbaseNode> Nodes;
  U32 Root = 0;
  FlatXbaseOptions Options;
  bool UsesDeleted = false;
};

// Evaluation context handed to the functions.
struct FlatXbaseEvalContext {
  const FlatIndexExpr& Expr;
  const FlatXbaseRecord& Record;
};

// One built-in function: its name, argument counts, the compile-time check that types the
// call (false: the call cannot be evaluated, with `why` saying so), and its evaluation over
// argument values already computed (no argument is NULL unless TakesNulls).
struct FlatXbaseFunction {
  const char* Name;
  U8 MinArgs;
  U8 MaxArgs;
  bool TakesNulls;
  bool (*Check)(FlatXbaseNode& call, const std::vector<FlatXbaseNode>& nodes, const FlatXbaseOptions& options,
                std::string& why);
  UtStatus (*Eval)(const FlatXbaseEvalContext& context, const FlatXbaseNode& call, std::vector<FlatXbaseValue>& args,
                   FlatXbaseValue& out);
};

// The function named `name`: an exact name, or an abbreviation of at least four letters that
// begins exactly one name (as the xBase runtimes accept). Null when there is none.
const FlatXbaseFunction* flatXbaseFindFunction(std::string_view name, U16& position);
const FlatXbaseFunction& flatXbaseFunctionAt(U16 position);
