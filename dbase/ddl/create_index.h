// DbfCrIndexDesc: CREATE INDEX. Two forms of the name are read:
//
//   CREATE [UNIQUE] INDEX name[/UNIQUE] ON table ( column [ASC|DESC] , ... ) [FOR ( condition )]
//   CREATE [UNIQUE] INDEX name[/UNIQUE] ON table ( expression [ASC|DESC] ) [FOR ( condition )]
//     name is a tag of the table's production .mdx (dBASE IV, 5) or .cdx (FoxPro 2.5, 3.0), or
//     for dBASE III, Clipper and FoxPro 1 a file name.ndx, .ntx or .idx; a name with one of those
//     extensions is that file under every create type. UNIQUE before INDEX is SQL uniqueness
//     (two live records with one key fail the statement, 1236); /UNIQUE is the xBase kind (only
//     the first record of each key is held).
//   CREATE [UNIQUE] INDEX /tag ON table ( expression [DESC] ) [FOR ( condition )]
//   CREATE [UNIQUE] INDEX file[.ext]/tag ON table ( expression [DESC] ) [FOR ( condition )]
//     the xBase form: a tag of the production file, or of a named .mdx/.cdx file; UNIQUE is
//     the xBase kind.
//
// Several columns are joined into one key expression (dates by DTOS, numbers by STR). The index
// is built from every record (index_build.h) under a temporary name and renamed into place; a
// compound file is replaced only once its new tag is complete. The production flag (header byte
// 28, and for .mdx the columns' byte 31) marks a new production file; index files other than
// the production one are listed in UTDBF.INI (MAINTAIN, and UNIQUE for SQL uniqueness) so that
// the table keeps opening them. The connection lets go of the table first (4035 while one of
// its statements uses it), the table is held exclusively meanwhile (1510 when another program
// has it open), and its virtual tables are made again afterwards.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "dbase/ddl/index_build.h"
#include "dbase/table/table_layout.h"
#include "flat/flat_descriptor.h"
#include "util/types.h"

class DbfStatement;
class DbfConnection;

class DbfCrIndexDesc : public FlatDescriptor {
 public:
  explicit DbfCrIndexDesc(DbfStatement& statement);

  UtStatus parse(std::string_view text) override;
  UtStatus execute() override;

 private:
  UtStatus create();
  UtStatus resolveIndex(const std::string& tablePath, std::string* indexPath, DbfIndexDefinition* def);
  UtStatus buildKeyExpression(const DbfTableLayout& layout, DbfIndexDefinition* def);
  UtStatus verifyIndexDoesNotExist(const std::string& tablePath, const std::string& indexPath,
                                   const DbfIndexDefinition& def);

  DbfConnection& Connection;
  bool SqlUnique = false;
  bool DbaseUnique = false;
  bool XbaseForm = false;     // /tag or file/tag
  std::string IndexName;      // the name as given (a file name or a tag)
  std::string TagName;        // file/tag, /tag: the tag
  std::string Qualifier;
  std::string TableName;
  std::string Expr;           // a key expression given in the parentheses
  std::vector<std::pair<std::string, bool>> Columns;  // a column list: name, descending
  bool Descending = false;
  std::string ForExpr;
};
