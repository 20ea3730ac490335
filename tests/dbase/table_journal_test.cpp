// The journal file of a table's changes as the next opener finds it: a journal whose writer is
// gone is rolled back into the table (records, appended runs, memo bytes) and deleted; one cut
// short inside an entry is rolled back up to its last whole entry; one whose writer still
// holds it, and files that are no journal, are left alone or removed without touching the
// table. Records another program changed after the writer died stay as it wrote them (and
// are counted in warning 1297); a record another program holds locked, or the header lock
// held past the bound, make the open fail with 3961 and keep the journal; a journal of an
// unknown layout version is refused (1298) and kept.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dbase/table/table_journal.h"
#include "lock_test_support.h"
#include "table_image_builder.h"
#include "util/file.h"

namespace {

using namespace dbftest;
namespace fs = std::filesystem;

std::vector<U8> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<U8>(std::istreambuf_iterator<char>(in), {});
}
void writeBytes(const std::string& path, const std::vector<U8>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
}

constexpr const char* kChanged2 = "*    2TWO  ";
std::span<const U8> asBytes(const char* s) { return {reinterpret_cast<const U8*>(s), std::strlen(s)}; }

std::vector<std::string> journalsIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().find("-journal-") != std::string::npos) names.push_back(e.path().string());
  return names;
}

class TableJournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    utCurrentErrors().clear();
    char pattern[] = "/tmp/dbf-journal-XXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(pattern));
    Dir = pattern;
    Shape.Columns = {{"ID", 'N', 4}, {"NAME", 'C', 6}};
    Shape.Records = {"    1one   ", "    2two   ", "    3three "};
    Table = Dir + "/T.DBF";
    Original = buildTable(Shape);
    writeBytes(Table, Original);
  }
  void TearDown() override { fs::remove_all(Dir); }

  U64 recordOffset(U32 n) const { return DBF_HEADER_SIZE + 32 * Shape.Columns.size() + 1 + (n - 1) * 11ull; }
  UtStatus recover(U32 waitBound = DBF_DEFAULT_LOCK_TIMEOUT) {
    BosFilePtr file;
    if (bosFileOpen(Table, BOS_OPEN_READ_WRITE, &file)) return UTFAILURE;
    DbfJournalRecoveryLocks how;
    how.WaitBound = waitBound;
    return dbfRecoverTableJournals(Table, file.get(), how);
  }
  std::string record(const std::vector<U8>& bytes, U32 n) const {
    return std::string(bytes.begin() + static_cast<long>(recordOffset(n)), bytes.begin() + static_cast<long>(recordOffset(n) + 11));
  }
  void setRecord(std::vector<U8>& bytes, U32 n, const std::string& value) const {
    std::memcpy(bytes.data() + recordOffset(n), value.data(), 11);
  }
  // A writer that changes record n through `states` (the first is the record as it is),
  // journalling each write as the driver does; the table is left with the last state.
  void writeStatesJournalled(DbfTableJournal& journal, U32 n, const std::vector<std::string>& states) {
    journal.configure(Table, DbfDurability::Normal, static_cast<U16>(recordOffset(1)), 11);
    for (size_t i = 1; i < states.size(); ++i)
      journal.stageRecordBytes(recordOffset(n), asBytes(states[i - 1].c_str()), asBytes(states[i].c_str()));
    ASSERT_EQ(UTSUCCESS, journal.flush());
    std::vector<U8> changed = readBytes(Table);
    setRecord(changed, n, states.back());
    writeBytes(Table, changed);
  }
  // The warnings 1297 recorded, with their texts.
  std::vector<std::string> leftWarnings() const {
    std::vector<std::string> texts;
    for (const UtError& e : utCurrentErrors().entries())
      if (e.isWarning() && e.Number == DBF_WARN_JOURNAL_CHANGES_LEFT) texts.push_back(e.Text);
    return texts;
  }
  // What a writer does before it changes record 2 and appends record 4, then the changes.
  void writeChangesJournalled(DbfTableJournal& journal) {
    journal.configure(Table, DbfDurability::Normal, static_cast<U16>(recordOffset(1)), 11);
    std::vector<U8> changed = Original;
    const U64 r2 = recordOffset(2), r4 = recordOffset(4);
    const std::string appended = "    4four  ";
    journal.stageRecordBytes(r2, std::span<const U8>(Original.data() + r2, 11), asBytes(kChanged2));
    journal.stageAppendRun(4, Original.size(), std::span<const U8>(Original.data() + r4, 1));
    journal.stageAppendCount(4, 4, dbfJournalRecordCheck(std::span<const U8>(
                                       reinterpret_cast<const U8*>(appended.data()), appended.size())));
    ASSERT_EQ(UTSUCCESS, journal.flush());
    std::memcpy(changed.data() + r2, kChanged2, 11);
    changed.resize(r4);
    changed.insert(changed.end(), appended.begin(), appended.end());
    changed.push_back(DB_D3EOF);
    changed[4] = 4;
    writeBytes(Table, changed);
  }

  std::string Dir, Table;
  TableShape Shape;
  std::vector<U8> Original;
};

TEST_F(TableJournalTest, AJournalLeftByADeadWriterIsRolledBackAndDeleted) {
  DbfTableJournal journal;
  writeChangesJournalled(journal);
  ASSERT_EQ(1u, journalsIn(Dir).size());
  journal.abandon();  // the writer dies: its flock goes, the file stays
  ASSERT_EQ(UTSUCCESS, recover()) << lastErrorText();
  EXPECT_EQ(Original, readBytes(Table));
  EXPECT_TRUE(journalsIn(Dir).empty());
}

TEST_F(TableJournalTest, AJournalItsWriterHoldsIsLeftAlone) {
  DbfTableJournal journal;
  writeChangesJournalled(journal);
  const std::vector<U8> changed = readBytes(Table);
  ASSERT_EQ(UTSUCCESS, recover()) << lastErrorText();
  EXPECT_EQ(changed, readBytes(Table));
  EXPECT_EQ(1u, journalsIn(Dir).size());
  // Emptied at the end of the changes, deleted at close.
  ASSERT_EQ(UTSUCCESS, journal.reset());
  journal.close();
  EXPECT_TRUE(journalsIn(Dir).empty());
}

TEST_F(TableJournalTest, AJournalCutInsideAnEntryIsRolledBackUpToItsLastWholeEntry) {
  DbfTableJournal journal;
  writeChangesJournalled(journal);
  journal.abandon();
  const std::string path = journalsIn(Dir).at(0);
  // The append entries (the last 32 + 1 and 32 bytes) are cut inside the second-last: only the
  // record image is replayed, the appended record stays.
  std::vector<U8> bytes = readBytes(path);
  bytes.resize(bytes.size() - 32 - 20);
  writeBytes(path, bytes);
  ASSERT_EQ(UTSUCCESS, recover()) << lastErrorText();
  const std::vector<U8> now = readBytes(Table);
  EXPECT_TRUE(std::equal(Original.begin() + static_cast<long>(recordOffset(2)),
                         Original.begin() + static_cast<long>(recordOffset(3)), now.begin() + static_cast<long>(recordOffset(2))));
  EXPECT_EQ(4, now[4]);
  EXPECT_TRUE(journalsIn(Dir).empty());
}

TEST_F(TableJournalTest, AppendsTheWriterTookBackItselfDoNotLookLikeAnotherProgramsAppends) {
  // Records 4-6 appended, then 6 taken back (a statement rolled back), then the writer dies.
  DbfTableJournal journal;
  journal.configure(Table, DbfDurability::Normal, static_cast<U16>(recordOffset(1)), 11);
  const U64 r4 = recordOffset(4);
  std::vector<U8> changed(Original.begin(), Original.begin() + static_cast<long>(r4));
  for (const char* r : {"    4four  ", "    5five  "}) changed.insert(changed.end(), r, r + 11);
  changed.push_back(DB_D3EOF);
  changed[4] = 5;
  journal.stageAppendRun(4, Original.size(), std::span<const U8>(Original.data() + r4, 1));
  journal.stageAppendCount(4, 6, 0x12345678);
  journal.stageAppendCount(6, 5, 0);
  ASSERT_EQ(UTSUCCESS, journal.flush());
  writeBytes(Table, changed);
  journal.abandon();
  ASSERT_EQ(UTSUCCESS, recover()) << lastErrorText();
  EXPECT_EQ(Original, readBytes(Table));
}

TEST_F(TableJournalTest, AWriterKilledWhileItCutsItsAppendsOffIsToldApartFromAnotherProgramsAppends) {
  // Record 4 appended, records 5-6 written together (the append buffer), then the writer's
  // rollback takes record 6 back alone (an engine entry lay between the appends) and the
  // writer dies somewhere in that cut, or after it another program appends.
  const std::string r4 = "    4four  ", r5 = "    5five  ", r6 = "    6six   ", theirs = "  900their ";
  auto check = [](const std::string& r) {
    return dbfJournalRecordCheck(std::span<const U8>(reinterpret_cast<const U8*>(r.data()), r.size()));
  };
  struct Case {
    const char* Name;
    std::vector<std::string> Found;  // the records after record 3 when the next opener comes
    U8 Count;                        // the header's count then
    std::vector<std::string> After;  // the records after record 3 after the rollback
  } cases[] = {
      {"killed after the entry, before the count", {r4, r5, r6}, 6, {}},
      {"killed after the count, before the file is cut", {r4, r5, r6}, 5, {}},
      {"killed after the file is cut", {r4, r5}, 5, {}},
      {"another program appended after the count the writer had", {r4, r5, r6, theirs}, 7,
       {"*" + r4.substr(1), "*" + r5.substr(1), "*" + r6.substr(1), theirs}},
      {"another program appended after the count the writer wrote", {r4, r5, theirs}, 6,
       {"*" + r4.substr(1), "*" + r5.substr(1), theirs}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    utCurrentErrors().clear();
    DbfTableJournal journal;
    journal.configure(Table, DbfDurability::Normal, static_cast<U16>(recordOffset(1)), 11);
    const U64 at4 = recordOffset(4);
    journal.stageAppendRun(4, Original.size(), std::span<const U8>(Original.data() + at4, 1));
    journal.stageAppendCount(4, 4, check(r4));
    journal.stageAppendCount(5, 6, check(r6));
    journal.stageAppendCut(6, 6, check(r6));
    ASSERT_EQ(UTSUCCESS, journal.flush());
    std::vector<U8> found(Original.begin(), Original.begin() + static_cast<long>(at4));
    for (const std::string& r : k.Found) found.insert(found.end(), r.begin(), r.end());
    found.push_back(DB_D3EOF);
    found[4] = k.Count;
    writeBytes(Table, found);
    journal.abandon();
    ASSERT_EQ(UTSUCCESS, recover()) << lastErrorText();
    std::vector<U8> expected(Original.begin(), Original.begin() + static_cast<long>(at4));
    for (const std::string& r : k.After) expected.insert(expected.end(), r.begin(), r.end());
    expected.push_back(DB_D3EOF);
    expected[4] = static_cast<U8>(3 + k.After.size());
    EXPECT_EQ(expected, readBytes(Table));
    EXPECT_TRUE(leftWarnings().empty());
    EXPECT_TRUE(journalsIn(Dir).empty());
  }
}

TEST_F(TableJournalTest, RecordsAnotherProgramAppendedWhereTheWriterMeantToAppendAreLeftAlone) {
  // Record 4 appended and counted, then records 5-6 journalled as on their way (the append
  // buffer) and the writer dies; another program appends after it, over 5-6 when the writer's
  // records and count never reached the table. Record 6's check tells whose records 5-6 are.
  const std::string r4 = "    4four  ", r5 = "    5five  ", r6 = "    6six   ";
  const std::string t5 = "  905their ", t6 = "  906their ", t7 = "  907their ", changed6 = "  906CHANGE";
  const std::string w6 = "    6SIX   ";
  auto check = [](const std::string& r) {
    return dbfJournalRecordCheck(std::span<const U8>(reinterpret_cast<const U8*>(r.data()), r.size()));
  };
  auto deleted = [](const std::string& r) { return "*" + r.substr(1); };
  struct Case {
    const char* Name;
    bool WriterChanged6;             // the writer changed its record 6 after appending it
    std::vector<std::string> Found;  // the records after record 3 when the next opener comes
    std::vector<std::string> After;  // the records after record 3 after the rollback
    size_t Warnings;
  } cases[] = {
      {"killed before 5-6 reached the table, another program appended 5-7", false,
       {r4, t5, t6, t7}, {deleted(r4), t5, t6, t7}, 0},
      {"killed before 5-6 reached the table, another program appended 5-6", false,
       {r4, t5, t6}, {deleted(r4), t5, t6}, 0},
      {"the writer's 5-6 counted, another program appended 7", false,
       {r4, r5, r6, t7}, {deleted(r4), deleted(r5), deleted(r6), t7}, 0},
      {"the writer's 6 changed by it and then by another program, which appended 7", true,
       {r4, r5, changed6, t7}, {deleted(r4), deleted(r5), deleted(changed6), t7}, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    utCurrentErrors().clear();
    DbfTableJournal journal;
    journal.configure(Table, DbfDurability::Normal, static_cast<U16>(recordOffset(1)), 11);
    const U64 at4 = recordOffset(4);
    journal.stageAppendRun(4, Original.size(), std::span<const U8>(Original.data() + at4, 1));
    journal.stageAppendCount(4, 4, check(r4));
    journal.stageAppendCount(5, 6, check(r6));
    if (k.WriterChanged6) journal.stageRecordBytes(recordOffset(6), asBytes(r6.c_str()), asBytes(w6.c_str()));
    ASSERT_EQ(UTSUCCESS, journal.flush());
    std::vector<U8> found(Original.begin(), Original.begin() + static_cast<long>(at4));
    for (const std::string& r : k.Found) found.insert(found.end(), r.begin(), r.end());
    found.push_back(DB_D3EOF);
    found[4] = static_cast<U8>(3 + k.Found.size());
    writeBytes(Table, found);
    journal.abandon();
    ASSERT_EQ(UTSUCCESS, recover()) << lastErrorText();
    std::vector<U8> expected(Original.begin(), Original.begin() + static_cast<long>(at4));
    for (const std::string& r : k.After) expected.insert(expected.end(), r.begin(), r.end());
    expected.push_back(DB_D3EOF);
    expected[4] = static_cast<U8>(3 + k.After.size());
    EXPECT_EQ(expected, readBytes(Table));
    EXPECT_EQ(k.Warnings, leftWarnings().size());
    EXPECT_TRUE(journalsIn(Dir).empty());
  }
}

TEST_F(TableJournalTest, ChangesOfAppendedRecordsTheWriterCutOffItselfAreNoOtherProgramsChanges) {
  // Record 4 appended and then deleted in one transaction; the writer's rollback cut record 4
  // off again (the file ends where it did) and the writer died before it removed the journal.
  DbfTableJournal journal;
  journal.configure(Table, DbfDurability::Normal, static_cast<U16>(recordOffset(1)), 11);
  const U64 r4 = recordOffset(4);
  const std::string appended = "    4four  ";
  journal.stageAppendRun(4, Original.size(), std::span<const U8>(Original.data() + r4, 1));
  journal.stageAppendCount(4, 4, dbfJournalRecordCheck(std::span<const U8>(
                                     reinterpret_cast<const U8*>(appended.data()), appended.size())));
  const U8 undeleted = DB_UNDELETED, deleted = DB_DELETED;
  journal.stageRecordBytes(r4, std::span<const U8>(&undeleted, 1), std::span<const U8>(&deleted, 1));
  ASSERT_EQ(UTSUCCESS, journal.flush());
  writeBytes(Table, Original);
  journal.abandon();
  ASSERT_EQ(UTSUCCESS, recover()) << lastErrorText();
  EXPECT_EQ(Original, readBytes(Table));
  EXPECT_TRUE(leftWarnings().empty());
  EXPECT_TRUE(journalsIn(Dir).empty());
}

TEST_F(TableJournalTest, FilesThatAreNoJournalAreRemovedWithoutTouchingTheTable) {
  writeBytes(Table + "-journal-1-1", std::vector<U8>{'n', 'o', 't'});
  writeBytes(Table + "-journal-1-2", {});
  writeBytes(Dir + "/OTHER.DBF-journal-1-1", std::vector<U8>(40, 'x'));
  ASSERT_EQ(UTSUCCESS, recover()) << lastErrorText();
  EXPECT_EQ(Original, readBytes(Table));
  EXPECT_EQ(std::vector<std::string>{Dir + "/OTHER.DBF-journal-1-1"}, journalsIn(Dir));
}

TEST_F(TableJournalTest, ARecordAnotherProgramChangedAfterTheWriterDiedKeepsItsValue) {
  // The writer changed records 2 and 3 and appended record 4, then died; another program then
  // changed record 2 (the writer's record locks died with it).
  DbfTableJournal journal;
  writeChangesJournalled(journal);
  journal.stageRecordBytes(recordOffset(3), asBytes(record(Original, 3).c_str()), asBytes(" 3THREE    "));
  ASSERT_EQ(UTSUCCESS, journal.flush());
  std::vector<U8> now = readBytes(Table);
  setRecord(now, 3, " 3THREE    ");
  setRecord(now, 2, "    2theirs");
  writeBytes(Table, now);
  journal.abandon();
  ASSERT_EQ(UTSUCCESS, recover()) << lastErrorText();
  std::vector<U8> expected = Original;
  setRecord(expected, 2, "    2theirs");
  EXPECT_EQ(expected, readBytes(Table));
  const std::vector<std::string> warnings = leftWarnings();
  ASSERT_EQ(1u, warnings.size());
  EXPECT_NE(std::string::npos, warnings[0].find(Table)) << warnings[0];
  EXPECT_NE(std::string::npos, warnings[0].find("1 change ")) << warnings[0];
  EXPECT_TRUE(journalsIn(Dir).empty());
}

TEST_F(TableJournalTest, ARecordTheWriterChangedSeveralTimesGoesBackOnlyWhileItHoldsTheWritersBytes) {
  const std::string first = "    2two   ", a = "    2AAA   ", b = "    2BBB   ", c = "    2CCC   ";
  struct Case {
    const char* Name;
    std::vector<std::string> States;  // the writer's writes
    std::string Found;                // record 2 when the next opener comes
    std::string After;                // record 2 after the rollback
    size_t Warnings;
  } cases[] = {
      {"the writer's last write", {first, a, b, c}, c, first, 0},
      {"killed between its last entry and its write", {first, a, b, c}, b, first, 0},
      {"another program wrote a value the writer had earlier", {first, a, b, c}, a, a, 1},
      {"another program wrote its own value", {first, a, b, c}, "    2XYZ   ", "    2XYZ   ", 1},
      {"the writer had taken it back itself", {first, a, b, c, first}, first, first, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    utCurrentErrors().clear();
    writeBytes(Table, Original);
    DbfTableJournal journal;
    writeStatesJournalled(journal, 2, k.States);
    std::vector<U8> now = readBytes(Table);
    setRecord(now, 2, k.Found);
    writeBytes(Table, now);
    journal.abandon();
    ASSERT_EQ(UTSUCCESS, recover()) << lastErrorText();
    EXPECT_EQ(k.After, record(readBytes(Table), 2));
    EXPECT_EQ(k.Warnings, leftWarnings().size());
    EXPECT_TRUE(journalsIn(Dir).empty());
  }
}

TEST_F(TableJournalTest, ARecordAnotherProgramHoldsLockedKeepsTheJournalForALaterOpener) {
  DbfTableJournal journal;
  writeStatesJournalled(journal, 2, {record(Original, 2), "    2MINE  "});
  journal.abandon();
  const std::vector<U8> changed = readBytes(Table);
  {
    DbfLockHolder holder(Table, 0x6FFFFFFE - 2, 1);  // record 2 under the default scheme
    ASSERT_TRUE(holder.isLocked());
    EXPECT_EQ(UTFAILURE, recover());
    EXPECT_EQ(DBF_ERR_LOCK_CONFLICT, lastError());
    EXPECT_NE(std::string::npos, lastErrorText().find("kept for a later open")) << lastErrorText();
    EXPECT_EQ(changed, readBytes(Table));
    EXPECT_EQ(1u, journalsIn(Dir).size());
  }
  utCurrentErrors().clear();
  ASSERT_EQ(UTSUCCESS, recover()) << lastErrorText();
  EXPECT_EQ(Original, readBytes(Table));
  EXPECT_TRUE(journalsIn(Dir).empty());
}

TEST_F(TableJournalTest, TheHeaderLockHeldPastTheBoundKeepsTheJournal) {
  DbfTableJournal journal;
  writeChangesJournalled(journal);
  journal.abandon();
  const std::vector<U8> changed = readBytes(Table);
  DbfLockHolder holder(Table, 0x6FFFFFFF, 1);  // the default scheme's header (append) lock
  ASSERT_TRUE(holder.isLocked());
  EXPECT_EQ(UTFAILURE, recover(100));
  EXPECT_EQ(DBF_ERR_LOCK_CONFLICT, lastError());
  EXPECT_EQ(changed, readBytes(Table));
  EXPECT_EQ(1u, journalsIn(Dir).size());
}

TEST_F(TableJournalTest, AJournalOfAnotherLayoutVersionIsRefusedAndKept) {
  DbfTableJournal journal;
  writeChangesJournalled(journal);
  journal.abandon();
  const std::vector<U8> changed = readBytes(Table);
  const std::string path = journalsIn(Dir).at(0);
  std::vector<U8> bytes = readBytes(path);
  bytes[8] = DBF_JOURNAL_VERSION + 1;
  writeBytes(path, bytes);
  EXPECT_EQ(UTFAILURE, recover());
  EXPECT_EQ(DBF_ERR_JOURNAL_VERSION, lastError());
  EXPECT_NE(std::string::npos, lastErrorText().find(path)) << lastErrorText();
  EXPECT_EQ(changed, readBytes(Table));
  EXPECT_EQ(std::vector<std::string>{path}, journalsIn(Dir));
}

TEST_F(TableJournalTest, MemoBytesGoBackOnlyWhileTheyAreTheWritersOwn) {
  // Two values rewritten in place by the writer; another program then rewrote the second.
  const std::string memo = Dir + "/T.DBT";
  std::vector<U8> bytes(1536, ' ');
  std::memcpy(bytes.data() + 512, "old one", 7);
  std::memcpy(bytes.data() + 1024, "old two", 7);
  writeBytes(memo, bytes);
  DbfTableJournal journal;
  journal.configure(Table, DbfDurability::Normal, static_cast<U16>(recordOffset(1)), 11);
  journal.stageMemoBytes(memo, 512, asBytes("old one"), asBytes("new one"));
  journal.stageMemoBytes(memo, 1024, asBytes("old two"), asBytes("new two"));
  ASSERT_EQ(UTSUCCESS, journal.flush());
  std::memcpy(bytes.data() + 512, "new one", 7);
  std::memcpy(bytes.data() + 1024, "THEIRS!", 7);
  writeBytes(memo, bytes);
  journal.abandon();
  ASSERT_EQ(UTSUCCESS, recover()) << lastErrorText();
  const std::vector<U8> now = readBytes(memo);
  EXPECT_EQ("old one", std::string(now.begin() + 512, now.begin() + 519));
  EXPECT_EQ("THEIRS!", std::string(now.begin() + 1024, now.begin() + 1031));
  EXPECT_EQ(1u, leftWarnings().size());
  EXPECT_EQ(Original, readBytes(Table));
}

TEST_F(TableJournalTest, AValueThatGrewTheMemoFileGoesBackWhereverTheWritersRollbackWasKilled) {
  // The writer put a 769-byte value at block 1, the file's last block, so the file grew from
  // 1024 bytes; its rollback cuts the file back to 1024 bytes first and then puts block 1's
  // old bytes back, and it dies somewhere in that.
  const std::string memo = Dir + "/T.DBT";
  std::vector<U8> old(1024, ' ');
  std::memcpy(old.data() + 512, "old tail", 8);
  const std::vector<U8> value(769, 'v');
  struct Case {
    const char* Name;
    size_t Size;        // the memo file's size when the next opener comes
    bool PutBack;       // the writer had put block 1 back (journalled) itself
  } cases[] = {
      {"killed before the cut", 1024 + 257, false},
      {"killed after the cut, before the bytes go back", 1024, false},
      {"killed after the bytes went back", 1024, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    utCurrentErrors().clear();
    writeBytes(Table, Original);
    DbfTableJournal journal;
    journal.configure(Table, DbfDurability::Normal, static_cast<U16>(recordOffset(1)), 11);
    const std::span<const U8> oldBlock(old.data() + 512, 512);
    journal.stageMemoBytes(memo, 512, oldBlock, value);
    std::vector<U8> found = old;
    found.resize(512);
    found.insert(found.end(), value.begin(), value.end());
    if (k.PutBack) journal.stageMemoBytes(memo, 512, std::span<const U8>(found.data() + 512, 512), oldBlock);
    ASSERT_EQ(UTSUCCESS, journal.flush());
    found.resize(k.Size);
    if (k.PutBack) std::copy(oldBlock.begin(), oldBlock.end(), found.begin() + 512);
    writeBytes(memo, found);
    journal.abandon();
    ASSERT_EQ(UTSUCCESS, recover()) << lastErrorText();
    const std::vector<U8> now = readBytes(memo);
    ASSERT_EQ(k.Size, now.size());
    EXPECT_TRUE(std::equal(old.begin(), old.end(), now.begin()));
    EXPECT_TRUE(leftWarnings().empty());
    EXPECT_TRUE(journalsIn(Dir).empty());
  }
}

TEST_F(TableJournalTest, UnderFullTheNewJournalsDirectoryIsSyncedBeforeItsFirstEntry) {
  // The first sync after the journal's creation is its directory's: when it fails, the
  // journal is not used (and removed); NORMAL syncs nothing.
  const std::string before = record(Original, 2), after = "    2MINE  ";
  for (DbfDurability durability : {DbfDurability::Full, DbfDurability::Normal}) {
    SCOPED_TRACE(durability == DbfDurability::Full ? "FULL" : "NORMAL");
    DbfTableJournal journal;
    journal.configure(Table, durability, static_cast<U16>(recordOffset(1)), 11);
    journal.stageRecordBytes(recordOffset(2), asBytes(before.c_str()), asBytes(after.c_str()));
    bosSetFault(BosFault::Sync, 1, EIO);
    const UtStatus flushed = journal.flush();
    bosClearFaults();
    EXPECT_EQ(durability == DbfDurability::Full ? UTFAILURE : UTSUCCESS, flushed);
    EXPECT_EQ(durability == DbfDurability::Full ? 0u : 1u, journalsIn(Dir).size());
    journal.close();
    utCurrentErrors().clear();
  }
}

}  // namespace
