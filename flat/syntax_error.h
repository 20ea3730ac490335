// Syntax errors in statement text, recorded on the current thread's error list.
#pragma once
#include "util/error.h"
#include "util/types.h"

// An error with the number's message and SQLSTATE 42000, unless the catalogue gives the
// number a specific state of its own (anything but the general HY000).
UtError& addFlatSyntaxError(U32 number);
