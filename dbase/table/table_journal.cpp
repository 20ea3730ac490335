// The journal file of a table's changes and rolling back journals left behind; see
// table_journal.h for the layout.
#include "dbase/table/table_journal.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <unordered_set>

#include "dbase/table/dbf_format.h"
#include "dbase/table/table_locks.h"
#include "util/endian.h"
#include "util/error.h"
#include "util/find_files.h"

namespace {

constexpr U8 JOURNAL_MAGIC[8] = {'D', 'B', 'F', 'J', 'R', 'N', 'L', '1'};
constexpr const char* JOURNAL_INFIX = "-journal-";
// Journal files of this process get distinct numbers.
std::atomic<U32> NextJournalNumber{1};

U32 fnv1a(U32 hash, std::span<const U8> bytes) {
  for (U8 b : bytes) {
    hash ^= b;
    hash *= 16777619u;
  }
  return hash;
}
constexpr U32 FNV_START = 2166136261u;

constexpr U64 FNV64_START = 14695981039346656037ull;
constexpr U64 FNV64_PRIME = 1099511628211ull;

std::string directoryOf(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return std::string(path.substr(0, slash ? slash : 1));
}

std::string baseNameOf(std::string_view path) {
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// ---- reading a journal back ----

struct Entry {
  DbfJournalKind Kind = DbfJournalKind::RecordBytes;
  U64 A = 0;
  U64 B = 0;
  U32 C = 0;
  std::vector<U8> Data;
};

struct Journal {
  U16 BeginData = 0;
  U16 RecWidth = 0;
  std::vector<Entry> Entries;
};

enum class Parsed { NoJournal, Journal, OtherVersion };

// The header and every whole entry with a good check.
Parsed parseJournal(const std::vector<U8>& bytes, Journal& journal) {
  if (bytes.size() < DBF_JOURNAL_HEADER_BYTES || std::memcmp(bytes.data(), JOURNAL_MAGIC, sizeof JOURNAL_MAGIC) != 0)
    return Parsed::NoJournal;
  if (utLoadLe16(bytes.data() + 8) != DBF_JOURNAL_VERSION) return Parsed::OtherVersion;
  const size_t headerLength = utLoadLe16(bytes.data() + 10);
  if (headerLength < DBF_JOURNAL_HEADER_BYTES) return Parsed::NoJournal;
  journal.BeginData = utLoadLe16(bytes.data() + 12);
  journal.RecWidth = utLoadLe16(bytes.data() + 14);
  size_t at = headerLength;
  while (bytes.size() - std::min(at, bytes.size()) >= DBF_JOURNAL_ENTRY_BYTES) {
    const U8* h = bytes.data() + at;
    const U32 length = utLoadLe32(h + 4);
    if (bytes.size() - at - DBF_JOURNAL_ENTRY_BYTES < length) break;
    std::span<const U8> data(h + DBF_JOURNAL_ENTRY_BYTES, length);
    const U32 check = fnv1a(fnv1a(FNV_START, std::span<const U8>(h, 28)), data);
    if (check != utLoadLe32(h + 28)) break;
    Entry e;
    e.Kind = static_cast<DbfJournalKind>(h[0]);
    e.A = utLoadLe64(h + 8);
    e.B = utLoadLe64(h + 16);
    e.C = utLoadLe32(h + 24);
    e.Data.assign(data.begin(), data.end());
    journal.Entries.push_back(std::move(e));
    at += DBF_JOURNAL_ENTRY_BYTES + length;
  }
  return Parsed::Journal;
}

// A byte range of one file whose changes were left to another program.
struct Place {
  U64 From = 0;
  U64 To = 0;  // one past the last byte
};

bool overlapsAny(const std::vector<Place>& places, U64 from, U64 to) {
  return std::any_of(places.begin(), places.end(), [&](const Place& p) { return from < p.To && p.From < to; });
}

// Puts the table (and its memo file) back as the journal's entries say, newest first, under
// the locks of every record they cover.
class JournalReplay {
 public:
  JournalReplay(BosFile* table, const Journal& journal, const DbfJournalRecoveryLocks& how)
      : Table(table), J(journal), How(how) {
    DbfLockLayout layout;
    layout.Scheme = how.Scheme;
    layout.BeginData = journal.BeginData;
    layout.RecWidth = journal.RecWidth;
    layout.HasProductionIndex = how.HasProductionIndex;
    Locks.setDataFile(table);
    Locks.setLayout(layout);
    Locks.setWaitBound(how.WaitBound);
    Locks.setEscalationThreshold(how.EscalationThreshold);
  }

  // Each AppendRun with the AppendCount entries that follow it (up to the next run).
  void pairRuns() {
    const std::vector<Entry>& entries = J.Entries;
    LastCount.assign(entries.size(), SIZE_MAX);
    size_t run = SIZE_MAX;
    for (size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].Kind == DbfJournalKind::AppendRun) run = i;
      if (entries[i].Kind == DbfJournalKind::AppendCount && run != SIZE_MAX) LastCount[run] = i;
    }
  }

  // The header lock (waiting within the bound), then every record the journal covers (not
  // waiting). Held until this object ends.
  UtStatus lock() {
    if (!How.Locking) return UTSUCCESS;
    U32 count = 0;
    if (Locks.lockDbfHeader() || readCount(count)) return UTFAILURE;
    for (size_t i = 0; i < J.Entries.size(); ++i) {
      const Entry& e = J.Entries[i];
      if (e.Kind == DbfJournalKind::RecordBytes && J.RecWidth != 0 && e.A >= J.BeginData) {
        if (lockRecord((e.A - J.BeginData) / J.RecWidth + 1)) return UTFAILURE;
      } else if (e.Kind == DbfJournalKind::AppendRun && LastCount[i] != SIZE_MAX) {
        // The run's records the count holds (the header lock keeps it as it is).
        const U64 last = std::min<U64>(std::max(e.A, lastOfRun(J.Entries[LastCount[i]])), count);
        for (U64 n = e.A; n != 0 && n <= last; ++n)
          if (lockRecord(n)) return UTFAILURE;
      }
    }
    return UTSUCCESS;
  }

  UtStatus run() {
    const std::vector<Entry>& entries = J.Entries;
    for (size_t i = entries.size(); i-- > 0;) {
      const Entry& e = entries[i];
      UtStatus st = UTSUCCESS;
      switch (e.Kind) {
        case DbfJournalKind::RecordBytes:
          st = restoreBytes(Table, TableLeft, e, true);
          break;
        case DbfJournalKind::MemoBytes:
          st = writeMemo(i, e);
          break;
        case DbfJournalKind::AppendRun:
          if (LastCount[i] != SIZE_MAX) st = undoRun(e, entries[LastCount[i]]);
          break;
        default:
          break;
      }
      if (st != UTSUCCESS) return UTFAILURE;
    }
    if (Memo && bosFileSync(Memo.get())) return UTFAILURE;
    return bosFileSync(Table);
  }

  // Changes left as another program wrote them.
  U32 getLeft() const { return Left; }

 private:
  U64 recordOffset(U64 n) const { return J.BeginData + (n - 1) * J.RecWidth; }

  UtStatus lockRecord(U64 n) {
    if (n > 0xFFFFFFFFull || !Locked.insert(static_cast<U32>(n)).second) return UTSUCCESS;
    U32 handle = 0;
    if (Locks.lockRecord(DBF_LOCK_RECORD, static_cast<U32>(n), &handle) == UTSUCCESS) return UTSUCCESS;
    if (UtError* e = utCurrentErrors().getLastError()) *e << " (record " << n << ")";
    return UTFAILURE;
  }

  // Writes the entry's before-image back when the bytes there are still the writer's (the
  // after-image); leaves them, and every older entry of the same bytes, when another program
  // changed them since.
  UtStatus restoreBytes(BosFile* file, std::vector<Place>& left, const Entry& e, bool isTable) {
    const U64 to = e.A + std::max<U64>(e.Data.size(), e.C);
    if (overlapsAny(left, e.A, to)) return UTSUCCESS;
    if (isTable && J.RecWidth != 0 && e.A >= J.BeginData) {
      // A record past the count is no longer in the table: the writer cut its appended records
      // off again (what lies there now is the end-of-file byte, or nothing).
      U32 count = 0;
      if (readCount(count)) return UTFAILURE;
      if (e.A >= J.BeginData + static_cast<U64>(count) * J.RecWidth) return UTSUCCESS;
    }
    std::vector<U8> now(static_cast<size_t>(to - e.A));
    U32 got = 0;
    if (!now.empty() && bosFileRead(file, e.A, now.data(), static_cast<U32>(now.size()), &got)) return UTFAILURE;
    const std::span<const U8> have(now.data(), got);
    // Bytes no longer in the file: the writer cut its own appended records (or memo growth)
    // off again; nothing to put back.
    if (got < e.Data.size() && got < e.C) return UTSUCCESS;
    const bool isAfter = have.size() >= e.C && dbfJournalBytesCheck(have.first(e.C)) == e.B;
    if (!isAfter) {
      if (have.size() >= e.Data.size() && std::equal(e.Data.begin(), e.Data.end(), have.begin())) return UTSUCCESS;
      left.push_back({e.A, to});
      ++Left;
      return UTSUCCESS;
    }
    if (!e.Data.empty() && bosFileWrite(file, e.A, e.Data.data(), static_cast<U32>(e.Data.size()))) return UTFAILURE;
    if (isTable && e.C > e.Data.size()) {
      // A last record that lacked its final byte before the write: the file ends as it did.
      U64 size = 0;
      if (bosFileSize(file, &size)) return UTFAILURE;
      if (size == e.A + e.C && bosFileSetSize(file, e.A + e.Data.size())) return UTFAILURE;
    }
    return UTSUCCESS;
  }

  UtStatus readCount(U32& count) {
    U8 raw[4];
    if (bosFileRead(Table, DBF_HEADER_NUM_RECORDS_OFFSET, raw, sizeof raw, nullptr)) return UTFAILURE;
    count = utLoadLe32(raw);
    return UTSUCCESS;
  }

  UtStatus writeCount(U32 count) {
    U8 raw[4];
    utStoreLe32(raw, count);
    return bosFileWrite(Table, DBF_HEADER_NUM_RECORDS_OFFSET, raw, sizeof raw);
  }

  UtStatus markDeleted(U64 first, U64 last, U32 count) {
    const U8 flag = DB_DELETED;
    for (U64 n = first; n <= last && n <= count; ++n)
      if (bosFileWrite(Table, recordOffset(n), &flag, 1)) return UTFAILURE;
    return UTSUCCESS;
  }

  // The run's records are the last ones: the file ends again as it did before them.
  UtStatus cut(const Entry& run) {
    if (writeCount(static_cast<U32>(run.A - 1))) return UTFAILURE;
    if (!run.Data.empty() &&
        bosFileWrite(Table, recordOffset(run.A), run.Data.data(), static_cast<U32>(run.Data.size())))
      return UTFAILURE;
    return bosFileSetSize(Table, run.B);
  }

  bool recordMatches(U64 n, U32 check) {
    std::vector<U8> bytes(J.RecWidth);
    U32 got = 0;
    const size_t mark = utCurrentErrors().getCount();
    if (bosFileRead(Table, recordOffset(n), bytes.data(), J.RecWidth, &got)) {
      utCurrentErrors().truncate(mark);
      return false;
    }
    return got == J.RecWidth && dbfJournalRecordCheck(bytes) == check;
  }

  // The count a cut entry (U = F2 - 1) says the table held until the writer wrote F2 - 1;
  // none in an entry written after the count.
  static bool countBeforeCut(const Entry& last, U64& count) {
    if (last.B + 1 != last.A || last.Data.size() != 4) return false;
    count = utLoadLe32(last.Data.data());
    return true;
  }

  // The last record of the run the writer may have left counted after its last entry.
  static U64 lastOfRun(const Entry& last) {
    U64 before = 0;
    return countBeforeCut(last, before) ? std::max(last.B, before) : last.B;
  }

  // Appended records F..U of a dead writer, of which F2..U were on their way when it died.
  // Whatever count the table holds now (read under the header lock: no other program's
  // append is half done) tells how far the writer got and whether another program appended
  // after it: the writer's own tail is cut off, records of its that others appended after
  // stay in place, marked deleted. Records F2..U are the writer's only when record U holds its
  // bytes; otherwise another program appended its own there and they are left alone.
  UtStatus undoRun(const Entry& run, const Entry& last) {
    const U64 first = run.A, from = last.A, to = last.B;
    if (first == 0 || to + 1 < from) return UTSUCCESS;
    // to == from - 1: the writer was taking back its records from `from` on (which may start
    // in an older run: then all of this one goes).
    const bool cutting = to + 1 == from;
    if (!cutting && from < first) return UTSUCCESS;
    U32 count = 0;
    if (readCount(count)) return UTFAILURE;
    if (count + 1 == first) return cut(run);                          // nothing of it counted
    if (count < first) return UTSUCCESS;                              // already taken back
    if (cutting) return undoCut(run, last, count);
    if (count == to && recordMatches(to, last.C)) return cut(run);    // all of it, the last records
    if (count + 1 == from) return cut(run);                           // counted up to before F2
    if (count > to && isWritersRecord(to, last.C)) return markDeleted(first, to, count);  // others after it
    return markDeleted(first, from - 1, count);                       // others appended over F2..
  }

  // Whether record `n` (the last of an AppendCount, its check `check`) holds the writer's
  // bytes: as it appended them, or changed after it appended them (a RecordBytes entry of the
  // writer over them that another program changed again: the writer's record was there).
  // Otherwise the writer died before its records and count reached the table, and another
  // program appended its own records over them.
  bool isWritersRecord(U64 n, U32 check) {
    if (recordMatches(n, check)) return true;
    const U64 at = recordOffset(n);
    return overlapsAny(TableLeft, at, at + J.RecWidth);
  }

  // The writer was cutting its records from `last.A` on off again. The count it left is the
  // entry's U once it wrote that, or the count W the entry holds when it died before; any
  // other count, or W with a record W that is not the writer's, has another program's
  // appends after the writer's records.
  UtStatus undoCut(const Entry& run, const Entry& last, U32 count) {
    const U64 first = run.A, to = last.B;
    if (count == to) return cut(run);
    U64 before = 0;
    if (countBeforeCut(last, before) && before > to && count >= before && recordMatches(before, last.C)) {
      if (count == before) return cut(run);                            // killed before its count
      return markDeleted(first, before, count);                        // others appended after W
    }
    return markDeleted(first, to, count);                              // others appended after U
  }

  UtStatus writeMemo(size_t index, const Entry& e) {
    if (!Memo) {
      // The memo file named by the newest MemoFile entry before this one.
      for (size_t i = index; i-- > 0;) {
        if (J.Entries[i].Kind != DbfJournalKind::MemoFile) continue;
        const std::string path(J.Entries[i].Data.begin(), J.Entries[i].Data.end());
        if (bosFileOpen(path, BOS_OPEN_READ_WRITE, &Memo)) return UTFAILURE;
        break;
      }
      if (!Memo) return UTSUCCESS;  // no memo file named: nothing to put back
    }
    return restoreBytes(Memo.get(), MemoLeft, e, false);
  }

  BosFile* Table;
  const Journal& J;
  const DbfJournalRecoveryLocks& How;
  DbfTableLocks Locks;  // declared after Table: released before anything closes
  std::unordered_set<U32> Locked;
  std::vector<size_t> LastCount;
  BosFilePtr Memo;
  std::vector<Place> TableLeft;
  std::vector<Place> MemoLeft;
  U32 Left = 0;
};

UtStatus recoverJournal(const std::string& path, std::string_view tablePath, BosFile* table,
                        const DbfJournalRecoveryLocks& how, U32& left, bool& rolledBack) {
  BosFilePtr file;
  const size_t mark = utCurrentErrors().getCount();
  if (bosFileOpen(path, BOS_OPEN_READ_WRITE | BOS_OPEN_EXCLUSIVE, &file)) {
    // Held by its writer (or gone since the directory was read): not ours to touch.
    utCurrentErrors().truncate(mark);
    return UTSUCCESS;
  }
  U64 size = 0;
  if (bosFileSize(file.get(), &size)) return UTFAILURE;
  std::vector<U8> bytes(static_cast<size_t>(size));
  if (size && bosFileRead(file.get(), 0, bytes.data(), static_cast<U32>(size), nullptr)) return UTFAILURE;
  Journal journal;
  const Parsed parsed = parseJournal(bytes, journal);
  if (parsed == Parsed::OtherVersion) {
    utAddError(DBF_ERR_JOURNAL_VERSION) << ": " << path << " (layout version " << utLoadLe16(bytes.data() + 8)
                                        << "; this driver writes " << DBF_JOURNAL_VERSION << ")";
    return UTFAILURE;
  }
  if (parsed == Parsed::Journal && !journal.Entries.empty()) {
    BosFilePtr writable;
    if (!table || !table->isWritable()) {
      // A connection that only reads still puts the table back, through its own open.
      if (bosFileOpen(tablePath, BOS_OPEN_READ_WRITE, &writable)) {
        if (UtError* e = utCurrentErrors().getLastError())
          *e << " (a journal left by a writer that died, " << path << ", cannot be rolled back)";
        return UTFAILURE;
      }
      table = writable.get();
    }
    JournalReplay replay(table, journal, how);
    replay.pairRuns();
    if (replay.lock()) {
      if (UtError* e = utCurrentErrors().getLastError())
        *e << " (a journal left by a writer that died, " << path
           << ", is rolled back only when no other program holds the records it covers; it is kept for a later open)";
      return UTFAILURE;
    }
    if (replay.run()) {
      if (UtError* e = utCurrentErrors().getLastError()) *e << " (rolling back the journal " << path << ")";
      return UTFAILURE;
    }
    left += replay.getLeft();
    rolledBack = true;
    // Deleted while the flock and the table's locks are held, so no other opener replays it
    // again and no other program changes the table before it is gone.
    if (bosFileDelete(path)) return UTFAILURE;
    return bosFileClose(&file);
  }
  // Deleted while the flock is held, so no other opener replays it again.
  if (bosFileDelete(path)) return UTFAILURE;
  return bosFileClose(&file);
}

}  // namespace

U32 dbfJournalRecordCheck(std::span<const U8> bytes) { return fnv1a(FNV_START, bytes); }

U64 dbfJournalBytesCheck(std::span<const U8> bytes) {
  U64 hash = FNV64_START;
  for (U8 b : bytes) {
    hash ^= b;
    hash *= FNV64_PRIME;
  }
  return hash;
}

void DbfTableJournal::configure(std::string_view tablePath, DbfDurability durability, U16 beginData, U16 recWidth) {
  TablePath = tablePath;
  Durability = durability;
  BeginData = beginData;
  RecWidth = recWidth;
}

void DbfTableJournal::stage(DbfJournalKind kind, U64 a, U64 b, U32 c, std::span<const U8> data) {
  if (!isOn()) return;
  const size_t at = Staged.size();
  Staged.resize(at + DBF_JOURNAL_ENTRY_BYTES + data.size(), 0);
  U8* h = Staged.data() + at;
  h[0] = static_cast<U8>(kind);
  utStoreLe32(h + 4, static_cast<U32>(data.size()));
  utStoreLe64(h + 8, a);
  utStoreLe64(h + 16, b);
  utStoreLe32(h + 24, c);
  if (!data.empty()) std::memcpy(h + DBF_JOURNAL_ENTRY_BYTES, data.data(), data.size());
  utStoreLe32(h + 28, fnv1a(fnv1a(FNV_START, std::span<const U8>(h, 28)), data));
}

void DbfTableJournal::stageRecordBytes(U64 offset, std::span<const U8> before, std::span<const U8> after) {
  stage(DbfJournalKind::RecordBytes, offset, dbfJournalBytesCheck(after), static_cast<U32>(after.size()), before);
}

void DbfTableJournal::stageMemoBytes(std::string_view memoPath, U64 offset, std::span<const U8> before,
                                     std::span<const U8> after) {
  if (!isOn()) return;
  if (!MemoNamed) {
    stage(DbfJournalKind::MemoFile, 0, 0, 0,
          std::span<const U8>(reinterpret_cast<const U8*>(memoPath.data()), memoPath.size()));
    MemoNamed = true;
  }
  // A write that reaches past the file's end: only the bytes written over the file's old ones
  // are the writer's to check (the rest may be cut off again by the writer's own rollback).
  const std::span<const U8> over = after.first(std::min(after.size(), before.size()));
  stage(DbfJournalKind::MemoBytes, offset, dbfJournalBytesCheck(over), static_cast<U32>(over.size()), before);
}

void DbfTableJournal::stageAppendRun(U32 first, U64 oldFileSize, std::span<const U8> oldTail) {
  stage(DbfJournalKind::AppendRun, first, oldFileSize, 0, oldTail);
}

void DbfTableJournal::stageAppendCount(U32 from, U32 to, U32 check) {
  stage(DbfJournalKind::AppendCount, from, to, check, {});
}

void DbfTableJournal::stageAppendCut(U32 first, U32 countNow, U32 check) {
  U8 count[4];
  utStoreLe32(count, countNow);
  stage(DbfJournalKind::AppendCount, first, first - 1, check, count);
}

UtStatus DbfTableJournal::create() {
  const std::string prefix = TablePath + JOURNAL_INFIX + std::to_string(::getpid()) + "-";
  std::string path;
  do {
    path = prefix + std::to_string(NextJournalNumber.fetch_add(1));
  } while (bosexist(path));  // a journal of a dead process with the same id waits for recovery
  if (bosFileOpen(path, BOS_OPEN_CREATE_READ_WRITE | BOS_OPEN_EXCLUSIVE, &File)) return UTFAILURE;
  Path = std::move(path);
  End = 0;
  // Under FULL the journal's name must survive a power loss as well as its bytes.
  if (Durability == DbfDurability::Full && bosSyncDirectory(directoryOf(TablePath))) {
    close();
    return UTFAILURE;
  }
  return UTSUCCESS;
}

UtStatus DbfTableJournal::flush() {
  if (Staged.empty()) return UTSUCCESS;
  if (!File && create()) {
    Staged.clear();
    MemoNamed = false;
    return UTFAILURE;
  }
  std::vector<U8> header;
  if (End == 0) {
    header.assign(DBF_JOURNAL_HEADER_BYTES, 0);
    std::memcpy(header.data(), JOURNAL_MAGIC, sizeof JOURNAL_MAGIC);
    utStoreLe16(header.data() + 8, DBF_JOURNAL_VERSION);
    utStoreLe16(header.data() + 10, DBF_JOURNAL_HEADER_BYTES);
    utStoreLe16(header.data() + 12, BeginData);
    utStoreLe16(header.data() + 14, RecWidth);
    utStoreLe32(header.data() + 16, static_cast<U32>(::getpid()));
    Staged.insert(Staged.begin(), header.begin(), header.end());
  }
  const UtStatus written = bosFileWrite(File.get(), End, Staged.data(), static_cast<U32>(Staged.size()));
  if (written == UTSUCCESS) End += Staged.size();
  if (written != UTSUCCESS && End == 0) MemoNamed = false;
  Staged.clear();
  if (written != UTSUCCESS) return UTFAILURE;
  if (Durability == DbfDurability::Full) return bosFileSync(File.get());
  return UTSUCCESS;
}

UtStatus DbfTableJournal::reset() {
  Staged.clear();
  MemoNamed = false;
  if (!File || End == 0) return UTSUCCESS;
  if (bosFileSetSize(File.get(), 0)) return UTFAILURE;
  End = 0;
  if (Durability == DbfDurability::Full) return bosFileSync(File.get());
  return UTSUCCESS;
}

void DbfTableJournal::close() {
  Staged.clear();
  if (!File) return;
  const size_t mark = utCurrentErrors().getCount();
  (void)bosFileDelete(Path);
  (void)bosFileClose(&File);
  utCurrentErrors().truncate(mark);
  Path.clear();
  End = 0;
  MemoNamed = false;
}

void DbfTableJournal::abandon() {
  const size_t mark = utCurrentErrors().getCount();
  (void)flush();
  (void)bosFileClose(&File);
  utCurrentErrors().truncate(mark);
  Path.clear();
  End = 0;
  MemoNamed = false;
}

UtStatus dbfRecoverTableJournals(std::string_view tablePath, BosFile* table, const DbfJournalRecoveryLocks& locks,
                                 bool* rolledBack) {
  bool any = false;
  if (rolledBack) *rolledBack = false;
  const std::string directory = directoryOf(tablePath);
  const std::string prefix = baseNameOf(tablePath) + JOURNAL_INFIX;
  std::vector<std::string> names;
  U32 left = 0;
  const size_t mark = utCurrentErrors().getCount();
  if (bosFindFiles(directory, prefix + "*", &names)) {
    utCurrentErrors().truncate(mark);  // an unreadable directory holds no journal we could use
    return UTSUCCESS;
  }
  for (const std::string& name : names) {
    // The pattern's extension part matches ignoring case; the journal's name is exact.
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    const UtStatus st = recoverJournal(directory + "/" + name, tablePath, table, locks, left, any);
    if (rolledBack) *rolledBack = any;
    if (st) return UTFAILURE;
  }
  if (left != 0)
    utAddWarning(DBF_WARN_JOURNAL_CHANGES_LEFT) << ": " << tablePath << " (" << left
                                                << (left == 1 ? " change" : " changes")
                                                << " of a writer that died were changed by another program since and "
                                                   "were left as that program wrote them)";
  return UTSUCCESS;
}
