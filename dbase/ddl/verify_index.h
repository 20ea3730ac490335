// DbfVerifyIndex: the special statement VERIFY INDEX. It checks one index of one table, or
// every index of one index file, and fails with a numbered error naming the file when it finds
// damage. The statement takes one name:
//   VERIFY INDEX table.index   the index `index` of `table`: a file index.ndx, index.ntx or
//                              index.idx beside the table, else the tag `index` of the table's
//                              .cdx or .mdx (names compared without case). ODBC error 55 when
//                              none is found.
//   VERIFY INDEX file.ext      an index file (.ndx .idx .cdx .ntx .mdx, any case) of the table
//                              with the same base name; every tag of a .cdx or .mdx.
//   VERIFY INDEX table.file.ext  the index file `file.ext` beside `table`.
// Names are resolved inside the data directory as table names are (paths outside it only when
// the connection allows them); files are opened read-only and shared. For every index the
// format's verifier walks the whole structure; then, where the key expression can be compiled
// against the table, the index must hold exactly the keys of the table's records
// (index_table_check.h). An index whose expression cannot be compiled is only checked for its
// structure and for a key count equal to the record count when it holds every record, with
// warning 3920. No result set.
#pragma once
#include <string>

#include "flat/flat_descriptor.h"

class DbfConnection;

constexpr unsigned DBF_ERR_INDEX_NAME_FORM = 4032;  // no period in table.index

class DbfVerifyIndex : public FlatDescriptor {
 public:
  explicit DbfVerifyIndex(DbfConnection& connection) : Connection(connection) {}

  UtStatus parse(std::string_view text) override;
  UtStatus execute() override;

 private:
  DbfConnection& Connection;
  std::string Before;  // the name up to its last period
  std::string After;   // and after it
};
