// The flat-file engine's statement: a BaseStatement with the driver's factory operations for
// statement descriptors. This shell runs no SQL: preparing or executing a statement records
// HYC00 "SQL statements are not supported yet"; the SQLite-based engine replaces enginePrepare
// and engineExecute. The factory operations return descriptors the engine owns, or null.
#pragma once
#include <string>

#include "base/statement.h"

class FlatConnection;
class FlatDescriptor;

class FlatStatement : public BaseStatement {
 public:
  explicit FlatStatement(FlatConnection& connection);
  ~FlatStatement() override;

  FlatConnection& getFlatOwnerCon() { return FlatOwner; }

  UtStatus enginePrepare(const std::string& text, U16& paramCount) override;
  UtStatus engineExecute(const std::vector<BaseValue>& params, std::unique_ptr<BaseResultSet>& result,
                         S64& rowCount) override;

  // Factory operations for data-definition and special statements (null: not handled here).
  virtual FlatDescriptor* allocAlterTableDesc();
  virtual FlatDescriptor* allocUseDesc();
  virtual FlatDescriptor* allocDropTableDesc();
  // Whether the parenthesised text after a table name is a legacy option list.
  virtual UtStatus isOptionList(const std::string& text, bool& isList);
  virtual FlatDescriptor* allocCreateDesc();
  virtual FlatDescriptor* allocCrIndexDesc();
  virtual FlatDescriptor* allocDropIndexDesc();
  virtual FlatDescriptor* allocSpecialStmt(const std::string& text);

 private:
  FlatConnection& FlatOwner;
};
