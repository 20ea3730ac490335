// The key and FOR expressions of an .ntx header as the index engine compiles them: an old-style
// descending index (no flag 0x01) keeps its key as DESCEND(expression), which is unwrapped; the
// table's alias and FIELD before "->" are removed in any case (CUSTOMER->NAME in an index of
// customer.dbf is NAME), outside quoted text only.
#pragma once
#include <string>

#include "dbase/formats/ntx_format.h"

struct NtxExpressions {
  std::string KeyExpr;
  std::string ForExpr;
  bool Descending = false;
};

NtxExpressions ntxExpressions(const NtxFileHeader& header, const std::string& tablePath);

// DESCEND(inner) (any case, blanks allowed around the parentheses) is reduced to inner and sets
// `descending`; any other text is left as it is.
std::string ntxStripDescend(const std::string& expression, bool* descending);
// Removes `alias`-> and FIELD-> prefixes (names compared without regard to case).
std::string ntxStripAlias(const std::string& expression, const std::string& alias);
