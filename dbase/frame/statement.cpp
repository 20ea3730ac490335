#include "dbase/frame/statement.h"

#include "dbase/frame/connection.h"

DbfStatement::DbfStatement(DbfConnection& connection) : FlatStatement(connection), DbfOwner(connection) {}
DbfStatement::~DbfStatement() = default;

FlatDescriptor* DbfStatement::allocAlterTableDesc() { return nullptr; }
FlatDescriptor* DbfStatement::allocUseDesc() { return nullptr; }
FlatDescriptor* DbfStatement::allocDropTableDesc() { return nullptr; }
UtStatus DbfStatement::isOptionList(const std::string&, bool& isList) {
  isList = false;
  return UTSUCCESS;
}
FlatDescriptor* DbfStatement::allocCreateDesc() { return nullptr; }
FlatDescriptor* DbfStatement::allocCrIndexDesc() { return nullptr; }
FlatDescriptor* DbfStatement::allocDropIndexDesc() { return nullptr; }
FlatDescriptor* DbfStatement::allocSpecialStmt(const std::string&) { return nullptr; }
