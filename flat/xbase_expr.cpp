// What a compiled expression reports of its result to the index layer.
#include <sql.h>
#include <sqlext.h>

#include "flat/xbase_expr.h"

// Derives the result type reported to the index layer from the root node alone, once as an ODBC
// code and once as a letter. A bare numeric column keeps its specific type, while a computed
// number is generic: an 'I' column gives SQL_INTEGER, but adding 1 to it gives SQL_NUMERIC. Both
// methods index the node list, so the expression must be compiled first.
S16 FlatIndexExpr::getSqlType() const {
  const FlatXbaseNode& r = root();
  switch (r.Type) {
    case FlatXbaseType::Character: return SQL_CHAR;
    case FlatXbaseType::Date: return SQL_TYPE_DATE;
    case FlatXbaseType::Timestamp: return SQL_TYPE_TIMESTAMP;
    case FlatXbaseType::Logical: return SQL_BIT;
    case FlatXbaseType::Numeric:
      if (r.Op == FlatXbaseOp::Column) {
        if (r.ColumnType == 'I') return SQL_INTEGER;
        if (r.ColumnType == 'F' || r.ColumnType == 'b') return SQL_DOUBLE;
        if (r.ColumnType == 'Y') return SQL_DECIMAL;
      }
      return SQL_NUMERIC;
  }
  return SQL_CHAR;
}

char FlatIndexExpr::getNativeType() const {
  const FlatXbaseNode& r = root();
  if (r.Op == FlatXbaseOp::Column) return r.ColumnType;
  switch (r.Type) {
    case FlatXbaseType::Character: return 'C';
    case FlatXbaseType::Numeric: return 'N';
    case FlatXbaseType::Date: return 'D';
    case FlatXbaseType::Logical: return 'L';
    case FlatXbaseType::Timestamp: return 'T';
  }
  return 'C';
}
