// Before-images and marks of a table's uncommitted changes; see change_journal.h.
#include "flat/change_journal.h"

#include "flat/cursor.h"
#include "util/error.h"

bool FlatChangeJournal::needsImage(U32 recordNumber) const {
  const size_t since = Marks.empty() ? 0 : Marks.back().second;
  const auto it = LatestEntry.find(recordNumber);
  // An entry since the innermost mark already holds the record as it was at that mark (or
  // the record was appended since, and taking the append back removes it).
  return it == LatestEntry.end() || it->second < since;
}

void FlatChangeJournal::noteUpdate(U32 recordNumber, std::vector<U8> image, U8 info) {
  LatestEntry[recordNumber] = Entries.size();
  Entry e;
  e.RecordNumber = recordNumber;
  e.Info = info;
  e.Image = std::move(image);
  Entries.push_back(std::move(e));
}

void FlatChangeJournal::noteAppend(U32 recordNumber, U8 info) {
  LatestEntry[recordNumber] = Entries.size();
  Entry e;
  e.What = Kind::Append;
  e.RecordNumber = recordNumber;
  e.Info = info;
  Entries.push_back(std::move(e));
}

namespace {

U64 fileKey(FlatChangeJournal::Kind what, U8 file, U64 offset) {
  return (offset & 0x00FFFFFFFFFFFFFFull) ^ (static_cast<U64>(file & 0x3F) << 56) ^
         (static_cast<U64>(what == FlatChangeJournal::Kind::FileSize) << 62);
}

}  // namespace

bool FlatChangeJournal::needsFileImage(Kind what, U8 file, U64 offset) const {
  const size_t since = Marks.empty() ? 0 : Marks.back().second;
  const auto it = LatestFileEntry.find(fileKey(what, file, what == Kind::FileSize ? 0 : offset));
  return it == LatestFileEntry.end() || it->second < since;
}

void FlatChangeJournal::noteFileBytes(U8 file, U64 offset, std::vector<U8> bytes) {
  LatestFileEntry[fileKey(Kind::FileBytes, file, offset)] = Entries.size();
  Entry e;
  e.What = Kind::FileBytes;
  e.File = file;
  e.Offset = offset;
  e.Image = std::move(bytes);
  Entries.push_back(std::move(e));
}

void FlatChangeJournal::noteFileSize(U8 file, U64 size) {
  LatestFileEntry[fileKey(Kind::FileSize, file, 0)] = Entries.size();
  Entry e;
  e.What = Kind::FileSize;
  e.File = file;
  e.Offset = size;
  Entries.push_back(std::move(e));
}

void FlatChangeJournal::beginStatement() {
  if (Marks.empty()) Marks.emplace_back(FLAT_MARK_STATEMENT, Entries.size());
}

void FlatChangeJournal::savepoint(int level) {
  beginStatement();
  if (Marks.back().first < level) Marks.emplace_back(level, Entries.size());
}

void FlatChangeJournal::release(int level) {
  // Releasing a savepoint keeps its changes in the enclosing one; the statement mark stays.
  while (Marks.size() > 1 && Marks.back().first >= level && Marks.back().first != FLAT_MARK_STATEMENT) Marks.pop_back();
}

bool FlatChangeJournal::positionOf(int level, size_t& position) const {
  for (const auto& [markLevel, markPosition] : Marks) {
    if (markLevel >= level) {
      position = markPosition;
      return true;
    }
  }
  return false;
}

void FlatChangeJournal::keepMarksTo(int level) {
  for (size_t i = 0; i < Marks.size(); ++i) {
    if (Marks[i].first >= level) {
      Marks.resize(i + 1);
      Marks[i].first = level;
      return;
    }
  }
}

void FlatChangeJournal::commitAll() {
  Entries.clear();
  Marks.clear();
  LatestEntry.clear();
  LatestFileEntry.clear();
}

void FlatChangeJournal::discardFrom(size_t position) {
  for (size_t i = position; i < Entries.size(); ++i) {
    const Entry& e = Entries[i];
    if (e.What == Kind::FileBytes || e.What == Kind::FileSize) {
      const auto f = LatestFileEntry.find(fileKey(e.What, e.File, e.What == Kind::FileSize ? 0 : e.Offset));
      if (f != LatestFileEntry.end() && f->second >= position) LatestFileEntry.erase(f);
      continue;
    }
    const auto it = LatestEntry.find(e.RecordNumber);
    // An older entry of the same record is no longer the newest one known; forgetting the
    // record only costs a second image later.
    if (it != LatestEntry.end() && it->second >= position) LatestEntry.erase(it);
  }
  Entries.resize(position);
  for (auto& mark : Marks)
    if (mark.second > position) mark.second = position;
}

UtStatus FlatChangeJournal::undoTo(size_t position, FlatCursor& cursor) {
  size_t i = Entries.size();
  while (i > position) {
    const Entry& e = Entries[i - 1];
    UtStatus st = UTSUCCESS;
    size_t next = i - 1;
    if (e.What == Kind::Append) {
      // The run of appends with consecutive numbers that ends here.
      U32 first = e.RecordNumber;
      size_t j = i - 1;
      while (j > position && Entries[j - 1].What == Kind::Append && first > 1 &&
             Entries[j - 1].RecordNumber == first - 1) {
        --j;
        --first;
      }
      cursor.setTransactionInfo(Entries[j].Info);
      st = cursor.removeAppendedRecords(first, e.RecordNumber);
      next = j;
    } else if (e.What == Kind::FileBytes) {
      st = cursor.restoreFileBytes(e.File, e.Offset, e.Image.data(), e.Image.size());
    } else if (e.What == Kind::FileSize) {
      st = cursor.restoreFileSize(e.File, e.Offset);
    } else {
      cursor.setTransactionInfo(e.Info);
      st = cursor.restoreRecord(e.RecordNumber, e.Image.data(), e.Image.size());
    }
    if (st != UTSUCCESS) {
      // What is not taken back stays, for a repeated undo.
      discardFrom(i);
      return UTFAILURE;
    }
    i = next;
  }
  discardFrom(position);
  return UTSUCCESS;
}
