// A table format for transaction tests that behaves like a record file: fixed-width records of
// bytes (a flag byte, ' ' or '*', then each column), a count that appends raise, a unique index
// on one column kept as a key -> record map, NOT NULL columns, record locks that are counted,
// and injected failures. It supports taking changes back (getRecordImage, restoreRecord,
// removeAppendedRecords) and logs every write so that tests can see what reached the "file".
#pragma once
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "flat/cursor.h"
#include "flat/engine_errors.h"
#include "util/endian.h"
#include "util/error.h"

constexpr U32 FAKE_ERR_DUPLICATE = 4042;
constexpr U32 FAKE_ERR_NOT_NULL = 4050;
constexpr U32 FAKE_ERR_INJECTED = 30060;

struct RecordColumn {
  std::string Name;
  char Type;  // 'C' text or 'N' integer
  U32 Width;
  bool NotNull = false;
  bool Unique = false;
};

class RecordDesc : public FlatChangesFile {
 public:
  // Gives back one lock at a time and drops the entry at zero, so an empty LocksHeld means each
  // lock was released. Releasing once too often is reported as an error.
  UtStatus releaseRecordLock(const U8* handle) override {
    const U32 n = utLoadLe32(handle);
    auto it = LocksHeld.find(n);
    if (it == LocksHeld.end() || it->second == 0) {
      flatAddError(FLAT_ERR_SQL, "releasing a lock that is not held: ") << n;
      return UTFAILURE;
    }
    if (--it->second == 0) LocksHeld.erase(it);
    return UTSUCCESS;
  }
  UtStatus flushChanges() override {
    // The counter is raised before the comparison, so the default of 0 injects no failure and 1
    // fails the first call. The other Fail...On counters work the same way.
    if (++Flushes == FailFlushOn) {
      utAddError(FAKE_ERR_INJECTED) << "flush failed";
      return UTFAILURE;
    }
    return UTSUCCESS;
  }
  int FailFlushOn = 0;  // the nth flushChanges (from 1) fails
  std::map<U32, int> LocksHeld;  // record -> lock count
  int Flushes = 0;
};

// Stands for the file itself, shared by all cursors on it. Record n is Records[n - 1], and
// Records, Index and the descriptor's count have to change together.
struct RecordTable {
  std::unique_ptr<RecordDesc> Desc;
  std::vector<RecordColumn> Columns;
  std::vector<std::string> Records;    // RecWidth bytes each
  std::map<std::string, U32> Index;    // the unique column's key -> record (deleted records keep theirs)
  std::vector<std::string> Log;        // writes, as "update 3", "append 6", "restore 3", "remove 6-7" ...
  bool CanRollback = true;
  int FailAfterWriteOnUpdate = 0;      // the nth updateRecord (from 1) fails after its write
  int FailDeleteOn = 0;                // the nth deleteRecord fails after marking
  int FailRestoreOn = 0;               // the nth restoreRecord fails before writing
  int Restores = 0;
  int Updates = 0;
  int Deletes = 0;
  std::vector<bool> MemoFlagSeen;      // isChangeRevocable at each updateField of a 'C' column
  std::vector<U8> InfoGiven;           // setTransactionInfo calls on commit cursors
  // Another program: runs before each record lock is taken (record number), and may change
  // the record the way a writer would between a scan's read and the lock.
  std::function<void(RecordTable&, U32)> BeforeLock;

  // Starts at 1 for the flag byte. Columns of width 5 and 4 make a record of 10 bytes, and
  // offsetOf(1) is 6.
  U32 width() const {
    U32 w = 1;
    for (const auto& c : Columns) w += c.Width;
    return w;
  }
  U32 offsetOf(size_t column) const {
    U32 o = 1;
    for (size_t i = 0; i < column; ++i) o += Columns[i].Width;
    return o;
  }
  // Just the first unique column counts; -1 means that the table keeps no index.
  int uniqueColumn() const {
    for (size_t i = 0; i < Columns.size(); ++i)
      if (Columns[i].Unique) return static_cast<int>(i);
    return -1;
  }
  // The key is the padded column text as stored, so "ab" in a width of 5 has three trailing
  // blanks.
  std::string keyOf(const std::string& record) const {
    const int u = uniqueColumn();
    return u < 0 ? std::string() : record.substr(offsetOf(static_cast<size_t>(u)), Columns[static_cast<size_t>(u)].Width);
  }
  // The index as the records say it should be.
  std::map<std::string, U32> expectedIndex() const {
    std::map<std::string, U32> out;
    if (uniqueColumn() < 0) return out;
    for (size_t i = 0; i < Records.size(); ++i) out[keyOf(Records[i])] = static_cast<U32>(i + 1);
    return out;
  }
  // Needed after each change to the size of Records, since the descriptor doesn't see the vector.
  void syncCount() { Desc->setRecordCount(static_cast<U32>(Records.size())); }
};

class RecordSource;

// Works on one table at a time through attach. An edit is built in Work and reaches Records in
// insertRecord or updateRecord; the restoring methods write to Records directly and need no
// prepare call.
class RecordCursor : public FlatFileCursor {
 public:
  explicit RecordCursor(RecordSource& source) : Source(source) {}
  ~RecordCursor() override {
    // Returns the usage that attach added. The test covers a cursor that was never attached.
    if (File) File->releaseUsage();
  }

  // Adds one usage per call while the destructor gives back one, so a cursor should be attached
  // once.
  void attach(RecordTable& t) {
    Table = &t;
    File = t.Desc.get();
    File->addUsage();
  }
  UtStatus openTable(std::string_view, std::string_view, std::string_view tableName, FlatGlobalInfo&,
                     std::string_view) override;

  UtStatus getNewFirstRecord(bool& atEnd, FlatIndexRange*) override {
    Position = 0;
    return getNextRecord(atEnd);
  }
  UtStatus getNextRecord(bool& atEnd) override {
    while (Position < Table->Records.size()) {
      ++Position;
      if (Table->Records[Position - 1][0] != '*') {
        setCurrent(static_cast<U32>(Position));
        atEnd = false;
        return UTSUCCESS;
      }
    }
    setCurrent(0);
    atEnd = true;
    return UTSUCCESS;
  }
  UtStatus getRandomRecord(const U8* handle, U8& status) override {
    const U32 n = utLoadLe32(handle);
    if (n == 0 || n > Table->Records.size()) {
      status = FLAT_RECORD_MISSING;
      return UTSUCCESS;
    }
    status = Table->Records[n - 1][0] == '*' ? FLAT_RECORD_DELETED : FLAT_RECORD_OK;
    if (status == FLAT_RECORD_OK) setCurrent(n);
    return UTSUCCESS;
  }
  UtStatus getFieldData(U16 column, FlatDataValue& value) override {
    const RecordColumn& c = Table->Columns[column];
    // Reads the stored record even during an edit, so new values show up after updateRecord.
    // Current must not be 0, which it is after prepareForInsert or at the end of a scan.
    const std::string& rec = Table->Records[Current - 1];
    Text = rec.substr(Table->offsetOf(column), c.Width);
    if (Text.find_first_not_of(' ') == std::string::npos && c.Type != 'C') {
      value.nullifyValue();
      return UTSUCCESS;
    }
    value.setString(Text);
    return UTSUCCESS;
  }
  UtStatus lockRecord(U8* lockHandle) override {
    // The hook runs before the lock is counted, so a change it makes is already in the record when
    // the caller holds the lock.
    if (Table->BeforeLock) Table->BeforeLock(*Table, Current);
    utStoreLe32(lockHandle, Current);
    ++static_cast<RecordDesc*>(File)->LocksHeld[Current];
    return UTSUCCESS;
  }
  UtStatus prepareForInsert() override {
    // The leading blank is the flag of a live record, and the remaining blanks leave each column
    // empty.
    Work.assign(Table->width(), ' ');
    Given.assign(Table->Columns.size(), false);
    setCurrent(0);
    return UTSUCCESS;
  }
  UtStatus prepareForUpdate() override {
    Work = Table->Records[Current - 1];
    Given.assign(Table->Columns.size(), true);
    return UTSUCCESS;
  }
  UtStatus updateField(U16 column, FlatDataValue& value) override {
    const RecordColumn& c = Table->Columns[column];
    std::string text;
    if (!value.isValueNull()) {
      if (c.Type == 'N') {
        S64 v = 0;
        if (value.convertData(INTERNAL_TYPE_S64, &v)) return UTFAILURE;
        text = std::to_string(v);
        text = std::string(c.Width > text.size() ? c.Width - text.size() : 0, ' ') + text;
      } else {
        char buf[256];
        size_t n = 0;
        if (value.convertData(INTERNAL_TYPE_STRING, buf, sizeof buf, 0, 0, &n)) return UTFAILURE;
        text.assign(buf, n);
        // Noted for values that aren't null, at the moment of the write, so a test can see whether
        // the descriptor already called the change revocable.
        Table->MemoFlagSeen.push_back(static_cast<FlatChangesFile*>(File)->isChangeRevocable());
      }
    }
    // Exactly Width bytes must go in, or replace would shift the columns behind this one. A null
    // value becomes blanks.
    text.resize(c.Width, ' ');
    Work.replace(Table->offsetOf(column), c.Width, text);
    Given[column] = !value.isValueNull();
    return UTSUCCESS;
  }
  UtStatus insertRecord() override {
    // Checked before anything is touched, so a refused insert leaves records, index, count and log
    // as they were. The 0 means that no record is exempt from the duplicate check.
    if (checkRecord(0)) return UTFAILURE;
    Table->Records.push_back(Work);
    const U32 n = static_cast<U32>(Table->Records.size());
    if (Table->uniqueColumn() >= 0) Table->Index[Table->keyOf(Work)] = n;
    Table->syncCount();
    Table->Log.push_back("append " + std::to_string(n));
    setCurrent(n);
    return UTSUCCESS;
  }
  UtStatus updateRecord() override {
    if (checkRecord(Current)) return UTFAILURE;
    std::string& rec = Table->Records[Current - 1];
    // Taken before the assignment, because rec refers to the stored record and would then yield
    // the new key.
    const std::string oldKey = Table->keyOf(rec);
    rec = Work;
    Table->Log.push_back("update " + std::to_string(Current));
    // Stops with the new record stored and logged but the index still holding the old key, the
    // half-done state that restoreRecord has to undo.
    if (++Table->Updates == Table->FailAfterWriteOnUpdate) {
      // The record is in the file; the index step fails.
      utAddError(FAKE_ERR_INJECTED) << "index write failed";
      return UTFAILURE;
    }
    if (Table->uniqueColumn() >= 0) {
      // Erasing comes first; in the other order, an update that keeps its key would remove its own
      // entry.
      Table->Index.erase(oldKey);
      Table->Index[Table->keyOf(rec)] = Current;
    }
    return UTSUCCESS;
  }
  UtStatus deleteRecord() override {
    // Sets just the flag byte and leaves the index entry. An injected failure comes after the
    // mark, so the record stays deleted.
    Table->Records[Current - 1][0] = '*';
    Table->Log.push_back("delete " + std::to_string(Current));
    if (++Table->Deletes == Table->FailDeleteOn) {
      utAddError(FAKE_ERR_INJECTED) << "delete failed";
      return UTFAILURE;
    }
    return UTSUCCESS;
  }
  // The bytes are a view into Records, so an append or a removal may invalidate it. Without a
  // current record the view is empty.
  std::span<const U8> getRecordBytes() const override {
    if (!Current) return {};
    const std::string& rec = Table->Records[Current - 1];
    return std::span<const U8>(reinterpret_cast<const U8*>(rec.data()), rec.size());
  }
  void getTransactionInfo(U8& info) override { info = 0x04; }
  void setTransactionInfo(U8 info) override { Table->InfoGiven.push_back(info); }

  // False until a table is attached, so asking an unopened cursor is allowed.
  bool supportsRollback() const override { return Table && Table->CanRollback; }
  UtStatus getRecordImage(std::vector<U8>& image) override {
    // The image includes the flag byte, so restoring it also brings back a record that was deleted
    // since.
    const std::string& rec = Table->Records[Current - 1];
    image.assign(rec.begin(), rec.end());
    return UTSUCCESS;
  }
  UtStatus restoreRecord(U32 n, const U8* image, size_t length) override {
    // The injected failure comes before any write, so record and index keep their state.
    if (++Table->Restores == Table->FailRestoreOn) {
      utAddError(FAKE_ERR_INJECTED) << "restore failed";
      return UTFAILURE;
    }
    std::string& rec = Table->Records[n - 1];
    const std::string oldKey = Table->keyOf(rec);
    rec.assign(reinterpret_cast<const char*>(image), length);
    if (Table->uniqueColumn() >= 0) {
      // The entry is erased just when it points to this record. If an update from key A to B
      // failed after its write, the index has A but not B for record 3: the lookup of B removes
      // nothing of others, and the next line sets A to 3 again.
      if (auto it = Table->Index.find(oldKey); it != Table->Index.end() && it->second == n) Table->Index.erase(it);
      Table->Index[Table->keyOf(rec)] = n;
    }
    Table->Log.push_back("restore " + std::to_string(n));
    return UTSUCCESS;
  }
  UtStatus removeAppendedRecords(U32 first, U32 last) override {
    Table->Log.push_back("remove " + std::to_string(first) + "-" + std::to_string(last));
    // Index entries go first, while the records still hold the keys to find them by. An entry that
    // points to a different record is kept.
    for (U32 n = first; n <= last; ++n) {
      auto it = Table->Index.find(Table->keyOf(Table->Records[n - 1]));
      if (it != Table->Index.end() && it->second == n) Table->Index.erase(it);
    }
    // Records can be cut off just at the end: removing 7-8 of 8 leaves 6. If record 9 was appended
    // meanwhile, 7 and 8 are marked deleted instead, so that 9 keeps its number.
    if (last == Table->Records.size()) {
      Table->Records.resize(first - 1);
    } else {
      for (U32 n = first; n <= last; ++n) Table->Records[n - 1][0] = '*';
    }
    Table->syncCount();
    return UTSUCCESS;
  }

 private:
  // own is the record that may already hold the key: the current one for an update, or 0 for an
  // insert, which matches no record since they count from 1.
  UtStatus checkRecord(U32 own) {
    for (size_t i = 0; i < Table->Columns.size(); ++i) {
      const RecordColumn& c = Table->Columns[i];
      // All blanks count as no value, so a text of spaces is refused just like a null.
      if (c.NotNull && Work.substr(Table->offsetOf(i), c.Width).find_first_not_of(' ') == std::string::npos) {
        utAddError(FAKE_ERR_NOT_NULL) << "column " << c.Name << " needs a value";
        return UTFAILURE;
      }
    }
    if (Table->uniqueColumn() >= 0) {
      auto it = Table->Index.find(Table->keyOf(Work));
      // A deleted record keeps its index entry, so the flag is checked too and its key can be used
      // again.
      if (it != Table->Index.end() && it->second != own && Table->Records[it->second - 1][0] != '*') {
        utAddError(FAKE_ERR_DUPLICATE) << "duplicate key";
        return UTFAILURE;
      }
    }
    return UTSUCCESS;
  }
  void setCurrent(U32 n) {
    Current = n;
    utStoreLe32(RecordHandle, n);
  }

  RecordSource& Source;
  RecordTable* Table = nullptr;
  size_t Position = 0;
  U32 Current = 0;
  std::string Text;
  std::string Work;
  std::vector<bool> Given;
};

// Hands out cursors on two paths: allocCursor gives one that still needs openTable, while
// prepareToCommit gives one already attached to the descriptor's table.
class RecordSource : public FlatCursorSource {
 public:
  RecordTable& addTable(const std::string& name, std::vector<RecordColumn> columns) {
    auto& t = Tables[name];
    t.Desc = std::make_unique<RecordDesc>();
    t.Desc->setIdentifiers("/data/" + name + ".dbf");
    t.Desc->setTxnInfoSize(1);
    for (const RecordColumn& c : columns) {
      auto f = std::make_unique<FlatSharedField>();
      f->setName(c.Name);
      f->setType(c.Type);
      f->setWidth(c.Width);
      f->setNullable(!c.NotNull);
      t.Desc->addField(std::move(f));
    }
    t.Desc->setInitialized(true);
    t.Columns = std::move(columns);
    return t;
  }
  // Appends a record directly, as another program would.
  void addRecord(RecordTable& t, const std::vector<std::string>& values) {
    std::string rec = " ";
    for (size_t i = 0; i < t.Columns.size(); ++i) {
      std::string v = values[i];
      if (t.Columns[i].Type == 'N') v = std::string(t.Columns[i].Width > v.size() ? t.Columns[i].Width - v.size() : 0, ' ') + v;
      v.resize(t.Columns[i].Width, ' ');
      rec += v;
    }
    t.Records.push_back(rec);
    if (t.uniqueColumn() >= 0) t.Index[t.keyOf(rec)] = static_cast<U32>(t.Records.size());
    t.syncCount();
  }
  UtStatus allocCursor(FlatCursor*& cursor) override {
    cursor = new RecordCursor(*this);
    return UTSUCCESS;
  }
  // The table is found by the descriptor's address, not by name. The cursor is null on failure,
  // and on success it holds its own usage of the descriptor until it is destroyed.
  UtStatus prepareToCommit(FlatSharedDesc* descriptor, FlatCursor*& cursor) override {
    cursor = nullptr;
    for (auto& [name, t] : Tables) {
      if (t.Desc.get() == descriptor) {
        auto* c = new RecordCursor(*this);
        c->attach(t);
        cursor = c;
        ++CommitCursors;
        return UTSUCCESS;
      }
    }
    flatAddError(FLAT_ERR_SQL, "no such descriptor");
    return UTFAILURE;
  }
  std::map<std::string, RecordTable> Tables;
  int CommitCursors = 0;
};

inline UtStatus RecordCursor::openTable(std::string_view, std::string_view, std::string_view tableName,
                                        FlatGlobalInfo&, std::string_view) {
  // The name must match exactly, including case. A failed search attaches nothing, so the
  // destructor has no usage to return.
  auto it = Source.Tables.find(std::string(tableName));
  if (it == Source.Tables.end()) {
    utAddError(UT_ERR_FILE_NOT_FOUND) << "no table file " << tableName;
    return UTFAILURE;
  }
  attach(it->second);
  return UTSUCCESS;
}
