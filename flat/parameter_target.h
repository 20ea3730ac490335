// Where the value of a parameter marker goes, read from the statement text, so that
// SQLDescribeParam can describe the parameter as that column: the column it is compared with
// (col = ?, ? < col, col LIKE ?, col IN (?, ?), col BETWEEN ? AND ?), assigned to (SET col = ?)
// or inserted into (INSERT INTO t (a, b) VALUES (?, ?), or the table's n-th column without a
// column list). Also the statement's table references, for finding the column's table.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "util/types.h"

// A table named by the statement: its text as written (name or qualifier.name) and the name
// its columns are qualified by (the alias, else the table name).
struct FlatTableReference {
  std::string Text;
  std::string Name;
};

struct FlatParameterTarget {
  std::string Qualifier;  // as written before the column ("e" of e.salary); empty when none
  std::string Column;     // empty with ColumnNumber set: the table's n-th column
  U16 ColumnNumber = 0;   // INSERT without a column list: the column's position (from 1)
};

// The target of parameter marker `index` (from 0) of `text`; false when the text does not
// say where the value goes.
bool flatFindParameterTarget(std::string_view text, U16 index, FlatParameterTarget& target);

// The tables after FROM, JOIN, UPDATE and INTO (and the comma-separated FROM list).
std::vector<FlatTableReference> flatTableReferences(std::string_view text);
