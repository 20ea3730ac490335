// The engine's error helper.
#include "flat/engine_errors.h"

namespace {
// Returns string literals, so the pointer stays valid and nobody has to free it.
const char* stateOf(U32 number) {
  switch (number) {
    case FLAT_ERR_SQL: return "HY000";
    case FLAT_ERR_NOT_SUPPORTED: return "HYC00";
    case FLAT_ERR_CONVERSION: return "22018";
    case FLAT_ERR_RANGE: return "22003";
    case FLAT_ERR_TRUNCATED: return "22001";
    case FLAT_ERR_DATETIME: return "22007";
    case FLAT_ERR_SYNTAX: return "42000";
    case FLAT_ERR_NO_MEMORY: return "HY001";
    case FLAT_ERR_TXN_STARTED: return "25000";
    case FLAT_ERR_TXN_NOT_SUPPORTED: return "HYC00";
    case FLAT_ERR_NO_SUCH_COLUMN: return "42S22";
    case FLAT_ERR_CURSOR_CLOSED: return "24000";
    // FLAT_ERR_READ_ONLY and FLAT_ERR_LOCK_CONFLICT have no case of their own and get their HY000
    // here, as does an unlisted number.
    default: return "HY000";
  }
}
}  // namespace

UtError& flatAddError(U32 number, std::string_view text) {
  return utCurrentErrors().addErrorWithState(stateOf(number), number, text);
}

