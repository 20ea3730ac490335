// The .ntx codec and tree: pinned header and page bytes, splits and merges with small pages
// against an ordered model, the builder, unique indexes, the fixture of another library, the
// lock byte, and damaged pages (1260, never a crash).
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <set>

#include "dbase/formats/ntx_expression.h"
#include "dbase/formats/ntx_lock.h"
#include "index_file_support.h"
#include "util/endian.h"

using namespace dbftest;

namespace {

// Orders the model the way the tree is expected to list its entries. Descending turns round the
// key comparison alone; entries with equal keys stay in ascending record number in both
// directions. With descending set, (B, 4), (B, 9), (A, 2) is the sorted order.
struct ModelOrder {
  bool descending;
  bool operator()(const NtxEntry& a, const NtxEntry& b) const {
    int c = a.Key.compare(b.Key);
    if (descending) c = -c;
    if (c != 0) return c < 0;
    return a.Recno < b.Recno;
  }
};
using Model = std::set<NtxEntry, ModelOrder>;

// Tests create a file with buildNtx, attach Tree to it with open(), then make the same changes to
// Tree and to a Model and compare the two with expectTreeMatches. Tree works through the raw
// pointer taken from Handle, so after Handle.reset() it must not be used until open() has run
// again.
class NtxTreeTest : public IndexFileTest {
 protected:
  // An empty index of `keyLength`-byte keys; MaxKeys / MinKeys replaced when given.
  NtxFileHeader makeHeader(U16 keyLength, U16 maxKeys = 0, U16 minKeys = 0, bool descending = false,
                           bool unique = false) {
    NtxFileHeader h = ntxNewHeader(keyLength, 0, "NAME", unique, descending, "");
    // A maxKeys of 0 keeps the capacity ntxNewHeader computed, and minKeys is then ignored; to
    // change one, pass both.
    if (maxKeys != 0) {
      h.MaxKeys = maxKeys;
      h.MinKeys = minKeys;
    }
    return h;
  }
  void open(const std::string& file) {
    ASSERT_EQ(bosFileOpen(file, BOS_OPEN_READ_WRITE, &Handle), UTSUCCESS);
    ASSERT_EQ(Tree.open(Handle.get()), UTSUCCESS);
  }
  // Every entry forwards and backwards, the first entry of every key by seek, and verify.
  void expectTreeMatches(const Model& model) {
    U64 count = 0;
    // The structure is verified before any walk, so a broken page is reported as such and not as a
    // wrong key. The error text is read on failure alone, when there is a recorded error to read.
    ASSERT_EQ(Tree.verify(&count), UTSUCCESS) << utCurrentErrors().getLastError()->Text;
    ASSERT_EQ(count, model.size());
    NtxCursor c;
    ASSERT_EQ(Tree.first(&c), UTSUCCESS);
    for (const NtxEntry& e : model) {
      ASSERT_FALSE(c.atEnd());
      ASSERT_EQ(c.current().Key, e.Key);
      ASSERT_EQ(c.current().Recno, e.Recno);
      // Stepping past the last entry is a success that leaves the cursor at its end, not an error.
      // An empty model skips both loops, and the cursor must be at its end straight after first()
      // and last().
      ASSERT_EQ(Tree.next(&c), UTSUCCESS);
    }
    EXPECT_TRUE(c.atEnd());
    ASSERT_EQ(Tree.last(&c), UTSUCCESS);
    for (auto it = model.rbegin(); it != model.rend(); ++it) {
      ASSERT_FALSE(c.atEnd());
      ASSERT_EQ(c.current().Key, it->Key);
      ASSERT_EQ(c.current().Recno, it->Recno);
      ASSERT_EQ(Tree.prev(&c), UTSUCCESS);
    }
    EXPECT_TRUE(c.atEnd());
    for (const NtxEntry& e : model) {
      ASSERT_EQ(Tree.seek(&c, e.Key), UTSUCCESS);
      ASSERT_FALSE(c.atEnd());
      EXPECT_EQ(c.current().Key, e.Key);
      // Record number 0 sorts before the real ones, which start at 1, so lower_bound gives the
      // first entry of the key in either direction. With records 4 and 9 under one key, the seek
      // must land on 4 both times the loop reaches that key.
      EXPECT_EQ(c.current().Recno, model.lower_bound(NtxEntry{0, 0, e.Key})->Recno);
    }
  }

  BosFilePtr Handle;
  NtxTree Tree;
};

TEST_F(NtxTreeTest, HeaderAndPageBytesArePinned) {
  NtxFileHeader h = ntxNewHeader(10, 2, "CUST->NAME", true, false, "");
  // 50 is the largest count that leaves room for one entry more: a table of 2 x 52 = 104 bytes and
  // 51 entries of 18 bytes make 1022 of the 1024 bytes. MinKeys is half of it.
  EXPECT_EQ(h.MaxKeys, 50);
  EXPECT_EQ(h.MinKeys, 25);
  EXPECT_EQ(ntxNewHeader(1, 0, "X", false, false, "").MaxKeys, 90);
  // Three entries of 258 bytes and a table of 8 fit in a page; a capacity of 3 would need 10 + 4 x
  // 258 = 1042 bytes.
  EXPECT_EQ(ntxNewHeader(250, 0, "X", false, false, "").MaxKeys, 2);
  std::vector<U8> bytes(NTX_HEADER_LENGTH);
  // The two bytes differ, so a swapped byte order would show: the low byte 2 must come before 1.
  h.Version = 0x0102;
  h.RootNode = 0x400;
  h.encode(bytes);
  const std::vector<U8> start = {6, 0, 2, 1, 0, 4, 0, 0, 0, 0, 0, 0, 18, 0, 10, 0, 2, 0, 50, 0, 25, 0, 'C'};
  EXPECT_EQ(std::vector<U8>(bytes.begin(), bytes.begin() + 23), start);
  EXPECT_EQ(utLoadLe16(bytes.data() + 278), 1);
  NtxFileHeader back;
  ASSERT_EQ(back.decode(bytes, "t.ntx"), UTSUCCESS);
  EXPECT_EQ(back.KeyExpr, "CUST->NAME");
  EXPECT_EQ(back.MaxKeys, 50);

  NtxNode node;
  node.Entries.push_back(NtxEntry{0, 7, "ABC"});
  std::vector<U8> page(NTX_PAGE_SIZE);
  ntxEncodePage(node, h, page);
  EXPECT_EQ(utLoadLe16(page.data()), 1);
  EXPECT_EQ(utLoadLe16(page.data() + 2), 104);  // slot 0: right after the 52-slot table
  // The slot after the single key is filled as well, one entry further on: 104 + 18 = 122. Within
  // an entry the record number is at 4 and the key at 8, hence the reads at 108 and 112.
  EXPECT_EQ(utLoadLe16(page.data() + 4), 122);
  EXPECT_EQ(utLoadLe32(page.data() + 104 + 4), 7u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(page.data()) + 112, 10), "ABC       ");
}

// One random run. maxKeys 0 takes the capacity ntxNewHeader computes, and minKeys then has no
// effect.
struct SplitCase {
  const char* name;
  U16 keyLength, maxKeys, minKeys;
  bool descending;
  int distinctKeys;  // key space: fewer values give more equal keys
  int operations;
};

TEST_F(NtxTreeTest, SplitsAndMergesWithSmallPagesKeepEveryKeyFindable) {
  const SplitCase cases[] = {
      {"three per page", 200, 3, 1, false, 1000, 500},
      {"four per page (creator capacity)", 180, 0, 0, false, 1000, 500},
      {"five per page", 150, 5, 2, false, 1000, 500},
      {"five per page, many equal keys", 150, 5, 2, false, 6, 400},
      {"four per page, descending", 180, 0, 0, true, 50, 400},
  };
  for (const SplitCase& sc : cases) {
    SCOPED_TRACE(sc.name);
    // The name is made of the values that tell the cases apart, so no two of them write the same
    // file: split51000, split56 and split0d50, for example.
    std::string file = path(std::string("split") + std::to_string(sc.maxKeys) + (sc.descending ? "d" : "") +
                            std::to_string(sc.distinctKeys) + ".ntx");
    NtxFileHeader h = makeHeader(sc.keyLength, sc.maxKeys, sc.minKeys, sc.descending);
    if (sc.maxKeys == 0) {
      ASSERT_EQ(h.MaxKeys, 4);
    }
    buildNtx(file, h, {});
    open(file);
    Model model(ModelOrder{sc.descending});
    // The fixed seed repeats the same operations on every run, so a failure can be reproduced.
    std::mt19937 rng(42);
    U32 recno = 0;
    U64 peakSize = 0;
    for (int op = 0; op < sc.operations; ++op) {
      // The first half of the run inserts about 70 times in 100 and the second about 35, so the
      // tree grows and then shrinks through merges. In 500 operations that is roughly 100 entries
      // at the middle and 25 at the end. An empty model forces an insert, since there is nothing
      // to remove.
      bool insert = model.empty() || rng() % 100 < (op < sc.operations / 2 ? 70 : 35);
      if (insert) {
        // Each insert takes a new record number, so a key may repeat but a key and record pair
        // cannot; a plain index refuses such a pair.
        NtxEntry e{0, ++recno, padKey("K" + std::to_string(rng() % sc.distinctKeys), sc.keyLength)};
        ASSERT_EQ(Tree.insert(e.Key, e.Recno), UTSUCCESS);
        model.insert(e);
      } else {
        auto it = model.begin();
        std::advance(it, rng() % model.size());
        ASSERT_EQ(Tree.remove(it->Key, it->Recno), UTSUCCESS) << utCurrentErrors().getLastError()->Text;
        // Erased after the tree's removal, because the iterator still supplies the key and record
        // number there.
        model.erase(it);
      }
      if (op % 25 == 0) {
        // The helper's ASSERTs return from the helper alone; this wrapper is what stops the test
        // as well.
        ASSERT_NO_FATAL_FAILURE(expectTreeMatches(model));
      }
      U64 size = 0;
      ASSERT_EQ(bosFileSize(Handle.get(), &size), UTSUCCESS);
      // Measured after every operation, not just at the checks, so that the limit tested at the
      // end is the true peak.
      peakSize = std::max(peakSize, size);
    }
    ASSERT_NO_FATAL_FAILURE(expectTreeMatches(model));
    // Deleting everything and inserting as many again reuses the freed pages.
    while (!model.empty()) {
      ASSERT_EQ(Tree.remove(model.begin()->Key, model.begin()->Recno), UTSUCCESS);
      model.erase(model.begin());
    }
    ASSERT_NO_FATAL_FAILURE(expectTreeMatches(model));
    for (int i = 0; i < 60; ++i) {
      // 17 keys over 60 entries give each key three or four records, so equal keys pass through
      // the reused pages too.
      NtxEntry e{0, ++recno, padKey("R" + std::to_string(i % 17), sc.keyLength)};
      ASSERT_EQ(Tree.insert(e.Key, e.Recno), UTSUCCESS);
      model.insert(e);
    }
    ASSERT_NO_FATAL_FAILURE(expectTreeMatches(model));
    U64 size = 0;
    ASSERT_EQ(bosFileSize(Handle.get(), &size), UTSUCCESS);
    EXPECT_LE(size, peakSize);
    Handle.reset();
  }
}

TEST_F(NtxTreeTest, BuilderFillsEveryPageAtLeastToMinKeys) {
  // At four keys a page, a tree of one, two or three levels holds at most 4, 24 or 124 entries (5
  // x 5 x 5 - 1 = 124). The counts lie on both sides of these limits, where the last pages of a
  // level come out nearly empty; 700 needs a fifth level, as four hold 624.
  for (size_t n : {0, 1, 4, 5, 6, 24, 25, 26, 124, 125, 126, 700}) {
    SCOPED_TRACE(n);
    std::string file = path("built" + std::to_string(n) + ".ntx");
    NtxFileHeader h = makeHeader(180);
    Model model(ModelOrder{false});
    // Three records share each key. The set also puts the keys in text order, B10 before B2, so
    // the builder receives its entries sorted.
    for (size_t i = 0; i < n; ++i) model.insert(NtxEntry{0, static_cast<U32>(i + 1), padKey("B" + std::to_string(i / 3), 180)});
    buildNtx(file, h, std::vector<NtxEntry>(model.begin(), model.end()));
    open(file);
    ASSERT_NO_FATAL_FAILURE(expectTreeMatches(model));
    // The record number is above all the others, so the entry belongs right after the existing B0
    // records. At n = 4 the page is already full and this fifth entry has to split it.
    NtxEntry e{0, 9999, padKey("B0", 180)};
    ASSERT_EQ(Tree.insert(e.Key, e.Recno), UTSUCCESS);
    model.insert(e);
    ASSERT_NO_FATAL_FAILURE(expectTreeMatches(model));
    Handle.reset();
  }
}

TEST_F(NtxTreeTest, UniqueDuplicateAndMissingEntries) {
  std::string file = path("u.ntx");
  buildNtx(file, makeHeader(10, 0, 0, false, true), {});
  open(file);
  ASSERT_EQ(Tree.insert(padKey("A", 10), 5), UTSUCCESS);
  ASSERT_EQ(Tree.insert(padKey("A", 10), 3), UTSUCCESS);  // the key is present: nothing added
  EXPECT_EQ(Tree.remove(padKey("A", 10), 3), UTSUCCESS);  // never held: nothing to do
  Model model(ModelOrder{false});
  // The first record to bring a key keeps it: record 5 stays, and neither call for record 3 left a
  // trace.
  model.insert(NtxEntry{0, 5, padKey("A", 10)});
  ASSERT_NO_FATAL_FAILURE(expectTreeMatches(model));
  Handle.reset();

  std::string plain = path("p.ntx");
  buildNtx(plain, makeHeader(10), {});
  open(plain);
  ASSERT_EQ(Tree.insert(padKey("A", 10), 5), UTSUCCESS);
  // Every change raises the header's change counter, so other processes notice it.
  std::string bytes = readAll(plain);
  // The file is read while the tree is still open, so the insert must have written the header by
  // the time it returned.
  EXPECT_EQ(utLoadLe16(reinterpret_cast<const U8*>(bytes.data()) + 2), 1);
  // In a plain index the same key and record pair is an error, whereas a unique index accepts a
  // repeated key without adding it. The removal below differs in the same way: a missing entry
  // fails here.
  EXPECT_EQ(Tree.insert(padKey("A", 10), 5), UTFAILURE);
  EXPECT_EQ(utLastErrorNumber(), ERR_NTX_CORRUPT);
  // Cleared so that the count of 1 below covers the failed removal alone.
  utCurrentErrors().clear();
  EXPECT_EQ(Tree.remove(padKey("B", 10), 5), UTFAILURE);
  EXPECT_EQ(utLastErrorNumber(), ERR_NTX_KEY_NOT_FOUND);
  EXPECT_EQ(utCurrentErrors().getCount(), 1u);
}

// Minimal reading of a dBASE III table: the bytes of column `name` of every record.
std::vector<std::string> columnValues(const std::string& bytes, const std::string& name) {
  const U8* p = reinterpret_cast<const U8*>(bytes.data());
  U32 records = utLoadLe32(p + 4);
  U16 headerLength = utLoadLe16(p + 8);
  U16 recordLength = utLoadLe16(p + 10);
  // The first byte of a record is its deletion mark, so the columns start at 1.
  U32 offset = 1, width = 0;
  for (U32 at = 32; at + 32 <= headerLength && p[at] != 0x0D; at += 32) {
    std::string field(reinterpret_cast<const char*>(p + at), strnlen(reinterpret_cast<const char*>(p + at), 11));
    if (field == name) {
      width = p[at + 16];
      break;
    }
    offset += p[at + 16];
  }
  std::vector<std::string> values;
  // The deletion mark is not looked at, so deleted records are included and values[r] belongs to
  // record r + 1. A name that is not found leaves the width at 0, which makes each value empty.
  for (U32 r = 0; r < records; ++r) values.push_back(bytes.substr(headerLength + r * recordLength + offset, width));
  return values;
}

TEST_F(NtxTreeTest, FixtureOfAnotherLibraryReadsEveryKey) {
  std::string dir = std::string(DBF_FIXTURES_DIR) + "/incubus__DBD-XBase/t/";
  if (!std::filesystem::exists(dir + "ntx-char.ntx")) GTEST_SKIP() << "fixtures absent: " << dir;
  std::vector<std::string> values = columnValues(readAll(dir + "ntx-char.dbf"), "V1");
  ASSERT_FALSE(values.empty());
  ASSERT_EQ(bosFileOpen(dir + "ntx-char.ntx", BOS_OPEN_READ, &Handle), UTSUCCESS);
  ASSERT_EQ(Tree.open(Handle.get()), UTSUCCESS);
  U64 count = 0;
  ASSERT_EQ(Tree.verify(&count), UTSUCCESS);
  EXPECT_EQ(count, values.size());
  Model model(ModelOrder{false});
  for (size_t r = 0; r < values.size(); ++r) model.insert(NtxEntry{0, static_cast<U32>(r + 1), padKey(values[r], Tree.header().KeyLength)});
  NtxCursor c;
  ASSERT_EQ(Tree.first(&c), UTSUCCESS);
  std::string previous;
  for (size_t i = 0; i < values.size(); ++i) {
    ASSERT_FALSE(c.atEnd());
    // The range is checked with ASSERT before the record number is used as an index into values.
    ASSERT_GE(c.current().Recno, 1u);
    ASSERT_LE(c.current().Recno, values.size());
    EXPECT_EQ(c.current().Key, padKey(values[c.current().Recno - 1], Tree.header().KeyLength));
    EXPECT_LE(previous, c.current().Key);
    previous = c.current().Key;
    ASSERT_EQ(Tree.next(&c), UTSUCCESS);
  }
  EXPECT_TRUE(c.atEnd());
  for (const std::string& v : values) {
    // Several records can hold the same value, so just the key the seek lands on is compared, not
    // the record number.
    ASSERT_EQ(Tree.seek(&c, padKey(v, Tree.header().KeyLength)), UTSUCCESS);
    ASSERT_FALSE(c.atEnd());
    EXPECT_EQ(c.current().Key, padKey(v, Tree.header().KeyLength));
  }
}

// Whether a process of its own could take `type` on byte `offset` of `file` (F_SETLK).
bool otherProcessCanLock(const std::string& file, off_t offset, short type) {
  // fcntl locks belong to a process and do not conflict with its own, so the question has to be
  // asked from a child. A child does not inherit its parent's locks, and its own vanish when it
  // exits, so the probe leaves nothing behind.
  pid_t pid = fork();
  if (pid == 0) {
    int fd = ::open(file.c_str(), O_RDWR);
    struct flock fl{};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = offset;
    fl.l_len = 1;
    // _exit ends the child without running the destructors and test code copied from the parent. A
    // file that cannot be opened counts as a lock refused.
    _exit(fd >= 0 && fcntl(fd, F_SETLK, &fl) == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(NtxTreeTest, LockByteIsSharedForReadersAndExclusiveForWriters) {
  std::string file = path("l.ntx");
  NtxFileHeader h = makeHeader(10);
  buildNtx(file, h, {});
  open(file);
  {
    NtxIndexLock lock;
    ASSERT_EQ(lock.acquire(Handle.get(), Tree.header(), false), UTSUCCESS);
    EXPECT_TRUE(otherProcessCanLock(file, NTX_LOCK_OFFSET, F_RDLCK));
    EXPECT_FALSE(otherProcessCanLock(file, NTX_LOCK_OFFSET, F_WRLCK));
  }
  {
    NtxIndexLock lock;
    ASSERT_EQ(lock.acquire(Handle.get(), Tree.header(), true), UTSUCCESS);
    EXPECT_FALSE(otherProcessCanLock(file, NTX_LOCK_OFFSET, F_RDLCK));
  }
  // Both locks ended with their scopes, with no explicit release, so even a writer gets the byte
  // now.
  EXPECT_TRUE(otherProcessCanLock(file, NTX_LOCK_OFFSET, F_WRLCK));
  h.Flags |= NTX_ALT_LOCK;
  EXPECT_EQ(h.lockOffset(), NTX_ALT_LOCK_OFFSET);
}

}  // namespace

namespace {

// The rows fix these rules: an alias goes when it is FIELD or the table's file name without
// extension, in any letter case; other aliases and quoted text stay. With flags 6, DESCEND is
// taken off and makes the index descending if it wraps the whole key, so DESCEND(A)+B is left
// alone. With flags 7 the key keeps its DESCEND, the direction comes from the header's Descending
// field, and the FOR expression loses its aliases too.
TEST(NtxExpressions, DescendAndAliasesAreStripped) {
  struct Case {
    const char* key;
    U8 flags;
    U16 descending;
    const char* forExpr;
    const char* table;
    const char* expectKey;
    bool expectDescending;
    const char* expectFor;
  } cases[] = {
      {"CUSTOMER->NAME + CUSTOMER->CITY", 6, 0, "", "/d/customer.dbf", "NAME + CITY", false, ""},
      {"customer->NAME", 6, 0, "", "/d/CUSTOMER.DBF", "NAME", false, ""},
      {"FIELD->NAME+field -> CITY", 6, 0, "", "t.dbf", "NAME+CITY", false, ""},
      {"OTHER->NAME", 6, 0, "", "t.dbf", "OTHER->NAME", false, ""},
      {"NAME+'T->X'", 6, 0, "", "t.dbf", "NAME+'T->X'", false, ""},
      {"DESCEND(NAME)", 6, 0, "", "t.dbf", "NAME", true, ""},
      {"descend( UPPER(T->NAME) )", 6, 0, "", "t.dbf", "UPPER(NAME)", true, ""},
      {"DESCEND(A)+B", 6, 0, "", "t.dbf", "DESCEND(A)+B", false, ""},
      {"DESCEND(NAME)", 7, 0, "T->AGE > 3", "t.dbf", "DESCEND(NAME)", false, "AGE > 3"},
      {"NAME", 7, 1, "", "t.dbf", "NAME", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    NtxFileHeader h;
    h.Flags = c.flags;
    h.KeyExpr = c.key;
    h.Descending = c.descending;
    h.ForExpr = c.forExpr;
    NtxExpressions e = ntxExpressions(h, c.table);
    EXPECT_EQ(e.KeyExpr, c.expectKey);
    EXPECT_EQ(e.Descending, c.expectDescending);
    EXPECT_EQ(e.ForExpr, c.expectFor);
  }
}

}  // namespace

namespace {

class NtxSharingTest : public IndexFileTest {};

// Several processes insert into and delete from one index, each change under the exclusive
// lock byte and each reading the header afresh: no change is lost and the tree stays sound.
TEST_F(NtxSharingTest, ProcessesChangingOneIndexUnderItsLockLoseNothing) {
  const std::string file = path("shared.ntx");
  buildNtx(file, ntxNewHeader(150, 0, "NAME", false, false, ""), {});  // five entries a page
  const int processes = 4, perProcess = 150;
  std::vector<pid_t> children;
  for (int p = 0; p < processes; ++p) {
    pid_t pid = fork();
    if (pid == 0) {
      // A failed expectation in a child would not reach the parent's results, so failures are
      // counted and passed on as the exit status: 2 for a failed open, 1 for a failed change.
      int failures = 0;
      BosFilePtr handle;
      NtxTree tree;
      if (bosFileOpen(file, BOS_OPEN_READ_WRITE, &handle) != UTSUCCESS || tree.open(handle.get()) != UTSUCCESS) _exit(2);
      for (int i = 0; i < perProcess; ++i) {
        // Declared inside the loop, so one lock covers the insert and the removal of a round and
        // is released before the next, which lets the other processes in between.
        NtxIndexLock lock;
        if (lock.acquire(handle.get(), tree.header(), true) != UTSUCCESS) ++failures;
        // Steps of 1000 keep the record numbers of the processes apart, while all of them use the
        // same 37 keys and so work on the same pages.
        U32 recno = static_cast<U32>(p * 1000 + i + 1);
        if (tree.insert(padKey("K" + std::to_string(i % 37), 150), recno) != UTSUCCESS) ++failures;
        // Every third entry is taken out again.
        if (i % 3 == 2 && tree.remove(padKey("K" + std::to_string((i - 1) % 37), 150), recno - 1) != UTSUCCESS)
          ++failures;
      }
      _exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  // All the children must have ended before the tree is checked. EXPECT lets the loop go on, so
  // the others are waited for even when one has failed.
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  BosFilePtr handle;
  NtxTree tree;
  ASSERT_EQ(bosFileOpen(file, BOS_OPEN_READ_WRITE, &handle), UTSUCCESS);
  ASSERT_EQ(tree.open(handle.get()), UTSUCCESS);
  U64 count = 0;
  ASSERT_EQ(tree.verify(&count), UTSUCCESS);
  // Round i = 2 removes what round 1 inserted, and so on, so the entries with i % 3 == 1 are gone:
  // 100 of 150 remain per process, 400 in all.
  std::set<std::pair<std::string, U32>> expected;
  for (int p = 0; p < processes; ++p)
    for (int i = 0; i < perProcess; ++i)
      if (i % 3 != 1) expected.insert({padKey("K" + std::to_string(i % 37), 150), static_cast<U32>(p * 1000 + i + 1)});
  std::set<std::pair<std::string, U32>> found;
  NtxCursor c;
  ASSERT_EQ(tree.first(&c), UTSUCCESS);
  while (!c.atEnd()) {
    found.insert({c.current().Key, c.current().Recno});
    ASSERT_EQ(tree.next(&c), UTSUCCESS);
  }
  // A set would hide an entry listed twice, so the number counted by verify is compared as well.
  EXPECT_EQ(count, expected.size());
  EXPECT_EQ(found, expected);
}

}  // namespace
