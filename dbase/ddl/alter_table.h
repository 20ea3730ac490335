// DbfAlterTableDesc: ALTER TABLE ... ADD columns / DROP COLUMN. The table is rewritten with the
// new layout under a temporary name (T.D$F) and exchanged with the original in one rename;
// every record is carried (deleted ones too, with their flag), new columns start blank (NULL
// when nullable under AllowNullConstraints), memo pointers are copied as they are so the
// memo file keeps serving the kept memo columns. A memo file is created (under a temporary
// name, renamed into place before the table) when the first memo column is added, and deleted
// after the exchange when the last one is dropped. Visual FoxPro null flags are renumbered for
// the new column order. The connection lets go of the table first (4035 while a statement
// uses it) and the table and memo file are held exclusively (1510 when another program has
// them open). Every index of the table (production .mdx/.cdx tags, UTDBF.INI files) is then
// rebuilt over the altered table from its own stored key and FOR texts (index_replacement.h);
// a failed rebuild puts back the old indexes and the old table. Dropping a column that an
// index's key or FOR condition reads is refused with 4424 naming the index, before anything
// changes.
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
