// Lock positions of every scheme: the pinned values, the per-scheme table, extreme header
// values and record numbers, and the pause sequence of the waiting locks.
#include "dbase/table/lock_scheme.h"

#include <gtest/gtest.h>

namespace {

// Checks the byte positions that table locks use under each locking scheme, and the growing pauses
// between lock attempts. A layout made of scheme, data start, record width and production flag is
// handed to the functions for record, header, memo header and file locks, and the answers are
// compared with fixed numbers. Some schemes count record positions down from a high address and
// others add to a base or to the record's place in the file. That decides where the file lock must
// lie to meet the record locks and which record numbers have no 32-bit position. No file is locked
// here; the tests work on numbers alone.
DbfLockLayout layout(DbfLockingScheme scheme, U16 beginData = 65, U16 recWidth = 99, bool production = false) {
  return DbfLockLayout{scheme, beginData, recWidth, production};
}

// For records that must have a position. A refusal is reported with the record number and yields
// 0, so the caller's own comparison fails as well.
U32 recordOffset(const DbfLockLayout& l, U32 n) {
  U32 offset = 0;
  EXPECT_TRUE(dbfRecordLockOffset(l, n, &offset)) << "record " << n;
  return offset;
}

TEST(DbfLockScheme, BorlandRecordOneAndFileLockOfPinnedTable) {
  DbfLockLayout l = layout(BORLAND_LOCKING, 65, 99);
  // Positions count down as 0x6FFFFFFE - n, so record 1 is at 0x6FFFFFFD and record 3 at
  // 0x6FFFFFFB.
  EXPECT_EQ(recordOffset(l, 1), 0x6FFFFFFDu);
  DbfLockRegion file = dbfFileLockRegion(l);
  // The length is (0x6FFFFFFD - 65) / 100 = 18790481, where 100 is the record width plus one. The
  // region ends just below the table header byte at 0x6FFFFFFF.
  EXPECT_EQ(file.Length, 18790481u);
  EXPECT_EQ(file.Offset, 0x6EE147AEu);
  EXPECT_EQ(file.Offset + file.Length - 1, 0x6FFFFFFEu);  // last byte, inclusive
}

struct SchemeCase {
  const char* Name;
  DbfLockLayout Layout;
  U32 Record;
  U32 RecordOffset;
  DbfLockRegion Header;
  DbfLockRegion MemoHeader;
  DbfLockRegion File;
};

TEST(DbfLockScheme, RegionsPerScheme) {
  // BeginData 65, RecWidth 99, record 3 (its first byte is 65 + 2 * 99 = 263).
  const U64 borlandK = (0x6FFFFFFDull - 65) / 100, foxK = (0x7FFFFFFDull - 65) / 100;
  // The regions are written as {offset, length}. In both count-down schemes the file region is
  // placed by its end, so the offset is the end minus k. The clipper row adds the record number to
  // 1000000000, and the plain fox row adds 0x40000000 to the record's own place, 263.
  const SchemeCase cases[] = {
      {"borland", layout(BORLAND_LOCKING), 3, 0x6FFFFFFB, {0x6FFFFFFF, 1}, {0x6FFFFFFE, 1}, {0x6FFFFFFF - borlandK, borlandK}},
      {"virtual", layout(UT_VIRTUAL_LOCKING), 3, 0x6FFFFFFB, {0x6FFFFFFF, 1}, {0x6FFFFFFE, 1}, {0x6FFFFFFF - borlandK, borlandK}},
      {"classic", layout(UT_CLASSIC_LOCKING), 3, 263, {0, 12}, {0, 12}, {0, 0x7FFFFFFF}},
      {"clipper", layout(CLIPPER_LOCKING), 3, 1000000003, {1000000000, 1}, {1000000000, 1}, {1000000001, 1000000000}},
      {"fox production", layout(FOX_LOCKING, 65, 99, true), 3, 0x7FFFFFFB, {0x7FFFFFFE, 1}, {0x40000000, 1},
       {0x7FFFFFFE - foxK, foxK}},
      {"fox plain", layout(FOX_LOCKING, 65, 99, false), 3, 0x40000000 + 263, {0x40000000, 1}, {0x40000000, 1},
       {0x40000001, 0x3FFFFFFE}},
  };
  for (const SchemeCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(recordOffset(c.Layout, c.Record), c.RecordOffset);
    EXPECT_EQ(dbfTableHeaderRegion(c.Layout), c.Header);
    EXPECT_EQ(dbfMemoHeaderRegion(c.Layout), c.MemoHeader);
    EXPECT_EQ(dbfFileLockRegion(c.Layout), c.File);
  }
}

// The range is half-open: the byte at Offset + Length is already outside.
bool inside(U64 byte, const DbfLockRegion& r) { return byte >= r.Offset && byte < r.Offset + r.Length; }

TEST(DbfLockScheme, FileLockMeetsRecordLocksButNotTheHeaderLock) {
  for (DbfLockLayout l : {layout(BORLAND_LOCKING), layout(FOX_LOCKING, 65, 99, true), layout(CLIPPER_LOCKING),
                          layout(FOX_LOCKING), layout(UT_CLASSIC_LOCKING)}) {
    SCOPED_TRACE(static_cast<int>(l.Scheme));
    DbfLockRegion file = dbfFileLockRegion(l);
    for (U32 n : {1u, 2u, 1000u, 10000000u}) {
      EXPECT_TRUE(inside(recordOffset(l, n), file)) << n;
    }
    // Classic locking is left out because its header region {0, 12} lies within its file region,
    // which starts at 0.
    if (l.Scheme != UT_CLASSIC_LOCKING) {
      EXPECT_FALSE(inside(dbfTableHeaderRegion(l).Offset, file));
    }
  }
  // The last record positions counted down: Borland's lowest covered record is k - 1, FoxPro's k.
  EXPECT_TRUE(inside(recordOffset(layout(BORLAND_LOCKING), 18790480), dbfFileLockRegion(layout(BORLAND_LOCKING))));
  // Record 21474835 lies at 0x7FFFFFFE - 21474835, which is exactly the first byte of the file
  // region; one record more would fall outside it.
  DbfLockLayout fox = layout(FOX_LOCKING, 65, 99, true);
  EXPECT_TRUE(inside(recordOffset(fox, 21474835), dbfFileLockRegion(fox)));
}

TEST(DbfLockScheme, ExtremeHeaderValuesAndRecordNumbersNeverOverflow) {
  // An arbitrary mark: the refused calls for record 0 get this variable, and the final check shows
  // that they did not write to it.
  U32 offset = 7;
  for (DbfLockingScheme scheme : {BORLAND_LOCKING, UT_CLASSIC_LOCKING, UT_VIRTUAL_LOCKING, CLIPPER_LOCKING, FOX_LOCKING})
    for (bool production : {false, true})
      for (U16 beginData : {U16(0), U16(65535)})
        for (U16 recWidth : {U16(0), U16(1), U16(65535)}) {
          DbfLockLayout l = layout(scheme, beginData, recWidth, production);
          SCOPED_TRACE(testing::Message() << scheme << " " << production << " " << beginData << " " << recWidth);
          EXPECT_FALSE(dbfRecordLockOffset(l, 0, &offset));  // records count from 1
          DbfLockRegion file = dbfFileLockRegion(l);
          EXPECT_GT(file.Length, 0u);
          // Keeps the whole region below the largest signed 32-bit offset, also for a data start
          // or record width of 0 or 65535.
          EXPECT_LE(file.Offset + file.Length, 0x7FFFFFFFu);
          U32 last = 0;
          if (dbfRecordLockOffset(l, 0xFFFFFFFF, &last)) {
            // Only schemes that add to the record start reach the last number, when it fits 32 bits.
            EXPECT_TRUE(scheme == UT_CLASSIC_LOCKING || (scheme == FOX_LOCKING && !production));
            // The record start is BeginData + (n - 1) * RecWidth. With BeginData 0 and width 1 the
            // last number gives 0xFFFFFFFE, which still fits in the classic scheme; with width
            // 65535 it cannot fit.
            EXPECT_LE(recWidth, 1);
          }
        }
  EXPECT_EQ(offset, 7u);  // untouched by refusals
}

TEST(DbfLockScheme, RecordNumbersAtTheEndsOfEachScheme) {
  U32 offset = 0;
  // Counting down from 0x6FFFFFFE, this record gets position 1. The next would get 0 and is
  // refused, so 1 is the lowest position given out; the production fox scheme behaves the same
  // from 0x7FFFFFFE.
  EXPECT_EQ(recordOffset(layout(BORLAND_LOCKING), 0x6FFFFFFD), 1u);
  EXPECT_FALSE(dbfRecordLockOffset(layout(BORLAND_LOCKING), 0x6FFFFFFE, &offset));
  EXPECT_EQ(recordOffset(layout(FOX_LOCKING, 65, 99, true), 0x7FFFFFFD), 1u);
  EXPECT_FALSE(dbfRecordLockOffset(layout(FOX_LOCKING, 65, 99, true), 0x7FFFFFFE, &offset));
  // 1000000000 + 3294967295 = 4294967295, the largest 32-bit value, so one record more is refused
  // instead of wrapping to a low offset.
  EXPECT_EQ(recordOffset(layout(CLIPPER_LOCKING), 3294967295u), 0xFFFFFFFFu);
  EXPECT_FALSE(dbfRecordLockOffset(layout(CLIPPER_LOCKING), 3294967296u, &offset));
  // Classic: 65535 + (n - 1) * 65535 = n * 65535 reaches 0xFFFFFFFF at n = 65537.
  EXPECT_EQ(recordOffset(layout(UT_CLASSIC_LOCKING, 65535, 65535), 65537), 0xFFFFFFFFu);
  EXPECT_FALSE(dbfRecordLockOffset(layout(UT_CLASSIC_LOCKING, 65535, 65535), 65538, &offset));
  // FoxPro without a production index adds 0x40000000: n * 65535 may reach 0xBFFFFFFF.
  EXPECT_EQ(recordOffset(layout(FOX_LOCKING, 65535, 65535), 49152), 0x40000000u + 49152u * 65535u);
  EXPECT_FALSE(dbfRecordLockOffset(layout(FOX_LOCKING, 65535, 65535), 49153, &offset));
}

TEST(DbfLockScheme, PausesGrowFourfoldUntilPastTheMaximum) {
  U32 pause = DBF_INIT_SLEEP_TIME;
  std::vector<U32> seen;
  // The value is stored before the next one is computed, so the list begins with the initial
  // pause. 320 maps to itself, which the last three entries show.
  for (int i = 0; i < 5; ++i, pause = dbfNextSleepTime(pause)) seen.push_back(pause);
  EXPECT_EQ(seen, (std::vector<U32>{20, 80, 320, 320, 320}));
}

}  // namespace
