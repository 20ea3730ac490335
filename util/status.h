// The 0/1 result convention of every driver operation, as a type the compiler checks.
// A function returning UTFAILURE has recorded exactly one error on the current error list.
#pragma once

enum [[nodiscard]] UtStatus : int { UTSUCCESS = 0, UTFAILURE = 1 };

inline bool utFailed(UtStatus s) { return s != UTSUCCESS; }
