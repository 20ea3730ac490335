// upper() and lower() for the engine's SQLite database that change the case of every letter
// Unicode gives a simple case mapping (SQLite's own change ASCII letters only). Text that is
// not valid UTF-8 (stored bytes of a table read without translation) keeps its other bytes.
#pragma once
#include <sqlite3.h>

#include <string>
#include <string_view>

// Registers both functions on `db`; an SQLite result code.
int flatRegisterUnicodeCase(sqlite3* db);
// The case mapping the functions apply (for tests).
std::string flatChangeCase(std::string_view text, bool upper);
