// What a connection tells its table cursors: the database directory, file extensions, the
// create type (which picks the type-information rows), locking and NULL behaviour, and the
// character translation (none when no translation library is loaded). The connection fills
// one DbfCursorSettings and hands it to its DbfTableSource.
#pragma once
#include <string>

#include "dbase/frame/table_types.h"
#include "util/types.h"

// A loaded translation library: converts buffers in place between the application's and the
// data source's character sets.
class DbfCharacterTranslation {
 public:
  virtual ~DbfCharacterTranslation() = default;
  virtual void toDriver(U8* buffer, size_t length) = 0;
  virtual void toDataSource(U8* buffer, size_t length) = 0;
};

// The Durability connection attribute: what a change survives before it is committed.
enum class DbfDurability : U8 {
  Off = 0,     // no journal file (changes are taken back from memory only)
  Normal = 1,  // journal file, no sync: survives a killed process
  Full = 2,    // journal synced before each change, table synced at each commit
};

struct DbfCursorSettings {
  std::string Directory;                      // the database directory (used when no qualifier is given)
  std::string DbfExtension = "DBF";           // table file extension, without the period
  bool UpperCaseExtensions = true;            // ExtensionCase: companion files (.DBT/.FPT ...) in upper case
  DbfTableType CreateType = DBF_DBASE_4;      // the connection's table dialect
  DbfLockingScheme LockingScheme = UT_CLASSIC_LOCKING;
  DbfLockingGranularity LockingGranularity = DBF_LOCK_RECORD;
  bool SupportsNotNull = false;               // empty stored values are values, not NULL
  bool OpenReadOnly = false;                  // every table is opened read-only
  bool ExtraPrecisionForDecimals = false;
  bool AlwaysApplyTranslation = false;        // translate binary character columns too
  bool UseFastJoins = false;                  // keep index read locks across the scans of a join
  bool IntlSortedIndexes = false;
  bool InsideDatabaseContainer = false;       // the connection works inside a .dbc
  DbfDurability Durability = DbfDurability::Normal;
  DbfCharacterTranslation* Translation = nullptr;  // not owned; null: no translation library
};
