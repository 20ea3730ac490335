// The rule that keeps a table's indexes from going stale: a table with an index that record
// writing does not keep current is read only, with warning 1219 naming each such index, and
// every write refused with the reason. Reads are not affected. With `ignoreIndexes` (the
// connection's IgnoreIndexes switch) the warnings say that writes leave the index stale, and the
// table stays writable.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "dbase/index/index_discovery.h"
#include "util/status.h"

constexpr U32 DBF_WARN_INDEX_NOT_KEPT = 1219;        // the index cannot be kept current; file appended
constexpr U32 DBF_WARN_PRODUCTION_MISSING = 1239;    // the production index cannot be opened; table appended

// At a table's first open: finds its production and associated indexes and records the
// warnings (1219 for each index not kept current, 1239 when the announced production index is
// missing, a warning for each associated file that is missing). `readOnlyReason` is the text a
// refused write appends to "table is read only: T", or empty when the table may be written.
UtStatus dbfCheckTableIndexes(std::string_view tablePath, ProductionIndexType production, bool ignoreIndexes,
                              std::string& readOnlyReason);

// For the index files a statement names with the table: the same warnings and reason for the
// named files that exist and are not kept current (missing ones are the caller's).
UtStatus dbfCheckNamedIndexes(std::string_view tablePath, const std::vector<std::string>& names, bool ignoreIndexes,
                              std::string& readOnlyReason);
