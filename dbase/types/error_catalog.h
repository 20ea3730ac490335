// The driver's error catalogue: one table, keyed by native number, giving every number the
// driver, the engine, the framework and the utility layer record its SQLSTATE and English
// message, and the table of standard state numbers (state classes and ODBC state numbers).
// The catalogue registers itself with the utility error list when the library loads;
// dbfRegisterErrorCatalog() does the same explicitly (tests, static links).
#pragma once
#include <span>

#include "util/error.h"
#include "util/types.h"

struct DbfErrorEntry {
  U32 Number;           // native number
  const char* State;    // the number's own SQLSTATE (five characters)
  const char* Message;  // message text; appended pieces follow it
};

// A standard state number: the bracketed state classes of the error catalogue and the ODBC
// state numbers passed to addOdbcError share one numbering of the standard SQLSTATEs.
struct DbfStateNumber {
  U32 Number;
  const char* State;
  const char* Message;
};

class DbfErrorCatalog : public UtErrorCatalog {
 public:
  const char* messageFor(U32 number) const override;
  const char* stateFor(U32 number) const override;
  const char* stateForClass(S32 stateClass) const override;
  const char* stateForOdbcNumber(U32 odbcNumber) const override;
  const char* messageForOdbcNumber(U32 odbcNumber) const override;
};

// The row of a native number; null when the number is not in the catalogue.
const DbfErrorEntry* dbfFindError(U32 number);
// The row of a standard state number; null when unknown.
const DbfStateNumber* dbfFindStateNumber(U32 number);

// Every row, in ascending number order (for the test that walks the table).
std::span<const DbfErrorEntry> dbfErrorTable();
std::span<const DbfStateNumber> dbfStateNumberTable();

// Makes the driver's catalogue the one every new error entry uses. Idempotent.
void dbfRegisterErrorCatalog();
