// The indexes of a table whose file a statement has just replaced (PACK, ALTER TABLE, the
// rebuild of a table's indexes): every index file the table keeps (its production .mdx or
// .cdx, the files its UTDBF.INI section lists) rebuilt from the new records, all or nothing.
// build() writes each file anew from its own indexes only (its stored key and FOR texts and
// flags) under its temporary name ('$' for the last character, X.CD$), from the new table while
// that may still lie under its own temporary name, so that a failure of the long part changes
// nothing. Once the new table is in place, commit() exchanges each new file with the old one
// (one atomic exchange per file: the file is never missing, and the old one then lies under
// the temporary name); restore() exchanges them back and deletes the new files, and
// discardOld() deletes the old files once the statement is sure.
#pragma once
#include <string>
#include <vector>

#include "dbase/ddl/index_build.h"
#include "util/file.h"
#include "util/status.h"

class DbfIndexReplacement {
 public:
  DbfIndexReplacement() = default;
  DbfIndexReplacement(const DbfIndexReplacement&) = delete;
  DbfIndexReplacement& operator=(const DbfIndexReplacement&) = delete;
  // Whatever was not discarded or restored is restored.
  ~DbfIndexReplacement();

  // Finds the index files of the table at `tablePath` and reads their definitions; `namesInUse`
  // are the statement's other temporary files (a temporary name among them fails the call).
  // Changes nothing.
  UtStatus find(const std::string& tablePath, const std::vector<std::string>& namesInUse);

  bool empty() const { return Files.empty(); }
  // The definitions of the production .mdx (empty without one).
  std::vector<DbfIndexDefinition> productionMdxDefinitions() const;
  bool hasProduction() const;
  // The first index whose key or FOR condition names `column` ("file" or "file tag TAG"),
  // empty when none does.
  std::string indexUsingColumn(const std::string& column) const;

  // Builds every file anew from the records of `table` (open, held by the caller; it will take
  // the name `tablePath`), each left under its temporary name. A failure deletes what was built.
  UtStatus build(const std::string& tablePath, BosFile* table, size_t sortMemory);
  // Exchanges each built file with its old one. A failure restores.
  UtStatus commit();
  // Puts every old file back under its own name and deletes the new files not kept (errors of
  // this clean-up are dropped).
  void restore();
  // Deletes the old files; a file that cannot be deleted is a warning.
  void discardOld();

 private:
  struct File {
    std::string Path;
    std::string BuiltName;  // the temporary name: the new file after build(), the old after commit()
    bool Production = false;
    bool Built = false;    // the new file lies under BuiltName
    bool Swapped = false;  // the new file lies under Path, the old one under BuiltName
    std::vector<DbfIndexDefinition> Definitions;
  };
  std::vector<File> Files;
};
