// DbfPackDesc: the special statement PACK table. Removes the records marked deleted and
// compacts the memo file to the values the remaining records use (pack_files.h). The
// connection first lets go of the table (its virtual tables closed; a statement still using it
// fails the PACK with 4035); the table and memo file are then held with the exclusive share
// lock, so that a table another program has open is refused with 1510 and left as it was.
// Tables with a production index or indexes maintained through UTDBF.INI are refused (HYC00):
// their indexes cannot be rebuilt yet, and a packed table would no longer match them.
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

// UTFAILURE (HYC00, naming the statement and the file) when the table at `path` has a
// production index or UTDBF.INI-maintained indexes, which the statement cannot rebuild yet.
UtStatus dbfRefuseIndexedTable(DbfConnection& connection, const std::string& path, std::string_view statement);
// What PACK and ALTER TABLE do before they rewrite a table: resolve its path (4036 when
// missing), let the connection go of it, refuse it when indexed, find its memo file (empty when
// none) and hold both exclusively (1510 when another program has one open).
UtStatus dbfTakeTableForRewrite(DbfConnection& connection, const std::string& qualifier, const std::string& tableName,
                                std::string_view statement, std::string& path, std::string& memoPath,
                                DbfExclusiveHold& hold);
// The memo file of the table at `path` from its header; empty when the table has none.
UtStatus dbfMemoPathOf(DbfConnection& connection, const std::string& path, std::string& memoPath);
