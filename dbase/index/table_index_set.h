// DbfTableIndexSet: the indexes a table keeps current, opened with it: its production index
// and the files its UTDBF.INI section lists as maintained (openTableIndexes, once per table
// descriptor), or the files one statement names with the table (openNamedIndexes, for that
// statement's cursor). Each index that record writing can keep current becomes a
// DbfMaintainedIndex in writeIndexes(). An index that cannot be opened, whose format is not
// kept yet, or whose key or FOR condition this driver cannot compute, is named in warning
// 1219 and makes the table (or the statement) read only: `readOnlyReason` is what a refused
// write appends. With IgnoreIndexes such an index is left out and the table stays writable.
// UNIQUE entries of UTDBF.INI mark their indexes ANSI unique (a duplicate key is 4042); one
// with a FOR condition is warning 1242 and read only.
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dbase/index/maintained_index.h"
#include "dbase/index/open_index.h"
#include "dbase/table/dbf_format.h"

constexpr U32 DBF_WARN_UNIQUE_WITH_FOR = 1242;

struct DbfTableIndexOptions {
  ProductionIndexType Production = DBF_NO_PRODUCTION;
  bool Writable = false;  // the table is opened for writing (indexes then too)
  DbfLockingScheme Scheme = UT_CLASSIC_LOCKING;
  bool IgnoreIndexes = false;
};

class DbfTableIndexSet {
 public:
  // `layout` is copied (the indexes compute keys against it).
  explicit DbfTableIndexSet(const DbfTableLayout& layout);
  ~DbfTableIndexSet();
  DbfTableIndexSet(const DbfTableIndexSet&) = delete;
  DbfTableIndexSet& operator=(const DbfTableIndexSet&) = delete;

  // Fails only when UTDBF.INI cannot be read; everything else is a warning.
  UtStatus openTableIndexes(std::string_view tablePath, const DbfTableIndexOptions& options,
                            std::string& readOnlyReason);
  // The existing files of `names` not already open in `tableSet` (missing ones are the caller's).
  UtStatus openNamedIndexes(std::string_view tablePath, const std::vector<std::string>& names,
                            const DbfTableIndexOptions& options, const DbfTableIndexSet* tableSet,
                            std::string& readOnlyReason);

  // After the table's records were put back behind its indexes (a dead writer's journal rolled
  // back): every maintained index is brought back to the records (index_repair.h). One that
  // cannot be (damaged by the writer's death half way through a change) is named in warning
  // 1219 and makes the table read only (`readOnlyReason`, empty otherwise) until it is rebuilt.
  void repairFromTable(std::string_view tablePath, BosFile* table, U32 records, const DbfTableIndexOptions& options,
                       std::string& readOnlyReason);

  const DbfRecordIndexList& writeIndexes() const { return WriteIndexes; }
  // An index that leaves out deleted records is maintained (deletes then remove keys).
  bool needsDeletes() const { return NeedsDeletes; }
  // Every open index, maintained or not (an unevaluable one included).
  const std::vector<std::unique_ptr<DbfIndexDesc>>& indexes() const { return Indexes; }
  const DbfTableLayout& layout() const { return Layout; }
  bool holdsFile(const std::string& fullPath) const;

 private:
  // Opens one file; adds its indexes; records the warnings of what cannot be kept current.
  UtStatus openOne(std::string_view tablePath, const std::string& path, const DbfTableIndexOptions& options,
                   const DbfTableIndexSet* tableSet);
  void markUnique(std::string_view tablePath, const DbfTableIndexOptions& options);
  std::string reason() const;
  void warn(std::string_view tablePath, const std::string& what, const std::string& fileName, bool formatNotKept,
            const DbfTableIndexOptions& options);

  enum class Scope : U8 { Table, Statement };

  DbfTableLayout Layout;
  std::vector<std::unique_ptr<DbfIndexDesc>> Indexes;
  std::vector<std::unique_ptr<DbfMaintainedIndex>> Maintained;
  std::vector<std::string> OpenFiles;  // full paths
  DbfRecordIndexList WriteIndexes;
  bool NeedsDeletes = false;
  Scope OpenScope = Scope::Table;
  std::vector<std::string> ProblemNames;  // files that make the table read only
  bool OnlyFormatsNotKept = true;
};
