// DbfCreateDesc: CREATE TABLE. Two grammars: the engine's standard one (FlatCreateDesc), whose
// types are the type names of the create type's type-information rows and a few SQL aliases,
// and the native dBASE-style one (type keywords CHARACTER, NUMERIC(5,2), MEMO ...), used when
// the statement's SQL_ATTR_NOSCAN is on (the application asked that its text be taken as it is).
// execute() writes an empty .dbf of the connection's create type and, with a memo-like column,
// the memo file of that layout, after clearing the table's stale UTDBF.INI section.
//
// An existing table file is never replaced by the standard grammar (4010). The native grammar
// replaces it (warning 4010 at parse), but never a file open on this connection (4019), and
// only once it holds the file (and its memo file) exclusively: another program that has it
// open makes the statement fail with 1510 and nothing changes. A failure deletes the files the
// statement created.
#pragma once
#include <string>

#include "dbase/table/dbf_format.h"
#include "dbase/types/table_types.h"
#include "flat/flat_ddl_desc.h"

class DbfStatement;
class DbfConnection;

constexpr U16 DBF_MAX_CHAR_LEN = 254;
constexpr U16 DBF_CLIP_MAX_CHAR_LEN = 1024;
constexpr U16 DBF_MAX_NUMERIC_LEN = 20;
constexpr U16 DBF_MAX_COLUMNS = 255;
constexpr U32 DBF_DBASE5_MAX_ROW_SIZE = 32767;

class DbfCreateDesc : public FlatCreateDesc {
 public:
  explicit DbfCreateDesc(DbfStatement& statement);

  UtStatus parse(std::string_view text) override;
  UtStatus execute() override;

  // 0 when the sum of the column widths fits the create type's row limit; else syntax error 3829.
  UtStatus checkRowSize();
  // Removes the table's section from UTDBF.INI in its directory.
  UtStatus removeTableName();
  // The full path of the table file after parse.
  const std::string& getPath() const { return Path; }
  // The native type letter of column i (after parse).
  char getLetter(size_t i) const;
  // The standard grammar's width rules and the checks of every column (widths, names,
  // constraints, row size) for the column definitions given.
  UtStatus prepareColumns();
  // The descriptor of column i at record offset `offset`: name, type, width, decimals, flags
  // (without the nullable flag); `width` receives its bytes in the record, `memo` whether it
  // keeps its values in the memo file.
  DbfFieldDescriptor describeColumn(size_t i, U32 offset, U32& width, bool& memo) const;

 protected:
  bool lookUpType(const std::string& typeName, U16& row) override;
  UtStatus canCreateColumnName(const std::string& name) override;
  std::string tableExtension() const override;

 private:
  UtStatus parseNative(std::string_view text);
  UtStatus postProcessStandard();
  UtStatus composePath(const std::string& directory, const std::string& name, const std::string& extension);
  UtStatus checkColumns();

  DbfStatement& Statement;
  DbfConnection& Connection;
  DbfTableType Type;
  std::string Path;
  bool Replace = false;  // the native grammar replaces an existing file
};
