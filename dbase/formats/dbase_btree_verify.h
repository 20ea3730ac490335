// Structural check of a whole dBASE B-tree, for VERIFY INDEX: key counts within MaxKeys, keys
// in order within each node and from leaf to leaf (equal keys by ascending record number),
// non-zero children, inner nodes with at least one key, every leaf at one depth, no more nodes
// than the file holds and no path deeper than DBF_BTREE_MAX_DEPTH. Any fault is 1238 with the
// file name and what was found.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "dbase/formats/dbase_btree.h"

struct DbfBtreeVerifyResult {
  U64 TotalKeys = 0;
  U32 Depth = 0;  // levels from the root to the leaves
  U32 Nodes = 0;
  U32 Leaves = 0;
};

struct DbfBtreeVerifyOptions {
  // Also require each inner key to equal the greatest key below it (trees this driver writes).
  bool ExactSeparators = false;
  // When set, the entries (key, record number) in index order must be exactly these.
  const std::vector<std::pair<std::string, U32>>* Expected = nullptr;
};

UtStatus dbfVerifyBtree(DbfBtreeStore& store, const DbfBtreeVerifyOptions& options, DbfBtreeVerifyResult* result);
