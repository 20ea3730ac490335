// DbfDropTableDesc: DROP TABLE. Removes the table file first, then its memo file, its production
// index, the single-index files its UTDBF.INI section maintains (only files with an index
// extension that lie in the table's directory) and that section. Before anything is removed the
// connection lets go of the table (its virtual tables are closed; a statement still reading it
// makes the drop fail with 4035) and the table, memo and production index are held with the
// exclusive share lock, so that a table another program has open is refused with 1510 and
// left whole.
#pragma once
#include <string>

#include "flat/flat_ddl_desc.h"

class DbfStatement;
class DbfConnection;

class DbfDropTableDesc : public FlatDropTableDesc {
 public:
  explicit DbfDropTableDesc(DbfStatement& statement);

  UtStatus execute() override;

 protected:
  UtStatus canDropTableName(const std::string& qualifier, const std::string& name) override;
  std::string tableExtension() const override;

 private:
  UtStatus resolvePath(std::string& path) const;
  UtStatus remove();

  DbfConnection& Connection;
};
