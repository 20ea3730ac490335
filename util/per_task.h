// Per-process ("per-task") data slots, reference-counted: every mdsPerTaskInit is paired with
// an mdsPerTaskTerm, and the slots are cleared only when the last user ends, so one of two
// environments in a process can go without destroying what the other still uses.
#pragma once
#include "util/status.h"
#include "util/types.h"

constexpr U32 MDS_ERROR_KEEPER = 1;           // per-thread; kept by util/error.h, listed for completeness
constexpr U32 MDS_ODBC_WORKAROUND = 6;        // a connection that may be handed out again
constexpr U32 MDS_ODBC_WORKAROUND_HINST = 7;  // the module instance that stored it
constexpr U32 MDS_ODBC_WORKAROUND_ENV = 8;    // the environment that connection belongs to
constexpr U32 MDS_SLOT_COUNT = 16;

UtStatus mdsPerTaskInit();
void mdsPerTaskTerm();
// The value of a slot, null when unset, out of range or no user is active.
void* mdsGetPerTaskData(U32 slot);
// Sets a slot; fails (UT_ERR_BAD_ARGUMENT) for a slot out of range or when no user is active.
UtStatus mdsSetPerTaskData(U32 slot, void* value);
// How many users hold the per-task data (for tests and diagnostics).
U32 mdsPerTaskUsers();
