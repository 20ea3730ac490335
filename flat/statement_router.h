// Statement routing: the class of a statement by its leading keywords (DDL descriptors, SQLite,
// or a special statement for the driver), and the legacy-clause hook: a parenthesised text after
// a table name that the driver's option-list test accepts is cut out of the text, and the table
// reference is renamed to a virtual table instance of its own that carries the clause.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "util/status.h"
#include "util/types.h"

enum class FlatStatementKind : U8 {
  Query,        // SELECT, WITH, VALUES: SQLite, with a result set
  DataChange,   // INSERT, UPDATE, DELETE: SQLite, with a row count
  CreateTable,  // CREATE TABLE
  CreateIndex,  // CREATE [UNIQUE] INDEX
  DropTable,    // DROP TABLE
  DropIndex,    // DROP INDEX
  AlterTable,   // ALTER TABLE
  Use,          // USE
  Special,      // anything else: offered to the driver (allocSpecialStmt)
};

FlatStatementKind flatClassifyStatement(std::string_view text);
inline bool flatRunsInSqlite(FlatStatementKind kind) {
  return kind == FlatStatementKind::Query || kind == FlatStatementKind::DataChange;
}

struct FlatToken;
// Whether a token is a keyword that ends a table reference (never an alias).
bool flatIsClauseKeyword(const FlatToken& token);

// One table reference that carried a legacy clause.
struct FlatLegacyTable {
  std::string Schema;      // the qualifier written before the name, empty when none
  std::string TableName;   // the table name as written (quotes removed, case kept)
  std::string LegacyText;  // the text between the parentheses
  std::string VtabName;    // the virtual table that stands for it in the rewritten text
};

// The driver's test (isOptionList): whether a parenthesised text is a legacy clause.
using FlatOptionListTest = std::function<UtStatus(std::string_view text, bool& isList)>;
// Names the virtual table for a reference (the session reuses names for equal references).
using FlatLegacyNamer = std::function<std::string(const FlatLegacyTable& table)>;

// Rewrites `text` into `out` with every legacy clause removed; `tables` lists the references
// (VtabName set by `namer`). A failing test fails the call with its error.
UtStatus flatExtractLegacyClauses(std::string_view text, const FlatOptionListTest& test, const FlatLegacyNamer& namer,
                                  std::string& out, std::vector<FlatLegacyTable>& tables);
