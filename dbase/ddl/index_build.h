// The build of an index from a table's records: every record's key (and FOR condition) computed
// in the stored form of the index's format, the (key, record number) pairs sorted by the
// utility's external sort (so more keys than memory holds work), then appended to the format's
// bulk builder. A new file, and a compound file that gains or renews a tag, is written under a
// temporary name beside its final name ('$' for its last character) and renamed over it only
// when complete: a failure deletes the temporary file and leaves what was there before.
//
// The caller holds the table (its file handle is read here) and keeps other programs out.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "dbase/ddl/index_table_check.h"
#include "dbase/index/index_type.h"
#include "dbase/index/key_encoding.h"
#include "util/sort.h"
#include "util/status.h"

constexpr U32 DBF_ERR_DUPLICATE_KEY = 1236;    // class 43: two live records with one key, SQL unique
constexpr U32 DBF_ERR_KEY_TYPE = 4423;         // a key of memo, general or unknown type
constexpr U32 DBF_ERR_KEY_TOO_LONG = 4403;     // key text or key too long
constexpr U32 DBF_ERR_NTX_KEY_TOO_LONG = 4416;
constexpr U32 DBF_ERR_EXPR_TOO_LONG = 4414;    // key expression too long for the format
constexpr U32 DBF_ERR_FOR_TOO_LONG = 4415;
constexpr U32 DBF_ERR_TOO_MANY_TAGS = 4409;
constexpr U32 DBF_ERR_FOR_NOT_LOGICAL = 4420;

// What one index (a single-index file or one tag) holds and how.
struct DbfIndexDefinition {
  DbfIndexType Type = DBF_DB3_NDX;
  std::string Tag;       // .cdx/.mdx: the tag name (upper case)
  std::string KeyExpr;   // the expression as the file will store it
  std::string ForExpr;   // empty: every record has a key
  bool Descending = false;
  bool DbaseUnique = false;  // only the first record of each key value is held
  bool SqlUnique = false;    // two live records with one key fail the build (1236)
  bool UniqueFlagInFile = false;  // FoxPro 3.0: the SQL uniqueness is marked in the header
  bool NullFlag = false;     // FoxPro: every key starts with a null-indicator byte
  U16 KeyLength = 0;         // 0: from the compiled expression
};

// The stored form of a key of `def` in its format, from the compiled key expression: its
// length (checked against the format's limit: 4403, 4416 for .ntx) and encoding (4423 for a
// type the format cannot hold). `decimals` gets a Clipper numeric key's decimals.
UtStatus dbfIndexKeyShape(const DbfIndexDefinition& def, const FlatIndexExpr& key, DbfKeyShape* shape, U16* decimals);

struct DbfIndexBuildOptions {
  size_t SortMemory = UT_SORT_DEFAULT_MEMORY;
  std::string TableBaseName;  // .mdx header: the table it belongs to
  bool Production = false;    // .mdx header: the table's production index
  // Called once the new file is complete, just before it is renamed into place; a failure
  // deletes the new file and fails the build.
  std::function<UtStatus()> BeforeCommit;
  // The finished (synced) file stays under its temporary name (the path with '$' for its last
  // character) instead of being renamed into place: the caller renames it later, with other
  // files of the same statement.
  bool KeepUnderTemporaryName = false;
};

// Writes the new single-index file `indexPath` for `def` from the records of `table` (through
// the temporary name; an existing file of that name is replaced only on success).
UtStatus dbfBuildIndexFile(const DbfVerifyTable& table, const std::string& indexPath, const DbfIndexDefinition& def,
                           const DbfIndexBuildOptions& options);

// Adds the tag `def` to the compound file `indexPath` (.cdx or .mdx), creating the file when it
// does not exist. The other tags are kept as they are. 4409 past the format's tag limit.
UtStatus dbfAddIndexTag(const DbfVerifyTable& table, const std::string& indexPath, const DbfIndexDefinition& def,
                        const DbfIndexBuildOptions& options);

// The definitions of the indexes in the index file `path`: one for a single-index file, one per
// tag of a .cdx or .mdx (in the file's order).
UtStatus dbfReadIndexDefinitions(const std::string& path, std::vector<DbfIndexDefinition>* defs);

// Copies the file `from` to `to` (created or emptied) and syncs the copy.
UtStatus dbfCopyIndexFile(const std::string& from, const std::string& to);

// Rebuilds every index of the file `path` from the table's records, in place (through the
// temporary name): a compound file gets all its tags anew.
UtStatus dbfRebuildIndexFile(const DbfVerifyTable& table, const std::string& path, const DbfIndexBuildOptions& options);
