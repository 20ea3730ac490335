// The indexes a table cursor offers the SQL planner (DbfPlanIndexes): the table's production
// and associated index files and those its legacy clause names, each index (file or tag)
// opened read-only (open_index.h), its key expression compiled against the table and its first
// key component described (column, what it may serve); and the range scan over one of them,
// which gathers the record numbers whose keys lie inside the bounds under the index's read
// lock. The list keeps no file open; a scan opens its index and keeps it for the cursor's
// later scans (each operation of an open index re-reads the header it depends on).
// An index that cannot serve (damaged, an expression this driver cannot evaluate, a FOR
// condition, keys of a unique index) is listed but not usable; a scan that meets damage
// declines, and the cursor then reads the table in file order.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "dbase/index/open_index.h"
#include "dbase/index/xbase_record_adapter.h"
#include "dbase/table/table_layout.h"
#include "dbase/index/key_encoding.h"
#include "flat/file_index.h"
#include "flat/index_range.h"
#include "flat/xbase_expr.h"
#include "util/status.h"
#include "util/types.h"

class DbfSharedDesc;
struct DbfCursorSettings;

struct DbfPlanIndex : FlatFileIndex {
  std::string Path;
  DbfIndexType Type = DBF_DB3_NDX;
  std::string Tag;            // the tag of a .cdx or .mdx; empty for single-index files
  DbfKeyShape PartShape;      // how the first component lies at the start of each key
  char ColumnType = 'C';      // the type letter of the component's column
  size_t FullKeyLength = 0;   // bytes of a whole stored key
  FlatIndexExpr Key;          // the key expression compiled against the table
  bool LeavesOutDeleted = false;  // its only FOR condition is NOT DELETED()
  std::unique_ptr<DbfIndexDesc> Open;  // opened by the first scan
  bool ReadLocked = false;             // Open holds its read lock (kept across a join's scans)
};

// How a scan reads: the locks of the cursor and whether deleted records are shown.
struct DbfPlanScanOptions {
  DbfIndexOpenOptions Open;
  bool Translating = false;      // the table's text is translated (keys hold its code page)
  bool ShowsDeleted = false;     // the cursor shows deleted records
  bool RetainReadLock = false;   // keep the read lock after the scan (joins)
};

// (key, record number) pairs made from the records themselves, sorted in index order.
using DbfComputedKeys = std::vector<std::pair<std::string, U32>>;

class DbfPlanIndexes {
 public:
  DbfPlanIndexes() = default;
  ~DbfPlanIndexes() { releaseReadLocks(); }
  DbfPlanIndexes(const DbfPlanIndexes&) = delete;
  DbfPlanIndexes& operator=(const DbfPlanIndexes&) = delete;
  // The table's indexes; `named` are the index files of the cursor's legacy clause. The list
  // is made again when the set of index files (their names, sizes or times) changed. Errors
  // met while opening an index make it unusable; they are not reported.
  UtStatus list(DbfSharedDesc& desc, const DbfCursorSettings& settings, const std::vector<std::string>& named,
                std::vector<FlatFileIndex*>& out);
  // The index `index` of the last list, or null.
  DbfPlanIndex* find(const FlatFileIndex* index) const;
  // The record numbers of the entries of `range` in index order (at most `maxRecord`);
  // `declined` when the index cannot give them (damage met, a bound that makes no key): the
  // caller then reads in file order.
  // With `computed` the keys come from there instead of the index file (an ordered scan whose
  // index cannot be read: the records' own keys give the same order).
  UtStatus scan(DbfPlanIndex& index, FlatIndexRange& range, const DbfPlanScanOptions& options,
                std::vector<U32>& records, bool& declined, const DbfComputedKeys* computed = nullptr);
  // The first component's key of `record` appended to `keys`,
  // and the keys sorted in index order (equal keys keep their order).
  UtStatus computeKeys(const DbfPlanIndex& index, const DbfXbaseRecord& record, U32 recordNumber,
                       DbfComputedKeys& keys) const;
  void sortKeys(const DbfPlanIndex& index, DbfComputedKeys& keys) const;

  // Gives back the read locks kept across scans (cursor reset, end of a join).
  void releaseReadLocks();

 private:
  std::vector<std::unique_ptr<DbfPlanIndex>> Indexes;
  std::string Signature;
};
