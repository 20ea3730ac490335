// DbfPackDesc: the special statement PACK table. Removes the records marked deleted and
// compacts the memo file to the values the remaining records use (pack_files.h). The
// connection first lets go of the table (its virtual tables closed; a statement still using it
// fails the PACK with 4035); the table and memo file are then held with the exclusive share
// lock, so that a table another program has open is refused with 1510 and left as it was.
// Every index of the table (its production .mdx or .cdx, the files UTDBF.INI lists for it) is
// then rebuilt from the packed records (index_replacement.h); the old table, memo and indexes
// are deleted only after the last rebuild, and a failed rebuild puts all of them back.
#pragma once
#include <string>

#include "dbase/ddl/ddl_support.h"
#include "flat/flat_descriptor.h"

class DbfConnection;

constexpr unsigned DBF_ERR_PACK_IN_TRANSACTION = 3966;

class DbfPackDesc : public FlatDescriptor {
 public:
  explicit DbfPackDesc(DbfConnection& connection) : Connection(connection) {}

  UtStatus parse(std::string_view text) override;
  UtStatus execute() override;

 private:
  // The statement's work; execute() then lets the connection's virtual tables over the table
  // be made again.
  UtStatus rewrite();

  DbfConnection& Connection;
  std::string Qualifier;
  std::string TableName;
};

// What PACK and ALTER TABLE do before they rewrite a table: resolve its path (4036 when
// missing), let the connection go of it, find its memo file (empty when none) and hold both
// exclusively (1510 when another program has one open).
UtStatus dbfTakeTableForRewrite(DbfConnection& connection, const std::string& qualifier, const std::string& tableName,
                                std::string& path, std::string& memoPath,
                                DbfExclusiveHold& hold);
// The memo file of the table at `path` from its header; empty when the table has none.
UtStatus dbfMemoPathOf(DbfConnection& connection, const std::string& path, std::string& memoPath);
