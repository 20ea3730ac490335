// Which index files belong to a table, found when the table is first opened: its production
// index (the .mdx or structural .cdx of the table's base name) and the files its section of the
// association file UTDBF.INI lists as maintained; and the files a statement names with the
// table. Only finds the files: whether they can be kept current is the caller's question.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "dbase/index/index_type.h"
#include "dbase/table/dbf_format.h"
#include "util/status.h"

enum class DbfIndexSource : U8 { Production, Associated, Named };

struct DbfFoundIndex {
  std::string Path;  // the file as it is on disk (its own case)
  DbfIndexType Type = DBF_DB3_NDX;
  DbfIndexSource Source = DbfIndexSource::Production;
};

struct DbfTableIndexes {
  std::vector<DbfFoundIndex> Indexes;         // existing files, each once, production first
  bool ProductionMissing = false;             // the header announces one, but no file is there
  std::vector<std::string> MissingAssociated; // paths listed in UTDBF.INI that do not exist
};

// The production index and the maintained indexes of the table at `tablePath`. The production
// index is the .mdx of the table's base name, else its .cdx (any case of the extension), taken
// when the header announces one (`production`) or the file is there: a structural .cdx is
// opened with its table by the FoxPro-family programs also when the header flag is clear. A
// database container (.dbc) has its .dcx.
// Temporary copies of a table (a '$' as the second letter of the extension) have none. Fails
// only when UTDBF.INI cannot be read.
UtStatus dbfFindTableIndexes(std::string_view tablePath, ProductionIndexType production, DbfTableIndexes& out);

// The path of an index file named relative to the table's directory (an absolute name stands as
// it is; ".NDX" is added to a name without extension), as found on disk ignoring the case of
// its file name; `exists` tells whether it was found.
UtStatus dbfResolveIndexName(std::string_view tablePath, std::string_view name, std::string& path, bool& exists);
