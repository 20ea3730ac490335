// Bringing an index back to its table; see index_repair.h.
#include "dbase/index/index_repair.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "util/error.h"

namespace {

// Target size in bytes of one table read, 65536; a single wider record is still read whole.
constexpr U32 READ_CHUNK = 1u << 16;

using Entries = std::set<std::pair<std::string, U32>>;

// The entries the records call for.
UtStatus expectedEntries(const DbfIndexDesc& index, BosFile* table, const DbfTableLayout& layout, U32 records,
                         Entries* out) {
  DbfXbaseRecord record(layout);
  // Kept apart from out because a unique index holds one record per key, while the set would
  // accept the same key with several numbers.
  std::map<std::string, U32> lowest;  // unique index: the holder of each key
  // A width of at least 1 keeps the divisions below from dividing by zero.
  const U32 width = std::max<U32>(layout.RecWidth, 1);
  // With records of 100 bytes this gives 655 per read; a record wider than the chunk gives 1.
  const U32 perChunk = std::max<U32>(1, READ_CHUNK / width);
  std::vector<U8> buffer;
  std::string key;
  for (U32 first = 1; first <= records && first != 0; first += perChunk) {
    const U32 count = std::min<U32>(perChunk, records - first + 1);
    buffer.resize(static_cast<size_t>(count) * width);
    U32 got = 0;
    const U64 at = layout.BeginData + static_cast<U64>(first - 1) * width;
    if (bosFileRead(table, at, buffer.data(), static_cast<U32>(buffer.size()), &got)) return UTFAILURE;
    // Only complete records count; a partial one at the end of a short read is left out.
    const U32 whole = got / width;
    for (U32 i = 0; i < whole; ++i) {
      const U32 number = first + i;
      record.setRecord(std::span<const U8>(&buffer[static_cast<size_t>(i) * width], width), number);
      bool qualifies = false;
      if (index.keyOfRecord(record, &key, &qualifies)) return UTFAILURE;
      // Records the index's own condition excludes call for no entry.
      if (!qualifies) continue;
      // emplace does not replace an existing key, so the first and therefore lowest record number
      // stays.
      if (index.isUnique()) lowest.emplace(key, number);  // records come in ascending order
      else out->emplace(key, number);
    }
    // A short read means the file ends before the given record count, so later chunks are not
    // tried.
    if (whole < count) break;
  }
  for (const auto& [k, r] : lowest) out->emplace(k, r);
  return UTSUCCESS;
}

// Walks the index from its first position to the end and copies each key, so the set does not
// depend on the position as it moves.
UtStatus heldEntries(DbfIndexDesc& index, Entries* out) {
  std::unique_ptr<DbfIndexPosition> at;
  if (index.first(&at)) return UTFAILURE;
  while (!at->atEnd()) {
    out->emplace(std::string(at->key()), at->recordNumber());
    if (at->next()) return UTFAILURE;
  }
  return UTSUCCESS;
}

}  // namespace

UtStatus dbfRepairIndexFromTable(DbfIndexDesc& index, BosFile* table, const DbfTableLayout& layout, U32 records,
                                 U64* changes) {
  *changes = 0;
  // The lock is taken before either set is built and held until the last change, so that both
  // describe the same index.
  if (index.writeLock()) return UTFAILURE;
  Entries expected, held;
  // From here on errors are carried in st instead of returned at once, because releaseWriteLock
  // must run on every path.
  UtStatus st = expectedEntries(index, table, layout, records, &expected);
  if (st == UTSUCCESS) st = heldEntries(index, &held);
  // Removals first: in a unique index the key is then free for its holder.
  for (auto it = held.begin(); st == UTSUCCESS && it != held.end(); ++it) {
    // If a unique index holds SMITH for record 7 but record 3 has that key too, expected has only
    // (SMITH, 3). Here (SMITH, 7) goes, and the next loop adds (SMITH, 3).
    if (expected.count(*it)) continue;
    bool removed = false;
    st = index.removeKey(it->first, it->second, &removed);
    ++*changes;
  }
  for (auto it = expected.begin(); st == UTSUCCESS && it != expected.end(); ++it) {
    if (held.count(*it)) continue;
    bool inserted = false;
    st = index.insertKey(it->first, it->second, &inserted);
    ++*changes;
  }
  index.releaseWriteLock();
  return st;
}
