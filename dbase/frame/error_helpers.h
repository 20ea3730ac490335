// The driver's error helpers on the current thread's error list: entries whose text is a
// resource string, and resource strings appended to existing entries.
#pragma once
#include <cstddef>
#include <string_view>

#include "util/error.h"
#include "util/types.h"

// The current thread's error list.
UtErrorKeeper& getErrorList();

// An error (or warning) whose text is resource string `number`, with the number's own state.
UtError& addError(U32 number);
UtError& addWarning(U32 number);
// An error with the number's own state and the given text instead of its message.
UtError& addError(U32 number, std::string_view text);

// Appends resource string `number` to the last entry, or to the entry at `position`
// (counted from 0), after ": " when the entry already has text. No entry there: nothing.
void appendTextToLastError(U32 number);
void appendTextToErrorAtPos(U32 number, size_t position);
