// The table side of VERIFY INDEX: the table's file read-only (shared) with its checked layout,
// and the comparison of an index's entries with the keys its records give. The index's key
// (and FOR) expression is compiled against the table's columns and evaluated over every record,
// deleted ones included (a deleted record keeps its key unless the FOR condition leaves it
// out); the entries must then be exactly those (key, record) pairs: each qualifying record once
// with its own key, no entry for a record that does not qualify or is not in the table. In a
// unique index only one record of each key value is held: each key the records give must be
// there once, held by one of the records that give it.
#pragma once
#include <string>

#include "dbase/ddl/index_check.h"
#include "dbase/table/table_layout.h"
#include "util/file.h"
#include "util/status.h"

class DbfVerifyTable {
 public:
  // Opens the table read-only and checks its header (4015/4016 with the file name).
  UtStatus open(const std::string& path);
  // The same over a handle the caller holds open (and keeps open while this is used).
  UtStatus attach(const std::string& path, BosFile* file);
  const std::string& path() const { return Path; }
  const DbfTableLayout& layout() const { return Layout; }
  // The records the header counts that the file holds whole.
  U32 recordCount() const { return RecordCount; }
  BosFile* file() const { return Borrowed ? Borrowed : File.get(); }

 private:
  std::string Path;
  BosFilePtr File;
  BosFile* Borrowed = nullptr;
  DbfTableLayout Layout;
  U32 RecordCount = 0;
};

// Compares the index's entries with the table (keyCount: the keys its structure check
// counted). An expression that cannot be compiled (3920), or a key whose stored form is not
// known, makes the comparison a warning naming the index and success; a difference is 1238
// naming the index and the record.
UtStatus dbfCheckIndexAgainstTable(DbfIndexCheck& check, const DbfVerifyTable& table, U64 keyCount);
