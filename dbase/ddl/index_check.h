// DbfIndexCheck: one index (a single-index file, or one tag of a .cdx or .mdx) opened read-only
// for VERIFY INDEX, the same few operations whatever its format: what its key is (expressions,
// uniqueness), the structural check of its format's verifier, and the walk of its entries in
// index order. index_check_formats.cpp holds one small adapter per format over the format's
// codec; dbfOpenIndexChecks picks the adapter by the file's extension. Every failure records one
// numbered error that names the file (the formats' own: 1201, 1222, 1238, 1260).
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dbase/index/key_encoding.h"
#include "flat/xbase_expr.h"
#include "util/status.h"
#include "util/types.h"

struct DbfIndexEntry {
  std::string Key;
  U32 RecordNumber = 0;
};

class DbfIndexCheck {
 public:
  virtual ~DbfIndexCheck() = default;
  // The index file and, for a tag of a compound file, the tag ("people.cdx, tag NAME").
  virtual std::string describe() const = 0;
  virtual const std::string& keyExpression() const = 0;
  // Empty when every record has a key.
  virtual const std::string& forExpression() const = 0;
  // STR(n) without a width takes its column's width (the Clipper runtimes' expressions).
  virtual bool usesClipperStr() const { return false; }
  // Only one record of each key value is held (dBASE and Clipper UNIQUE, FoxPro distinct).
  virtual bool isUnique() const = 0;
  // How the index stores the value of its compiled key expression. False when this driver does
  // not know the stored form of such a value in this format (the table check is then skipped).
  virtual bool keyShape(const FlatIndexExpr& key, DbfKeyShape* shape) = 0;
  // Walks the whole structure with the format's verifier; `keyCount` gets the keys it holds.
  virtual UtStatus verifyStructure(U64* keyCount) = 0;
  // Every entry in index order (at most `limit`: more is a damaged file, 1238).
  virtual UtStatus readEntries(U64 limit, std::vector<DbfIndexEntry>* entries) = 0;
};

// The index extensions the check knows, by the letters after the period (any case).
enum class DbfIndexFileKind : U8 { None, Ndx, Idx, Cdx, Ntx, Mdx };
DbfIndexFileKind dbfIndexKindOfExtension(std::string_view extension);

// Opens the index file `path` read-only (shared) and gives one check per index in it: the file
// itself for .ndx, .idx and .ntx; every tag of a .cdx or .mdx, or only the tag named `tagName`
// (compared without case) when it is not empty. A tag that is not there adds no check.
UtStatus dbfOpenIndexChecks(const std::string& path, DbfIndexFileKind kind, std::string_view tagName,
                            std::vector<std::unique_ptr<DbfIndexCheck>>* checks);

// Records 1238 naming the index and what was found; returns UTFAILURE.
UtStatus dbfIndexCheckFailed(const DbfIndexCheck& check, std::string_view what);
