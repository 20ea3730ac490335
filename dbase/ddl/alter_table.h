// DbfAlterTableDesc: ALTER TABLE ... ADD columns / DROP COLUMN. The table is rewritten with the
// new layout under a temporary name (T.D$F) and exchanged with the original in one rename;
// every record is carried (deleted ones too, with their flag), new columns start blank (NULL
// when nullable under AllowNullConstraints), memo pointers are copied as they are so the
// memo file keeps serving the kept memo columns. A memo file is created (under a temporary
// name, renamed into place before the table) when the first memo column is added, and deleted
// after the exchange when the last one is dropped. Visual FoxPro null flags are renumbered for
// the new column order. The connection lets go of the table first (4035 while a statement
// uses it) and the table and memo file are held exclusively (1510 when another program has
// them open). Tables with index files are refused (HYC00): their indexes cannot be re-created
// yet.
#pragma once
#include <string>

#include "dbase/ddl/create_table.h"
#include "flat/flat_ddl_desc.h"

class DbfStatement;
class DbfConnection;

class DbfAlterTableDesc : public FlatAlterTableDesc {
 public:
  explicit DbfAlterTableDesc(DbfStatement& statement);

  UtStatus parse(std::string_view text) override;
  UtStatus execute() override;

 protected:
  FlatCreateDesc& columnRules() override { return Columns; }

 private:
  // The statement's work; execute() then lets the connection's virtual tables over the table
  // be made again.
  UtStatus rewrite();

  DbfConnection& Connection;
  DbfCreateDesc Columns;  // the added columns, checked and described as CREATE TABLE does
};
