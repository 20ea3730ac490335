// Shared table descriptors and the connection's list of them.
#include "flat/shared_desc.h"

#include <algorithm>

#include "util/error.h"

// Holds the longer operations of table descriptors: naming, the index list, the record locks kept
// for a transaction, and the connection's owning list. Removing an index only drops the pointer,
// whereas removing a descriptor from the list destroys it unless it is unlinked.
void FlatSharedDesc::deleteIndex(FlatFileIndex* index) {
  Indexes.erase(std::remove(Indexes.begin(), Indexes.end(), index), Indexes.end());
}

void FlatSharedDesc::setIdentifiers(std::string_view fileName) {
  FileName = fileName;
  std::string_view base = fileName;
  const size_t slash = base.find_last_of('/');
  // The directory goes first so that a dot in it is not taken for the extension:
  // /data/v1.2/emp.dbf gives emp. A leading dot is kept as part of the name.
  if (slash != std::string_view::npos) base.remove_prefix(slash + 1);
  const size_t dot = base.find_last_of('.');
  if (dot != std::string_view::npos && dot > 0) base = base.substr(0, dot);
  TableName = base;
}

void FlatChangesFile::keepRecordLocks(std::vector<std::vector<U8>>& locks) {
  for (auto& lock : locks) KeptLocks.push_back(std::move(lock));
  locks.clear();
}

UtStatus FlatChangesFile::releaseKeptLocks() {
  UtErrorKeeper& errors = utCurrentErrors();
  bool failed = false;
  // Newest first: nested locks of one record unwind in the order they were taken.
  for (auto it = KeptLocks.rbegin(); it != KeptLocks.rend(); ++it) {
    const size_t before = errors.getCount();
    if (releaseRecordLock(it->data()) != UTSUCCESS) {
      // Cuts the errors added by this later failure, leaving those of the first.
      if (failed) errors.truncate(before);
      failed = true;
    }
  }
  KeptLocks.clear();
  return failed ? UTFAILURE : UTSUCCESS;
}

bool FlatSharedDescList::removeSharedDesc(FlatSharedDesc* desc) {
  std::lock_guard<std::recursive_mutex> guard(Semaphore);
  for (auto it = Descs.begin(); it != Descs.end(); ++it) {
    if (it->get() == desc) {
      Descs.erase(it);
      return true;
    }
  }
  return false;
}

std::unique_ptr<FlatSharedDesc> FlatSharedDescList::unlinkSharedDesc(FlatSharedDesc* desc) {
  std::lock_guard<std::recursive_mutex> guard(Semaphore);
  for (auto it = Descs.begin(); it != Descs.end(); ++it) {
    if (it->get() == desc) {
      // Ownership must move out before the erase, which would otherwise delete the descriptor.
      std::unique_ptr<FlatSharedDesc> out = std::move(*it);
      Descs.erase(it);
      return out;
    }
  }
  return nullptr;
}

FlatSharedDesc* FlatSharedDescList::findSharedDesc(std::string_view fileName) const {
  for (const auto& d : Descs) {
    // No lock is taken here, so the caller must hold the list semaphore. The returned pointer
    // stays owned by the list.
    if (d->isInitialized() && d->getFileName() == fileName) return d.get();
  }
  return nullptr;
}

void FlatSharedDescList::removeUnusedSharedDescs() {
  std::lock_guard<std::recursive_mutex> guard(Semaphore);
  std::erase_if(Descs, [](const std::unique_ptr<FlatSharedDesc>& d) {
    if (d->getUsageCount() != 0) return false;
    // The cast gives null for a descriptor without transactions, which then needs only a zero
    // usage count to be deleted.
    const auto* changes = dynamic_cast<const FlatChangesFile*>(d.get());
    return !(changes && changes->isNotCommitted());
  });
}
