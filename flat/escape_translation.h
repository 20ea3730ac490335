// Translation of ODBC escape clauses into the SQL that SQLite runs: {d '...'}, {t '...'},
// {ts '...'}, {fn name(args)} (scalar functions mapped to SQLite's), {oj ...}, {escape '...'}.
// String literals, quoted identifiers and comments are copied untouched; escapes may nest.
#pragma once
#include <string>
#include <string_view>

#include "util/status.h"

// Translates `text` into `out`. An unknown or unterminated escape records FLAT_ERR_SYNTAX.
UtStatus flatTranslateEscapes(std::string_view text, std::string& out);
