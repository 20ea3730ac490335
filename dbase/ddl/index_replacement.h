// The indexes of a table whose file a statement has just replaced (PACK, ALTER TABLE): every
// index file the table keeps (its production .mdx or .cdx, the files its UTDBF.INI section
// lists) rebuilt from the new records, all or nothing. build() writes each file anew from its
// own indexes only (its stored key and FOR texts and flags) under its temporary name ('$' for
// the last character), from the new table while that still lies under its own temporary name,
// so that a failure of the long part changes nothing. Once the new table is in place, commit()
// renames each old file to a keep name and the new one into place (renames only); restore()
// puts back every old file, and discardOld() deletes them once the statement is sure.
//
// Keep names replace the second-to-last character of the file name with '$' (T.M$X for T.MDX),
// or the third-to-last when that one is already taken by another file of the statement; names
// in use (the table's and memo's temporary names, the builds' own temporary names) are never
// chosen.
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
  // are the statement's other temporary files. Changes nothing.
  UtStatus find(const std::string& tablePath, const std::vector<std::string>& namesInUse);

  bool empty() const { return Files.empty(); }
  // The definitions of every index of every file found (production file first).
  std::vector<DbfIndexDefinition> definitions() const;
  // The definitions of the production .mdx (empty without one).
  std::vector<DbfIndexDefinition> productionMdxDefinitions() const;
  bool hasProduction() const;
  // The first index whose key or FOR condition names `column` ("file" or "file tag TAG"),
  // empty when none does.
  std::string indexUsingColumn(const std::string& column) const;

  // Builds every file anew from the records of `table` (open, held by the caller; it will take
  // the name `tablePath`), each left under its temporary name. A failure deletes what was built.
  UtStatus build(const std::string& tablePath, BosFile* table, size_t sortMemory);
  // Puts the built files in place, each old one under its keep name. A failure restores.
  UtStatus commit();
  // Puts every old file back under its own name and deletes built files not yet in place
  // (errors of this clean-up are dropped).
  void restore();
  // Deletes the old files; a file that cannot be deleted is a warning.
  void discardOld();

 private:
  struct File {
    std::string Path;
    std::string KeepName;
    std::string BuiltName;  // where build() leaves the new file
    bool Production = false;
    bool Built = false;  // the new file lies under BuiltName
    bool Kept = false;   // the old file lies under KeepName
    std::vector<DbfIndexDefinition> Definitions;
  };
  std::vector<File> Files;
};
