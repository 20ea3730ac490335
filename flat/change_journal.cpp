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
  Entries.push_back({Kind::Update, recordNumber, info, std::move(image)});
}

void FlatChangeJournal::noteAppend(U32 recordNumber, U8 info) {
  LatestEntry[recordNumber] = Entries.size();
  Entries.push_back({Kind::Append, recordNumber, info, {}});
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
}

void FlatChangeJournal::discardFrom(size_t position) {
  for (size_t i = position; i < Entries.size(); ++i) {
    const auto it = LatestEntry.find(Entries[i].RecordNumber);
    // An older entry of the same record is no longer the newest one known; forgetting the
    // record only costs a second image later.
    if (it != LatestEntry.end() && it->second >= position) LatestEntry.erase(it);
  }
  Entries.resize(position);
  for (auto& mark : Marks)
    if (mark.second > position) mark.second = position;
}

UtStatus FlatChangeJournal::undoTo(size_t position, FlatCursor& cursor) {
  if (position >= Entries.size()) return UTSUCCESS;
  UtErrorKeeper& errors = utCurrentErrors();
  bool failed = false;
  size_t i = Entries.size();
  while (i > position) {
    const Entry& e = Entries[i - 1];
    const size_t before = errors.getCount();
    UtStatus st = UTSUCCESS;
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
      i = j;
    } else {
      cursor.setTransactionInfo(e.Info);
      st = cursor.restoreRecord(e.RecordNumber, e.Image.data(), e.Image.size());
      --i;
    }
    if (st != UTSUCCESS) {
      if (failed) errors.truncate(before);  // the first failure is the one reported
      failed = true;
    }
  }
  discardFrom(position);
  return failed ? UTFAILURE : UTSUCCESS;
}
