#include "flat/flat_connection.h"

#include "base/diagnostics.h"
#include "flat/flat_statement.h"

FlatConnection::FlatConnection(BaseEnv& env) : BaseConnection(env) {}

FlatConnection::~FlatConnection() = default;

UtStatus FlatConnection::allocStatement(BaseStatement*& statement) {
  statement = new FlatStatement(*this);
  return UTSUCCESS;
}

UtStatus FlatConnection::allocCursor(FlatCursor*& cursor) {
  cursor = nullptr;
  baseAddState("HYC00", "Optional feature not implemented: table cursors are not supported yet");
  return UTFAILURE;
}

void FlatConnection::getExt(std::string& extension) { extension = "DBF"; }

UtStatus FlatConnection::getTable(std::string& name, bool& found, const std::string&, const std::string&, bool) {
  name.clear();
  found = false;
  return UTSUCCESS;
}

bool FlatConnection::isFileOpen(const std::string&) { return false; }

UtStatus FlatConnection::createAliases(UtValueParser&) { return UTSUCCESS; }

UtStatus FlatConnection::prepareToCommit(FlatSharedDesc*, FlatCursor*& cursor) {
  cursor = nullptr;
  baseAddState("HYC00", "Optional feature not implemented: transactions are not supported yet");
  return UTFAILURE;
}
