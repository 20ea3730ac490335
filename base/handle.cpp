/*
 * Keeps a locked, process-wide map from each live handle's address to its type, and does the
 * bookkeeping at the start and end of a call.
 */
#include "base/handle.h"

#include <unordered_map>

namespace {

std::mutex& registryMutex() {
  static std::mutex m;
  return m;
}

std::unordered_map<const void*, SQLSMALLINT>& registry() {
  static std::unordered_map<const void*, SQLSMALLINT> r;
  return r;
}

}  // namespace

BaseHandle::BaseHandle(SQLSMALLINT handleType) : HandleType(handleType) {
  std::lock_guard<std::mutex> g(registryMutex());
  // The key is the BaseHandle address, so lookups must pass a pointer converted from BaseHandle*,
  // not from a derived class.
  registry()[this] = handleType;
}

BaseHandle::~BaseHandle() {
  std::lock_guard<std::mutex> g(registryMutex());
  registry().erase(this);
}

bool baseIsLiveHandle(const void* handle, SQLSMALLINT handleType) {
  if (!handle) return false;
  std::lock_guard<std::mutex> g(registryMutex());
  auto it = registry().find(handle);
  return it != registry().end() && it->second == handleType;
}

void BaseHandle::standardEntrance(U16 functionId, bool clearDiagnostics) {
  CurrentFunction = functionId;
  if (clearDiagnostics) Diag.clear();
}

SQLRETURN BaseHandle::standardExit(SQLRETURN rc) {
  Diag.rankRecords();
  if (rc == SQL_SUCCESS && Diag.Errors.getCount() > 0) rc = SQL_SUCCESS_WITH_INFO;
  // Makes sure a failed call leaves a record for the application to read.
  if (rc == SQL_ERROR && !Diag.Errors.hasErrors()) {
    Diag.Errors.addErrorWithState("HY000", 0, "General error");
  }
  Diag.ReturnCode = rc;
  CurrentFunction = 0;
  return rc;
}
