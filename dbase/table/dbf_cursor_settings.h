// What a connection tells its table cursors: the database directory, file extensions, the
// create type (which picks the type-information rows), locking and NULL behaviour, and the
// character translation (none when no translation library is loaded). The connection fills
// one DbfCursorSettings and hands it to its DbfTableSource.
#pragma once
#include <string>

#include "dbase/types/table_types.h"
#include "util/types.h"

// A loaded translation library: converts buffers in place between the application's and the
// data source's character sets.
class DbfCharacterTranslation {
 public:
  virtual ~DbfCharacterTranslation() = default;
  virtual void toDriver(U8* buffer, size_t length) = 0;
  virtual void toDataSource(U8* buffer, size_t length) = 0;
};

struct DbfCursorSettings {
  std::string Directory;                      // the database directory (used when no qualifier is given)
  std::string DbfExtension = "DBF";           // table file extension, without the period
  bool UpperCaseExtensions = true;            // ExtensionCase: companion files (.DBT/.FPT ...) in upper case
  DbfTableType CreateType = DBF_DBASE_4;      // the connection's table dialect
  DbfLockingScheme LockingScheme = UT_CLASSIC_LOCKING;
  DbfLockingGranularity LockingGranularity = DBF_LOCK_RECORD;
  U32 LockTimeout = DBF_DEFAULT_LOCK_TIMEOUT;  // milliseconds a header, memo or index lock waits at most
  U32 LockEscalation = DBF_DEFAULT_LOCK_ESCALATION;  // record locks of a table before its file lock; 0: never
  bool SupportsNotNull = false;               // empty stored values are values, not NULL
  bool OpenReadOnly = false;                  // every table is opened read-only
  bool ExtraPrecisionForDecimals = false;
  bool AlwaysApplyTranslation = false;        // translate binary character columns too
  bool UseFastJoins = false;                  // keep index read locks across the scans of a join
  bool IntlSortedIndexes = false;
  bool InsideDatabaseContainer = false;       // the connection works inside a .dbc
  DbfCharacterTranslation* Translation = nullptr;  // not owned; null: no translation library
};
