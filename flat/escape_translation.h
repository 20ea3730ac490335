// Translation of ODBC escape clauses into the SQL that SQLite runs: {d '...'}, {t '...'},
// {ts '...'}, {fn name(args)} (scalar functions mapped to SQLite's), {oj ...}, {escape '...'}.
// String literals, quoted identifiers and comments are copied untouched; escapes may nest, up
// to FLAT_MAX_STATEMENT_NESTING levels. The translation is one pass without recursion, and
// its result may grow to FLAT_MAX_ESCAPE_GROWTH times the text (plus a slack for templates):
// past either bound it fails with a syntax error (42000), so hostile text costs time and
// memory linear in its length.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "flat/sql_lexer.h"
#include "util/status.h"

constexpr size_t FLAT_MAX_ESCAPE_GROWTH = 16;
constexpr size_t FLAT_ESCAPE_GROWTH_SLACK = 64 * 1024;

// Translates `text` into `out`. An unknown or unterminated escape records FLAT_ERR_SYNTAX.
UtStatus flatTranslateEscapes(std::string_view text, std::string& out);
