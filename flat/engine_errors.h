// Error numbers recorded by the engine itself, with the SQLSTATE each carries, and the one
// helper that records them (the number's state is explicit, so the entry is right whether or
// not the driver's catalogue knows the number).
#pragma once
#include "flat/syntax_error.h"
#include <string_view>

#include "util/error.h"

constexpr U32 FLAT_ERR_SQL = 5101;            // SQLite refused or failed a statement (42000/HY000)
constexpr U32 FLAT_ERR_NOT_SUPPORTED = 5102;  // the cursor does not support the operation (HYC00)
constexpr U32 FLAT_ERR_CONVERSION = 5103;     // a value cannot be converted to the type asked for (22018)
constexpr U32 FLAT_ERR_RANGE = 5104;          // a value is out of range for the type asked for (22003)
constexpr U32 FLAT_ERR_TRUNCATED = 5105;      // text longer than the column (22001)
constexpr U32 FLAT_ERR_DATETIME = 5106;       // a date or time value is not valid (22007)
constexpr U32 FLAT_ERR_SYNTAX = 5107;         // a syntax error in statement text (42000)
constexpr U32 FLAT_ERR_READ_ONLY = 5108;      // a write to a read-only table (HY000)
constexpr U32 FLAT_ERR_NO_MEMORY = 5109;      // SQLite ran out of memory (HY001)
constexpr U32 FLAT_ERR_TXN_STARTED = 5110;    // a data-definition statement inside a started transaction (25000)
constexpr U32 FLAT_ERR_TXN_NOT_SUPPORTED = 5111;  // a change a manual-commit transaction could not take back (HYC00)
constexpr U32 FLAT_ERR_NO_SUCH_COLUMN = 5112;  // a name in the statement is no column of its tables (42S22)
// A record kept changing between the statement's scan and its lock (HY000): the number the
// cursors give a record lock another user holds.
constexpr U32 FLAT_ERR_LOCK_CONFLICT = 3961;
constexpr U32 FLAT_ERR_CURSOR_CLOSED = 5113;  // the cursor's table was dropped or rewritten meanwhile (24000)

// Records `number` with its state on the current list and returns the entry for more text.
UtError& flatAddError(U32 number, std::string_view text);
