// The warnings of the rule that keeps a table's indexes from going stale (applied by
// DbfTableIndexSet, table_index_set.h): a table with an index that record writing cannot keep
// current is read only, with warning 1219 naming each such index; an announced production
// index that is missing is warning 1239.
#pragma once
#include "util/types.h"

constexpr U32 DBF_WARN_INDEX_NOT_KEPT = 1219;        // the index cannot be kept current; file appended
constexpr U32 DBF_WARN_PRODUCTION_MISSING = 1239;    // the production index cannot be opened; table appended
