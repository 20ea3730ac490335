// Bringing an index back to its table after the table's records were put back behind it (a
// dead writer's journal rolled back at open): the entries the index should hold are computed
// from every record (the lowest-numbered record of each key in a unique index), the index is
// walked, and what it holds beyond them is removed and what it lacks is added, under its write
// lock. The result is what a rebuild would hold, without a rebuild's exclusive use.
#pragma once
#include "dbase/index/open_index.h"
#include "util/file.h"

// `table` is the open .dbf, `records` its record count. `changes` receives the entries removed
// and added. Fails with the first error of a read, a key or a change.
UtStatus dbfRepairIndexFromTable(DbfIndexDesc& index, BosFile* table, const DbfTableLayout& layout, U32 records,
                                 U64* changes);
