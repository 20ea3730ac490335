// Taking changes back on real table files through the SQL session's transaction: index keys
// follow restored and removed records (through a recording DbfRecordIndex), the commit cursor
// of the table source, and the cut-back file ending.
#include <functional>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "dbase/table/dbf_cursor.h"
#include "flat/transaction.h"
#include "tests/dbase/record_writer_support.h"

namespace {
using namespace dbfwritetest;

// An index on the first column (its stored bytes), keeping (key, record number) pairs.
class RecordingIndex : public DbfRecordIndex {
 public:
  explicit RecordingIndex(bool noDeleted) : NoDeleted(noDeleted) {}
  bool isIndexReadOnly() const override { return false; }
  bool isAnsiUnique() const override { return Unique; }
  bool isForExpression() const override { return false; }
  bool noDeletedRecords() const override { return NoDeleted; }
  // The NAME column alone feeds the key; a change to QTY leaves it as it is.
  bool isFieldInIndex(U16 column) const override { return column == 0; }
  U16 getKeyLength() const override { return 10; }
  bool isWriteLocked() const override { return false; }
  UtStatus computeIndexKey(DbfCursor& cursor, U8* key) override {
    // Skips the deletion mark and takes the ten bytes of NAME exactly as the record buffer holds
    // them, with no translation.
    std::copy_n(cursor.getRecordBuffer().data() + 1, 10, key);
    return UTSUCCESS;
  }
  UtStatus checkRecordAgainstFilter(DbfCursor&, bool& passes) override {
    passes = true;
    return UTSUCCESS;
  }
  // The entry is filed under the cursor's current record number, so the cursor must stand on the
  // record whose key is being added. Uniqueness is not enforced here: two records may hold the
  // same key.
  UtStatus addKey(DbfCursor& cursor, const U8* key) override {
    Keys.insert({std::string(key, key + 10), cursor.getRecordNumber()});
    return UTSUCCESS;
  }
  // Removing a pair that is not held is an error, so a rollback that takes away the wrong key or
  // record number fails instead of passing unnoticed.
  UtStatus deleteKey(DbfCursor& cursor, const U8* key) override {
    if (Keys.erase({std::string(key, key + 10), cursor.getRecordNumber()}) == 0) {
      utAddError(UT_ERR_BAD_ARGUMENT) << " no such key";
      return UTFAILURE;
    }
    return UTSUCCESS;
  }
  UtStatus writeLockAllTags(DbfCursor&) override { return UTSUCCESS; }
  UtStatus writeLockIndex(DbfCursor&) override {
    if (OnWriteLock) OnWriteLock();
    return UTSUCCESS;
  }
  void releaseIndexWriteLock(DbfCursor&) override {}
  void releaseLockAllTags(DbfCursor&) override {}
  void abortIndexLocks(DbfCursor&) override {}
  UtStatus readLockIndex(DbfCursor&) override { return UTSUCCESS; }
  void freeIndexReadLock(DbfCursor&) override {}
  // Reports 0 when the key is absent. The scan does not stop at the first match, so among equal
  // keys the highest record number is returned.
  UtStatus findIndex(DbfCursor&, const U8* key, U32& recordNumber) override {
    recordNumber = 0;
    const std::string k(key, key + 10);
    for (const auto& [stored, n] : Keys)
      if (stored == k) recordNumber = n;
    return UTSUCCESS;
  }
  UtStatus indexTree(DbfCursor&, U32& recordNumber) override {
    recordNumber = 0;
    return UTSUCCESS;
  }
  UtStatus compareKey(DbfCursor&, const U8*, int& result) override {
    result = 1;
    return UTSUCCESS;
  }
  void freeIndex(DbfCursor&) override {}

  // Public so that tests can copy it beforehand and compare afterwards; as an ordered set, its
  // equality does not depend on the order in which keys came and went.
  std::set<std::pair<std::string, U32>> Keys;
  bool Unique = false;
  std::function<void()> OnWriteLock;  // runs when the write lock is taken (another writer's work)

 private:
  bool NoDeleted;
};

// Four live records, n1 to n4, with QTY equal to the record number. Each is 15 bytes: the deletion
// mark, a ten-byte name and a right-aligned four-byte quantity.
TableShape nameTable() {
  TableShape s;
  s.Version = DBF_DBASE3_FILE;
  s.Columns = {{"NAME", 'C', 10}, {"QTY", 'N', 4}};
  for (int i = 1; i <= 4; ++i) {
    const std::string name = "n" + std::to_string(i);
    s.Records.push_back(" " + name + std::string(10 - name.size(), ' ') + "   " + std::to_string(i));
  }
  return s;
}

// Pads a name to the index's key width. The name must not exceed ten bytes, as the unsigned
// subtraction would wrap around.
std::string key(const std::string& name) { return name + std::string(10 - name.size(), ' '); }

class RecordRollback : public SqlFixture {
 protected:
  // Opens the table through a cursor of `c` (which keeps the descriptor) and lists `index`
  // on it, filled with the keys of the records as they are.
  std::unique_ptr<FlatCursor> attachIndex(SqlConnection& c, RecordingIndex& index) {
    FlatCursor* raw = nullptr;
    EXPECT_EQ(c.source().allocCursor(raw), UTSUCCESS);
    // allocCursor hands back a plain pointer; from here on the cursor is owned.
    std::unique_ptr<FlatCursor> cursor(raw);
    FlatGlobalInfo info;
    EXPECT_EQ(cursor->openTable("", "", "T", info, ""), UTSUCCESS) << lastErrorText();
    DbfSharedDesc* desc = static_cast<DbfCursor*>(cursor.get())->getDbfSharedDesc();
    // The descriptor keeps a plain pointer to the caller's index. The index must therefore outlive
    // every use of the table, which is why the tests drop the cursor and the connections before
    // the index goes out of scope.
    desc->WriteIndexes.push_back(&index);
    desc->IndexesNeedDeletes = index.noDeletedRecords();
    // Written by hand, not read from the table, so these keys fit nameTable() only. A test with
    // other names has to replace them.
    for (U32 n = 1; n <= 4; ++n) index.Keys.insert({key("n" + std::to_string(n)), n});
    return cursor;
  }
};

TEST_F(RecordRollback, IndexKeysFollowTheRecordsBack) {
  for (bool noDeleted : {false, true}) {
    SCOPED_TRACE(noDeleted ? "index without deleted records" : "index with deleted records");
    const std::string path = writeTable("T", nameTable());
    const std::vector<U8> before = readFile(path);
    SqlConnection& c = connect();
    // With autocommit answered as off, the statements below stay in one transaction until the
    // rollback.
    c.session().getTransaction().setAutoCommitQuery([] { return false; });
    RecordingIndex index(noDeleted);
    std::unique_ptr<FlatCursor> keeper = attachIndex(c, index);
    // A copy, since index.Keys itself changes with each statement.
    const auto original = index.Keys;
    ASSERT_EQ(c.exec("UPDATE T SET NAME = 'changed' WHERE QTY <= 2"), 2) << lastErrorText();
    // Changes record 1 a second time, so the rollback has to lead its key from "again" past
    // "changed" to "n1".
    ASSERT_EQ(c.exec("UPDATE T SET NAME = 'again' WHERE QTY = 1"), 1) << lastErrorText();
    ASSERT_EQ(c.exec("DELETE FROM T WHERE QTY = 3"), 1) << lastErrorText();
    // The table has four records, so the two inserts become records 5 and 6.
    ASSERT_EQ(c.exec("INSERT INTO T (NAME, QTY) VALUES ('new5', 5)"), 1) << lastErrorText();
    ASSERT_EQ(c.exec("INSERT INTO T (NAME, QTY) VALUES ('new6', 6)"), 1) << lastErrorText();
    EXPECT_TRUE(index.Keys.count({key("again"), 1}));
    EXPECT_TRUE(index.Keys.count({key("new6"), 6}));
    // Deleting only marks the record, so its key goes away just in an index that leaves out
    // deleted records.
    EXPECT_EQ(index.Keys.count({key("n3"), 3}), noDeleted ? 0u : 1u);
    ASSERT_EQ(c.session().getTransaction().rollback(), UTSUCCESS) << lastErrorText();
    EXPECT_EQ(index.Keys, original);
    const std::vector<U8> after = readFile(path);
    // The same length means the two appended records were cut off again, not merely marked as
    // deleted.
    ASSERT_EQ(after.size(), before.size());
    // The first four bytes are the dBASE version and the date of last update. They are left out
    // because a write may change the date; everything after them must match, including the record
    // count.
    EXPECT_TRUE(std::equal(before.begin() + 4, before.end(), after.begin() + 4));
    keeper.reset();
    Connections.clear();
  }
}

// Autocommit is left as it is here, so what is tested is the undoing of a single failed statement,
// with no call to rollback.
TEST_F(RecordRollback, AFailingStatementTakesBackItsKeysInAutocommit) {
  const std::string path = writeTable("T", nameTable());
  const std::vector<U8> before = readFile(path);
  SqlConnection& c = connect();
  RecordingIndex index(true);
  std::unique_ptr<FlatCursor> keeper = attachIndex(c, index);
  const auto original = index.Keys;
  // The fourth row's name is too long: three rows were written and their keys changed.
  EXPECT_EQ(c.exec("UPDATE T SET NAME = CASE WHEN QTY = 4 THEN 'much too long' ELSE 'short' END"), -1);
  // Records 1 to 3 had moved to the key "short" before the 13-character name failed on record 4,
  // and each must be back at its old key.
  EXPECT_EQ(index.Keys, original);
  utCurrentErrors().clear();
  // Reads from the table it inserts into. The rows for quantities 1 to 3 are accepted before the
  // fourth fails, so appended records and their keys have to be taken back.
  EXPECT_EQ(c.exec("INSERT INTO T (NAME, QTY) SELECT CASE WHEN QTY = 4 THEN 'much too long' ELSE 'ok' END, QTY + 10 FROM T"),
            -1);
  EXPECT_EQ(index.Keys, original);
  // One comparison covers both failed statements, as neither may leave a trace in the file.
  const std::vector<U8> after = readFile(path);
  EXPECT_TRUE(std::equal(before.begin() + 4, before.end(), after.begin() + 4) && after.size() == before.size());
  keeper.reset();
  Connections.clear();
}

TEST_F(RecordRollback, TheCommitCursorIsAttachedToTheDescriptorWithItsGranularity) {
  writeTable("T", nameTable());
  SqlConnection& c = connect(settings(DBF_DBASE_4, UT_CLASSIC_LOCKING, DBF_LOCK_FILE));
  FlatCursor* raw = nullptr;
  ASSERT_EQ(c.source().allocCursor(raw), UTSUCCESS);
  std::unique_ptr<FlatCursor> opened(raw);
  FlatGlobalInfo info;
  ASSERT_EQ(opened->openTable("", "", "T", info, ""), UTSUCCESS);
  DbfSharedDesc* desc = static_cast<DbfCursor*>(opened.get())->getDbfSharedDesc();
  // Changed after the table was opened, so the check below can tell whether the commit cursor
  // takes its granularity from the descriptor or from the connection's present settings.
  c.source().getSettings().LockingGranularity = DBF_LOCK_NONE;  // the connection's default now
  FlatCursor* made = nullptr;
  ASSERT_EQ(c.source().prepareToCommit(desc, made), UTSUCCESS);
  std::unique_ptr<FlatCursor> commit(made);
  auto* dbf = static_cast<DbfCursor*>(commit.get());
  EXPECT_EQ(dbf->getDbfSharedDesc(), desc);
  EXPECT_EQ(dbf->getLockingGranularity(), DBF_LOCK_FILE);
  EXPECT_EQ(dbf->getRecordBuffer().size(), desc->getRecordBufferAllocLength());
  // One use by the opened cursor and one by the commit cursor; destroying the latter must bring
  // the count back to 1.
  EXPECT_EQ(desc->getUsageCount(), 2u);
  EXPECT_TRUE(dbf->supportsRollback());
  // Any other descriptor is refused.
  FlatChangesFile other;
  // Still holds the address of the commit cursor, so it is cleared to let the check below show
  // that the refused call supplied no cursor.
  made = nullptr;
  EXPECT_EQ(c.source().prepareToCommit(&other, made), UTFAILURE);
  EXPECT_EQ(made, nullptr);
  utCurrentErrors().clear();
  commit.reset();
  EXPECT_EQ(desc->getUsageCount(), 1u);
}

}  // namespace

TEST_F(RecordRollback, AUniqueKeyAddedByAnotherWriterBeforeTheWriteLockIsADuplicate) {
  // The key is not in the index when the change is checked, and is there once the index is
  // write-locked (another writer added it in between): the change fails with 4042 and leaves
  // the table and the index as they were.
  for (const char* sql : {"INSERT INTO T (NAME, QTY) VALUES ('race', 5)", "UPDATE T SET NAME = 'race' WHERE QTY = 2"}) {
    SCOPED_TRACE(sql);
    const std::string path = writeTable("T", nameTable());
    const std::vector<U8> before = readFile(path);
    SqlConnection& c = connect();
    RecordingIndex index(false);
    // Makes isAnsiUnique() answer true, which asks for the duplicate check.
    index.Unique = true;
    std::unique_ptr<FlatCursor> keeper = attachIndex(c, index);
    // Plays the other writer: the key appears under record 99 at the moment the lock is taken.
    // Since Keys is a set, taking the lock again adds nothing more.
    index.OnWriteLock = [&index] { index.Keys.insert({key("race"), 99}); };
    EXPECT_EQ(c.exec(sql), -1);
    EXPECT_NE(lastErrorText().find("Duplicate"), std::string::npos) << lastErrorText();
    const std::vector<U8> after = readFile(path);
    ASSERT_EQ(after.size(), before.size());
    EXPECT_TRUE(std::equal(before.begin() + 4, before.end(), after.begin() + 4));
    // The keys cannot be compared with an earlier copy, because the entry added by the hook stays.
    // Instead, no entry may belong to the new record 5, and "race" may belong to record 99 alone.
    for (const auto& [k, n] : index.Keys) EXPECT_TRUE(n != 5 && !(k == key("race") && n != 99)) << k << " " << n;
    keeper.reset();
    Connections.clear();
  }
}

namespace {
// Text as a cp1252 table stores it: the application's UTF-8 'é' is the one byte 0xE9.
std::string stored(std::string text) {
  // Each pass shortens the text by one byte and removes one two-byte sequence, so the loop ends
  // when none is left.
  for (size_t at; (at = text.find("\xC3\xA9")) != std::string::npos;) text.replace(at, 2, "\xE9");
  return text;
}
TableShape accentedNameTable() {
  TableShape s = nameTable();
  s.Records.clear();
  for (int i = 1; i <= 4; ++i) {
    // Converted before padding, so the field is ten bytes wide as stored: the four UTF-8 bytes of
    // the name become three, followed by seven spaces.
    const std::string name = stored("n\xC3\xA9" + std::to_string(i));
    s.Records.push_back(" " + name + std::string(10 - name.size(), ' ') + "   " + std::to_string(i));
  }
  return s;
}
}  // namespace

TEST_F(RecordRollback, KeysAreComputedFromTheFileBytesUnderATranslatingCodePage) {
  const std::string path = writeTable("T", accentedNameTable());
  DbfCursorSettings s = settings();
  // The application side uses UTF-8 while the table is forced to 1252, so the bytes of an accented
  // name differ between the SQL text and the file.
  s.ApplicationCharset = "UTF-8";
  ASSERT_TRUE(dbfCodePageFromName("1252", s.ForcedCodePage));
  SqlConnection& c = connect(s);
  RecordingIndex index(false);
  index.Unique = true;
  std::unique_ptr<FlatCursor> keeper = attachIndex(c, index);
  // attachIndex filled in the unaccented names, which this table does not hold; they are replaced
  // by the keys in file bytes.
  index.Keys.clear();
  for (U32 n = 1; n <= 4; ++n) index.Keys.insert({key(stored("n\xC3\xA9" + std::to_string(n))), n});
  const auto original = index.Keys;
  int writeLocks = 0;
  index.OnWriteLock = [&writeLocks] { ++writeLocks; };

  // A duplicate is found before anything is written or write-locked.
  EXPECT_EQ(c.exec("INSERT INTO T (NAME, QTY) VALUES ('n\xC3\xA9" "2', 9)"), -1);
  EXPECT_NE(lastErrorText().find("Duplicate"), std::string::npos) << lastErrorText();
  // The literal is split after the escape because a hexadecimal escape takes in all digits that
  // follow, and the 3 would become part of it.
  EXPECT_EQ(c.exec("UPDATE T SET NAME = 'n\xC3\xA9" "3' WHERE QTY = 1"), -1);
  // Zero shows that both duplicates were found by the check that comes before the write lock,
  // unlike in the test with the second writer.
  EXPECT_EQ(writeLocks, 0);
  EXPECT_EQ(index.Keys, original);

  // Switched off only now: the two failing statements ran in autocommit, and the update below
  // needs an open transaction to roll back.
  c.session().getTransaction().setAutoCommitQuery([] { return false; });
  utCurrentErrors().clear();
  ASSERT_EQ(c.exec("UPDATE T SET NAME = 'mov\xC3\xA9' WHERE QTY = 1"), 1) << lastErrorText();
  // The new key must hold the single byte 0xE9. A key made from the application's UTF-8 text would
  // be a different string and would not be found.
  EXPECT_EQ(index.Keys.count({key(stored("mov\xC3\xA9")), 1}), 1u);
  EXPECT_EQ(index.Keys.count({key(stored("n\xC3\xA9" "1")), 1}), 0u);
  // Reading goes the other way and returns the name in the application's UTF-8.
  EXPECT_EQ(c.rows("SELECT NAME FROM T WHERE QTY = 1"), std::vector<std::string>{"mov\xC3\xA9"});
  ASSERT_EQ(c.session().getTransaction().rollback(), UTSUCCESS) << lastErrorText();
  // The old key has to come back in file bytes too, or it would not equal the original entry.
  EXPECT_EQ(index.Keys, original);
  keeper.reset();
  Connections.clear();
}
