/*
 * Sorts generated records and compares the output with std::stable_sort, or checks neighbours in
 * pairs where the test supplies its own key comparison. The main tests run over one table of
 * memory budgets, so the same order has to come out whether the records stay in memory or are
 * spilled and merged. A sort is used in a fixed order: record length, keys and budget, then
 * records, then output until a null pointer. Errors collect in a shared current list, which tests
 * that count them clear first.
 */
#include "util/sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "util/error.h"

namespace {

using Record = std::array<U8, 16>;

// Records with few distinct keys, so that the order among equal keys is tested too; bytes
// 8..11 carry the input position.
std::vector<Record> makeRecords(size_t count, U32 distinctKeys) {
  // The fixed seed gives the same records on every run, so a failure can be repeated.
  std::mt19937 rng(12345);
  std::vector<Record> records(count);
  for (size_t i = 0; i < count; ++i) {
    Record& r = records[i];
    U32 key = rng() % distinctKeys;
    // Multiplying by an odd constant maps distinct keys to distinct 32-bit values, whose four
    // bytes are then written twice. Key 1 gives 0x9E3779B1, stored as B1 79 37 9E B1 79 37 9E, so
    // byte order differs from the numeric order of the keys.
    for (int b = 0; b < 8; ++b) r[b] = static_cast<U8>((key * 2654435761u) >> (b % 4 * 8));
    U32 pos = static_cast<U32>(i);
    std::memcpy(r.data() + 8, &pos, 4);
    U32 extra = rng();
    std::memcpy(r.data() + 12, &extra, 4);
  }
  return records;
}

std::vector<Record> runSort(UtSort& sort, const std::vector<Record>& input) {
  for (const Record& r : input) EXPECT_EQ(sort.add(r.data()), UTSUCCESS);
  std::vector<Record> out;
  out.reserve(input.size());
  for (;;) {
    const U8* p = nullptr;
    // Success with a null pointer marks the end of the output. Since p is reset before each call,
    // a failure that leaves it alone also ends the loop instead of repeating the last record.
    EXPECT_EQ(sort.getSorted(p), UTSUCCESS);
    if (!p) break;
    // Records shorter than 16 bytes leave the rest zero, so the copy never holds stray bytes.
    Record r{};
    std::memcpy(r.data(), p, sort.getRecordLength());
    out.push_back(r);
  }
  return out;
}

U32 loadU32(const U8* p) {
  U32 v;
  std::memcpy(&v, p, 4);
  return v;
}

struct BudgetCase {
  const char* Name;
  size_t Budget;
  size_t Count;
  bool Spills;
};
// The budget is weighed against count times record length: 200000 records of 16 bytes are 3200000
// bytes, over twelve times the 262144 of the third case, so it has to write several runs. Spills
// is checked as a run count above 1.
const BudgetCase BUDGETS[] = {
    {"in memory", UT_SORT_DEFAULT_MEMORY, 20000, false},
    {"in memory, blocks merged", UT_SORT_DEFAULT_MEMORY, 300000, false},
    {"several runs", 256u << 10, 200000, true},
    {"merge passes", UT_SORT_MIN_MEMORY, 60000, true},  // more runs than one merge takes
};

TEST(UtSort, BytesAscendingMatchesStableSortAtEveryBudget) {
  for (const BudgetCase& c : BUDGETS) {
    utCurrentErrors().clear();
    std::vector<Record> input = makeRecords(c.Count, 5000);
    UtSort sort;
    ASSERT_EQ(sort.setRecordLength(16), UTSUCCESS);
    ASSERT_EQ(sort.addKey(ST_ASCENDING, 0, 8), UTSUCCESS);
    ASSERT_EQ(sort.setMemoryBudget(c.Budget), UTSUCCESS);
    std::vector<Record> got = runSort(sort, input);
    std::vector<Record> expected = input;
    // Only the first 8 bytes are compared, yet whole records are checked below. Records with equal
    // keys therefore have to keep their input order, also across blocks and runs.
    std::stable_sort(expected.begin(), expected.end(),
                     [](const Record& a, const Record& b) { return std::memcmp(a.data(), b.data(), 8) < 0; });
    EXPECT_EQ(sort.getCount(), c.Count) << c.Name;
    EXPECT_EQ(sort.getRunCount() > 1, c.Spills) << c.Name << ": " << sort.getRunCount();
    EXPECT_TRUE(got == expected) << c.Name;
    EXPECT_EQ(utCurrentErrors().getCount(), 0u) << c.Name;
  }
}

TEST(UtSort, DescendingAndUnsignedKeysCombine) {
  for (const BudgetCase& c : BUDGETS) {
    std::vector<Record> input = makeRecords(c.Count, 300);
    UtSort sort;
    ASSERT_EQ(sort.setRecordLength(16), UTSUCCESS);
    // The first key is two bytes in descending order, and ties are settled by the random number at
    // offset 12, ascending as a machine-order integer. The expected order is built the same way.
    ASSERT_EQ(sort.addKey(ST_ASCENDING | ST_DSEND, 0, 2), UTSUCCESS);
    ASSERT_EQ(sort.addKey(ST_UNSIGNED, 12, 4), UTSUCCESS);
    ASSERT_EQ(sort.setMemoryBudget(c.Budget), UTSUCCESS);
    std::vector<Record> got = runSort(sort, input);
    std::vector<Record> expected = input;
    std::stable_sort(expected.begin(), expected.end(), [](const Record& a, const Record& b) {
      int k = std::memcmp(a.data(), b.data(), 2);
      if (k != 0) return k > 0;
      return loadU32(a.data() + 12) < loadU32(b.data() + 12);
    });
    EXPECT_TRUE(got == expected) << c.Name;
  }
}

// The shape index building uses: key bytes compared by the caller, then the record number
// (machine order) compared by the caller and reversed for physically descending tags.
class CaseFoldingSort : public UtSort {
 public:
  U32 KeyZeroCalls = 0;

 protected:
  // The pointers are to the key's own bytes, not to the start of the record: key 1 is at offset 3
  // but is loaded from left directly. The result is always for ascending order; the sort reverses
  // it for a key added with ST_DSEND.
  int userCompareKey(U32 keyNumber, const U8* left, const U8* right, U32 length) override {
    if (keyNumber == 0) {
      ++KeyZeroCalls;
      for (U32 i = 0; i < length; ++i) {
        int a = std::tolower(left[i]), b = std::tolower(right[i]);
        if (a != b) return a - b;
      }
      return 0;
    }
    U32 a = loadU32(left), b = loadU32(right);
    // Subtracting would give the wrong sign for distant values: 3000000000 - 1 does not fit a
    // signed 32-bit int.
    return a < b ? -1 : (a > b ? 1 : 0);
  }
};

TEST(UtSort, UserCompareKeysLikeAnIndexBuild) {
  for (bool descendingRecords : {false, true}) {
    for (const BudgetCase& c : BUDGETS) {
      std::mt19937 rng(7);
      std::vector<Record> input(c.Count);
      for (size_t i = 0; i < input.size(); ++i) {
        Record& r = input[i];
        r.fill(0);
        // Three letters out of six give at most 216 keys once case is ignored, so even the
        // smallest case has many ties for the record number to settle.
        for (int b = 0; b < 3; ++b) {
          char letter = static_cast<char>('a' + rng() % 6);
          r[b] = static_cast<U8>(rng() % 2 ? std::toupper(letter) : letter);
        }
        U32 recno = static_cast<U32>(i + 1);
        // The number starts at offset 3, which is not aligned for a U32, so it is copied bytewise
        // here and in loadU32.
        std::memcpy(r.data() + 3, &recno, 4);
      }
      std::shuffle(input.begin(), input.end(), rng);  // records reach the sort out of order
      CaseFoldingSort sort;
      ASSERT_EQ(sort.setRecordLength(7), UTSUCCESS);
      ASSERT_EQ(sort.addKey(ST_USER_COMPARE, 0, 3), UTSUCCESS);
      ASSERT_EQ(sort.addKey(ST_USER_COMPARE | (descendingRecords ? ST_DSEND : 0), 3, 4), UTSUCCESS);
      ASSERT_EQ(sort.setMemoryBudget(c.Budget), UTSUCCESS);
      std::vector<Record> got = runSort(sort, input);
      ASSERT_EQ(got.size(), input.size());
      EXPECT_GT(sort.KeyZeroCalls, 0u);
      for (size_t i = 1; i < got.size(); ++i) {
        std::string a(got[i - 1].begin(), got[i - 1].begin() + 3), b(got[i].begin(), got[i].begin() + 3);
        for (char& ch : a) ch = static_cast<char>(std::tolower(ch));
        for (char& ch : b) ch = static_cast<char>(std::tolower(ch));
        ASSERT_LE(a, b) << c.Name << " at " << i;
        if (a == b) {
          U32 ra = loadU32(got[i - 1].data() + 3), rb = loadU32(got[i].data() + 3);
          // Record numbers are unique, so among equal keys the order must be strict; an equal pair
          // would mean a duplicated record.
          ASSERT_TRUE(descendingRecords ? ra > rb : ra < rb) << c.Name << " at " << i;
        }
      }
    }
  }
}

TEST(UtSort, EmptySortYieldsNothing) {
  UtSort sort;
  ASSERT_EQ(sort.setRecordLength(4), UTSUCCESS);
  // Starting from a non-null value proves that getSorted itself sets the pointer to null.
  const U8* p = reinterpret_cast<const U8*>(1);
  ASSERT_EQ(sort.getSorted(p), UTSUCCESS);
  EXPECT_EQ(p, nullptr);
}

TEST(UtSort, MisuseIsRefusedWithOneError) {
  // When a preparing call fails, Run returns UTSUCCESS, which fails the case; UTFAILURE can thus
  // come only from the call under test.
  struct Case {
    const char* Name;
    UtStatus (*Run)(UtSort&);
  } cases[] = {
      {"record length 0", [](UtSort& s) { return s.setRecordLength(0); }},
      {"record too long", [](UtSort& s) { return s.setRecordLength(UT_SORT_MAX_RECORD + 1); }},
      {"key before length", [](UtSort& s) { return s.addKey(ST_ASCENDING, 0, 1); }},
      {"key outside record",
       [](UtSort& s) { return s.setRecordLength(8) == UTSUCCESS ? s.addKey(ST_ASCENDING, 4, 5) : UTSUCCESS; }},
      {"unknown kind", [](UtSort& s) { return s.setRecordLength(8) == UTSUCCESS ? s.addKey(8, 0, 4) : UTSUCCESS; }},
      {"odd unsigned", [](UtSort& s) { return s.setRecordLength(8) == UTSUCCESS ? s.addKey(ST_UNSIGNED, 0, 3) : UTSUCCESS; }},
      {"slot without length",
       [](UtSort& s) {
         U8* slot;
         return s.nextSlot(slot);
       }},
      {"slot after output",
       [](UtSort& s) {
         const U8* p;
         U8* slot;
         // Asking for output, even from an empty sort, ends the input phase, so the slot is
         // refused.
         if (s.setRecordLength(4) != UTSUCCESS || s.getSorted(p) != UTSUCCESS) return UTSUCCESS;
         return s.nextSlot(slot);
       }},
      {"key after records",
       [](UtSort& s) {
         U8* slot;
         // Taking a slot already counts as having records, and keys can no longer be added.
         if (s.setRecordLength(4) != UTSUCCESS || s.nextSlot(slot) != UTSUCCESS) return UTSUCCESS;
         return s.addKey(ST_ASCENDING, 0, 4);
       }},
  };
  for (const Case& c : cases) {
    utCurrentErrors().clear();
    UtSort sort;
    EXPECT_EQ(c.Run(sort), UTFAILURE) << c.Name;
    EXPECT_EQ(utCurrentErrors().getCount(), 1u) << c.Name;
    EXPECT_EQ(utLastErrorNumber(), UT_ERR_BAD_ARGUMENT) << c.Name;
  }
  utCurrentErrors().clear();
}

TEST(UtSort, SpillFailureIsReportedAndEndsTheSort) {
  utCurrentErrors().clear();
  const char* old = std::getenv("TMPDIR");
  // The value is copied because setenv may invalidate the pointer that getenv returned.
  std::string saved = old ? old : "";
  setenv("TMPDIR", "/nonexistent-dir-for-scratch", 1);
  UtSort sort;
  ASSERT_EQ(sort.setRecordLength(16), UTSUCCESS);
  ASSERT_EQ(sort.setMemoryBudget(UT_SORT_MIN_MEMORY), UTSUCCESS);
  Record r{};
  UtStatus status = UTSUCCESS;
  U32 added = 0;
  // The failing add is counted too, as the increment runs before status is tested. A count below
  // 10000 means that the failure came before the last permitted add.
  for (; added < 10000 && status == UTSUCCESS; ++added) status = sort.add(r.data());
  if (old) setenv("TMPDIR", saved.c_str(), 1);
  else unsetenv("TMPDIR");
  EXPECT_EQ(status, UTFAILURE);
  EXPECT_LT(added, 10000u);
  EXPECT_EQ(utCurrentErrors().getCount(), 1u);
  EXPECT_EQ(utLastErrorNumber(), UT_ERR_PATH_NOT_FOUND);
  const U8* p = nullptr;
  // The failure sticks: output is refused as well, rather than giving only the records still in
  // memory.
  EXPECT_EQ(sort.getSorted(p), UTFAILURE);
  EXPECT_EQ(p, nullptr);
  utCurrentErrors().clear();
}

}  // namespace
