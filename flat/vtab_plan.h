// The access-path choice of the "flat" virtual-table module (its xBestIndex): which of a
// query's constraints the scan evaluates itself, which ones a record-number read, a key array
// or one of the table's indexes serves, and at what cost, written into sqlite3_index_info.
//
// Access paths (idxNum):
//   0  file-order scan; constant comparisons are evaluated inside the scan and omitted
//   1  rowid = n: one direct read of record n (getRandomRecord)
//   2  equality on a column through a sorted key array built on first use in a statement
//      (joins on columns without an index stay n log n); SQLite re-checks those rows
//   3  a range scan of one of the table's indexes (FlatCursor::listIndexes): idxStr begins
//      "I<position in the list>:<column of its first key component>;" ("...o;" when the rows
//      must come in index order: the ORDER BY is left to the index); the bounds are passed and
//      SQLite re-checks them
// idxStr lists the terms in argv order as "<op><column>," with op E (keyed equality),
// e/l/L/g/G (=, <, <=, >, >= in the scan), K (LIKE 'prefix%' in the scan), and for the index
// bounds q (=), a/A (<, <=), b/B (>, >=), k (LIKE 'prefix%') and n (IS NULL, no argument).
#pragma once
#include <sqlite3.h>

#include <string>
#include <vector>

#include "flat/file_index.h"
#include "util/types.h"

enum class FlatColumnClass : U8 { Text, Number, Integer, Logical, Date, Timestamp, Memo, Blob };

constexpr int FLAT_PLAN_SCAN = 0;
constexpr int FLAT_PLAN_ROWID = 1;
constexpr int FLAT_PLAN_KEY_ARRAY = 2;
constexpr int FLAT_PLAN_INDEX = 3;

// What the planner knows of a table.
struct FlatPlanTable {
  F64 Rows = 1;
  std::vector<FlatColumnClass> Columns;
  std::vector<FlatFileIndex*> Indexes;  // may be empty
};

// Fills `info` for `table` (xBestIndex); returns an SQLite result code.
int flatBestIndex(const FlatPlanTable& table, sqlite3_index_info* info);

// The LIKE prefix of a pattern "prefix%" (no other wildcard, ASCII only), or false.
bool flatLikePrefix(const char* pattern, std::string& prefix);

bool flatIsTextClass(FlatColumnClass c);
bool flatIsNumberClass(FlatColumnClass c);
