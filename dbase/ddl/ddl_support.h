// What the data-definition statements share: the refusal on database-container connections,
// the existence test of a table file, the stored width of a column, companion file names, and
// taking a table away from the connection (its virtual tables closed, its files released) and
// from every other program (an exclusive hold on the table and its memo file) before a
// statement replaces or removes its files.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "dbase/types/table_types.h"
#include "util/file.h"
#include "util/status.h"

class DbfConnection;

// UTFAILURE (HYC00, naming the statement) on a FOXPRO30 DATABASE connection, whose tables
// belong to the container.
UtStatus dbfRefuseContainerDdl(DbfConnection& connection, std::string_view statement);
// True when the table file exists under `path` or, by the table-name rule, in another case.
bool dbfTableFileExists(DbfConnection& connection, const std::string& path);
// Bytes a column of `letter` and declared `width` takes in a record of create type `type`.
U32 dbfStoredWidth(DbfTableType type, char letter, U16 width);
// The companion of a table file: its extension replaced by `extension`, or "." and the
// extension appended when the path does not end in the data-file extension. When no such file
// exists but one whose extension has the other case does, that one.
std::string dbfCompanionPath(const std::string& tablePath, std::string_view dataExtension, std::string_view extension);

// The database container a Visual FoxPro table belongs to (its header's back-link), empty for a
// free table or another version. UTFAILURE when the file cannot be read.
UtStatus dbfReadContainerLink(const std::string& path, std::string& container);

// The 512-byte first block of a new, empty memo file of create type `type` (a dBASE IV memo
// names its table's base name).
std::vector<U8> dbfNewMemoHeader(DbfTableType type, const std::string& memoPath);

// Closes every virtual table of the connection's SQL session that reads `path` and releases
// the table's shared descriptor. UTFAILURE with 4035 naming the path when a statement of the
// connection still uses the table (a running query, uncommitted changes).
UtStatus dbfReleaseTable(DbfConnection& connection, const std::string& path);

// After a statement that rewrote the table in place (PACK, ALTER TABLE), successful or not:
// the connection's virtual tables over it are made again, so that prepared statements keep
// working. Nothing may hold the table exclusively any more.
void dbfRestoreTable(DbfConnection& connection);

// The table file and its existing companions held with the whole-file exclusive share lock,
// so that other programs cannot open them meanwhile.
struct DbfExclusiveHold {
  std::vector<BosFilePtr> Files;
  void release() { Files.clear(); }
};
// Opens each existing file of `paths` exclusively (read-write) into `hold`; a file another
// program has open fails with 1510 naming it, and nothing is held then.
UtStatus dbfHoldExclusively(const std::vector<std::string>& paths, DbfExclusiveHold& hold);
