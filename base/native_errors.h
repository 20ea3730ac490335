// The framework's calls that record numbered errors on the current thread's error list.
// Each returns the new entry; callers append names and numbers with `<<`.
// Native numbers take their message and state from the registered error catalogue; a state
// class or an ODBC state number selects a standard SQLSTATE instead.
#pragma once
#include "util/error.h"
#include "util/types.h"

// An error with the number's own state.
UtError& addNativeResourceError(U32 number);
// An error whose state comes from the state class (the number's own state when the class
// is unknown).
UtError& addNativeResourceError(S32 stateClass, U32 number);
// A warning; its state is the number's own when that is a warning state (class 01), else 01000.
UtError& addNativeResourceWarning(U32 number);

// An error with an explicit SQLSTATE (five characters; anything else records HY000) and the
// standard text of that state.
UtError& addOdbcError(const char* sqlstate);
UtError& addOdbcWarning(const char* sqlstate);
// An error for an ODBC state number, carrying native number `native` (0: none). The text is
// the native's message, else the state's. A native with a specific state of its own (not
// HY000) refines the state number's state.
UtError& addOdbcError(U32 odbcNumber, U32 native = 0);
UtError& addOdbcWarning(U32 odbcNumber, U32 native = 0);

// The standard text of an SQLSTATE ("General error" for unknown ones).
const char* baseStandardStateText(const char* sqlstate);
