// What a connection tells its table cursors: the database directory, file extensions, the
// create type (which picks the type-information rows), locking and NULL behaviour, and the
// character translation (none when ApplicationCharset is empty). The connection fills one
// DbfCursorSettings and hands it to its DbfTableSource.
#pragma once
#include <string>

#include "dbase/types/table_types.h"
#include "dbase/table/code_page.h"
#include "util/types.h"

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
  U32 LockTimeout = DBF_DEFAULT_LOCK_TIMEOUT;  // milliseconds a header, memo or index lock waits at most
  U32 LockEscalation = DBF_DEFAULT_LOCK_ESCALATION;  // record locks of a table before its file lock; 0: never
  bool SupportsNotNull = false;               // empty stored values are values, not NULL
  bool OpenReadOnly = false;                  // every table is opened read-only
  bool ExtraPrecisionForDecimals = false;
  bool AlwaysApplyTranslation = false;        // translate binary character columns too
  bool UseFastJoins = false;                  // keep index read locks across the scans of a join
  bool IntlSortedIndexes = false;
  // Which key components the SQL planner may use (connection switches of the same names).
  bool UseKeyForLike = true;           // LIKE 'prefix%' on a character key
  bool FastInsensitiveLike = false;    // LIKE 'prefix%' on an UPPER or LOWER key
  bool UseNumericKeyForOB = false;     // ORDER BY on a numeric key
  bool UseDateKeyForOB = false;        // ORDER BY on a date key
  bool IndexCompatibility = false;     // a packed-decimal zero key has position 0
  bool PartitionIndexKeys = true;      // a character key splits at its '+' into components
  bool InsideDatabaseContainer = false;       // the connection works inside a .dbc
  // Character translation. Text of character and memo columns crosses between each table's
  // code page (ForcedCodePage when set; else header byte 29, the .cpg file, CHARSET=IBMPC of
  // the association file (code page 437), DefaultCodePage) and ApplicationCharset. An empty
  // ApplicationCharset loads no translation: the stored bytes pass unchanged.
  std::string ApplicationCharset;
  DbfCodePage DefaultCodePage;
  DbfCodePage ForcedCodePage;
  bool ReplaceUndefinedCharacters = false;  // an undefined stored byte reads as U+FFFD, not an error
  bool isTranslationDllLoaded() const { return !ApplicationCharset.empty(); }
  bool AllowPathsOutside = false;             // table paths may lead outside Directory
  // Tables whose indexes writes would leave stale stay writable (a warning names each index).
  bool IgnoreIndexes = false;
  DbfDurability Durability = DbfDurability::Normal;
};
