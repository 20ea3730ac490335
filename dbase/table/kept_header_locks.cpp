// The process's kept table header locks; see kept_header_locks.h.
#include "dbase/table/kept_header_locks.h"

#include <mutex>
#include <set>

namespace {

// Built on first use, with thread-safe initialization by the language, so even a call made during
// static initialization finds a ready mutex.
std::mutex& registryMutex() {
  static std::mutex mutex;
  return mutex;
}

std::set<BosFileIdentityKey>& registry() {
  static std::set<BosFileIdentityKey> kept;
  return kept;
}

}  // namespace

void dbfNoteKeptHeaderLock(const BosFileIdentityKey& file) {
  std::lock_guard<std::mutex> guard(registryMutex());
  // The set keeps no count: noting a file twice leaves one entry, which a single forget removes.
  registry().insert(file);
}

void dbfForgetKeptHeaderLock(const BosFileIdentityKey& file) {
  std::lock_guard<std::mutex> guard(registryMutex());
  registry().erase(file);
}

bool dbfIsHeaderLockKept(const BosFileIdentityKey& file) {
  std::lock_guard<std::mutex> guard(registryMutex());
  return registry().count(file) != 0;
}
