#include "flat/flat_statement.h"

#include "base/diagnostics.h"
#include "flat/flat_connection.h"

FlatStatement::FlatStatement(FlatConnection& connection) : BaseStatement(connection), FlatOwner(connection) {}

FlatStatement::~FlatStatement() = default;

UtStatus FlatStatement::enginePrepare(const std::string&, U16& paramCount) {
  paramCount = 0;
  baseAddState("HYC00", "Optional feature not implemented: SQL statements are not supported yet");
  return UTFAILURE;
}

UtStatus FlatStatement::engineExecute(const std::vector<BaseValue>&, std::unique_ptr<BaseResultSet>& result,
                                      S64& rowCount) {
  result.reset();
  rowCount = -1;
  baseAddState("HYC00", "Optional feature not implemented: SQL statements are not supported yet");
  return UTFAILURE;
}

FlatDescriptor* FlatStatement::allocAlterTableDesc() { return nullptr; }
FlatDescriptor* FlatStatement::allocUseDesc() { return nullptr; }
FlatDescriptor* FlatStatement::allocDropTableDesc() { return nullptr; }
UtStatus FlatStatement::isOptionList(const std::string&, bool& isList) {
  isList = false;
  return UTSUCCESS;
}
FlatDescriptor* FlatStatement::allocCreateDesc() { return nullptr; }
FlatDescriptor* FlatStatement::allocCrIndexDesc() { return nullptr; }
FlatDescriptor* FlatStatement::allocDropIndexDesc() { return nullptr; }
FlatDescriptor* FlatStatement::allocSpecialStmt(const std::string&) { return nullptr; }
