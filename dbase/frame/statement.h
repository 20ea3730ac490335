// DbfStatement: the driver's statement. It supplies the factory operations through which the
// engine obtains statement descriptors in the driver's file formats; none is built yet, so
// each returns null and the engine reports the statement as not supported.
#pragma once
#include "flat/flat_statement.h"

class DbfConnection;

class DbfStatement : public FlatStatement {
 public:
  explicit DbfStatement(DbfConnection& connection);
  ~DbfStatement() override;

  DbfConnection& getDbfOwnerCon() { return DbfOwner; }

  FlatDescriptor* allocAlterTableDesc() override;
  FlatDescriptor* allocUseDesc() override;
  FlatDescriptor* allocDropTableDesc() override;
  UtStatus isOptionList(const std::string& text, bool& isList) override;
  FlatDescriptor* allocCreateDesc() override;
  FlatDescriptor* allocCrIndexDesc() override;
  FlatDescriptor* allocDropIndexDesc() override;
  FlatDescriptor* allocSpecialStmt(const std::string& text) override;

 private:
  DbfConnection& DbfOwner;
};
