// DbfDropIndexDesc: DROP INDEX.
//
//   DROP INDEX table.index       an index file the table's UTDBF.INI section lists whose base
//                                name is `index`, else the tag `index` of the table's .mdx or
//                                .cdx
//   DROP INDEX /tag ON table     a tag of the table's production .mdx (or .cdx)
//   DROP INDEX file[.ext][/tag] [ON table]
//                                a single-index file (.ndx when no extension is given), a tag of
//                                a compound file, or a whole compound file
//
// A single-index file is deleted; a tag leaves its compound file, which is deleted with its
// last tag (the table's production flag, header byte 28, then cleared); for .mdx the columns'
// byte 31 is recomputed from the tags left. The index's UTDBF.INI entries go too. A missing
// file still listed in UTDBF.INI is only taken out of it (warning 1237); otherwise 55. The
// connection lets go of the table first and holds it exclusively meanwhile, as CREATE INDEX.
#pragma once
#include <string>

#include "flat/flat_descriptor.h"

class DbfStatement;
class DbfConnection;

class DbfDropIndexDesc : public FlatDescriptor {
 public:
  explicit DbfDropIndexDesc(DbfStatement& statement);

  UtStatus parse(std::string_view text) override;
  UtStatus execute() override;

 private:
  UtStatus drop();
  // table.index: the file or tag it names.
  UtStatus resolveStandard(const std::string& tablePath);

  DbfConnection& Connection;
  bool StandardForm = false;
  std::string TableName;  // may be empty in the xBase form
  std::string IndexName;  // standard form: the index; xBase form: the file name (empty for /tag)
  std::string Tag;
  // Resolved by execute.
  std::string IndexPath;
  bool FoundInIni = false;
};
