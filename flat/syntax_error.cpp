/*
 * Adds the error first, then sets the state if the catalogue offers nothing more specific.
 */
#include "flat/syntax_error.h"

#include <string_view>

UtError& addFlatSyntaxError(U32 number) {
  UtError& e = utCurrentErrors().addError(number);
  const UtErrorCatalog* c = utGetErrorCatalog();
  const char* own = c ? c->stateFor(number) : nullptr;
  if (!own || std::string_view(own) == "HY000") e.setState("42000");
  return e;
}
