// PACK's file work on real files: deleted records dropped, memo values of the kept records
// carried to a compacted memo file (dBASE III, dBASE IV, FoxPro with 64-byte blocks, Visual
// FoxPro with binary pointers and _NullFlags), and a failure injected at every step leaving
// the original table and memo file byte for byte, with no temporary file left behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "dbase/ddl/pack_files.h"
#include "table_image_builder.h"
#include "util/error.h"
#include "util/file.h"

namespace {

using dbftest::Column;
using dbftest::TableShape;
using Bytes = std::vector<U8>;

// Reads the whole file in binary mode, so comparisons are byte for byte. A file that cannot be
// opened gives an empty vector.
Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Selects the memo format, its block size and how a record stores its memo pointer.
enum class Layout { Dbase3, Dbase4, Fox64, Vfp64 };

// Values also holds the values of the deleted records, so record n is always at index n - 1,
// before and after the pack.
struct Fixture {
  std::string Table;
  std::string Memo;
  std::vector<std::string> Values;  // by record: "" for no memo
};

// Records: 1 (deleted), 2, 3 (no memo), 4 (deleted), 5; memo values of different sizes.
Fixture build(const dbftest::TempDir& dir, Layout layout) {
  // Record 5's value spans several blocks in each layout. With an 8-byte block header it takes
  // 1508 bytes: 3 blocks of 512, or 24 blocks of 64.
  const std::vector<std::string> values = {std::string(600, 'a'), "second", "", std::string(70, 'd'),
                                           std::string(1500, 'e')};
  const bool vfp = layout == Layout::Vfp64;
  std::vector<std::string> stored;
  for (const std::string& v : values)
    if (!v.empty()) stored.push_back(v);
  // Filled by the memo builders with the starting block of each stored value, in the order of
  // stored.
  std::vector<U32> blocks;
  Bytes memo;
  if (layout == Layout::Dbase3) memo = dbftest::buildDbt3(stored, blocks);
  if (layout == Layout::Dbase4) memo = dbftest::buildDbt4(512, stored, blocks);
  if (layout == Layout::Fox64 || vfp) {
    std::vector<dbftest::MemoValue> m;
    for (const std::string& v : stored) m.push_back({v});
    memo = dbftest::buildFpt(64, m, blocks);
  }
  TableShape shape;
  shape.Version = vfp ? DBF_FOXPRO3_FILE : layout == Layout::Fox64 ? DBF_FOXPRO_WITH_MEMO : layout == Layout::Dbase4 ? 0x8B : 0x83;
  shape.TableFlags = vfp ? DBF_TABLE_HAS_MEMO : 0;
  shape.Columns = {{"ID", 'C', 2}, {"M", 'M', static_cast<U16>(vfp ? 4 : 10)}};
  if (vfp) shape.Columns.push_back({"_NullFlags", '0', 1, 0, 0x05});
  // Advances for records with a memo only, since blocks has no entry for the empty value: record 3
  // gets 0 and record 4 takes blocks[2].
  size_t next = 0;
  for (size_t i = 0; i < values.size(); ++i) {
    // The first byte of a dBASE record is its deletion mark: an asterisk for deleted, a space for
    // live.
    std::string rec = (i == 0 || i == 3) ? "*" : " ";
    rec += "r" + std::to_string(i + 1);
    const U32 block = values[i].empty() ? 0 : blocks[next++];
    if (vfp) {
      U8 b[4];
      utStoreLe32(b, block);
      rec.append(reinterpret_cast<char*>(b), 4);
      rec.push_back(static_cast<char>(i));  // the null flags byte, carried whole
    } else {
      std::string digits = block ? std::to_string(block) : "";
      // Text pointers are right-aligned in ten characters; a record without a memo gets ten
      // spaces.
      rec += std::string(10 - digits.size(), ' ') + digits;
    }
    shape.Records.push_back(rec);
  }
  Fixture f;
  f.Table = dir.write("T.DBF", dbftest::buildTable(shape));
  f.Memo = dir.write(layout == Layout::Fox64 || vfp ? "T.FPT" : "T.DBT", memo);
  f.Values = values;
  return f;
}

// The job holds plain pointers to the two files, which stay owned here and are closed on return.
// The tests can therefore read the files again as soon as this function is back.
UtStatus pack(const Fixture& f, DbfPackFaultHook hook = nullptr) {
  BosFilePtr table, memo;
  if (bosFileOpen(f.Table, BOS_OPEN_EXCLUSIVE | BOS_OPEN_READ_WRITE, &table) ||
      bosFileOpen(f.Memo, BOS_OPEN_EXCLUSIVE | BOS_OPEN_READ_WRITE, &memo))
    return UTFAILURE;
  DbfPackJob job;
  job.TablePath = f.Table;
  job.MemoPath = f.Memo;
  job.Table = table.get();
  job.Memo = memo.get();
  job.Fault = std::move(hook);
  return dbfPackFiles(job);
}

// The memo value a record's pointer names, read the way each layout stores it.
std::string memoAt(const Bytes& memo, Layout layout, U32 block) {
  // A dBASE III value has no stored length: it starts at the block and runs up to the 0x1A byte.
  if (layout == Layout::Dbase3) {
    const size_t at = block * 512u;
    std::string out;
    for (size_t i = at; i < memo.size() && memo[i] != 0x1A; ++i) out.push_back(static_cast<char>(memo[i]));
    return out;
  }
  const size_t size = layout == Layout::Dbase4 ? 512 : 64;
  const size_t at = block * size;
  // dBASE IV stores a little-endian length that includes the 8-byte block header, FoxPro a
  // big-endian one that does not. For "second" these are 14 and 6, and both give 6 here.
  const U32 length = layout == Layout::Dbase4 ? utLoadLe32(&memo[at + 4]) - 8 : utLoadBe32(&memo[at + 4]);
  return std::string(memo.begin() + at + 8, memo.begin() + at + 8 + length);
}

// Recognizes temporary files by a '$' in the name, which the fixture's own file names do not
// contain.
bool noTemporaryFiles(const dbftest::TempDir& dir) {
  for (const auto& e : std::filesystem::directory_iterator(dir.Path))
    if (e.path().filename().string().find('$') != std::string::npos) return false;
  return true;
}

TEST(PackFiles, KeepsExactlyTheLiveRecordsAndTheirMemoValues) {
  for (Layout layout : {Layout::Dbase3, Layout::Dbase4, Layout::Fox64, Layout::Vfp64}) {
    SCOPED_TRACE(static_cast<int>(layout));
    dbftest::TempDir dir;
    const Fixture f = build(dir, layout);
    // Must be taken before the pack, which replaces the memo file.
    const size_t memoBefore = readFile(f.Memo).size();
    ASSERT_EQ(UTSUCCESS, pack(f)) << dbftest::lastErrorText();
    const Bytes t = readFile(f.Table);
    const Bytes m = readFile(f.Memo);
    DbfFileHeader h;
    ASSERT_TRUE(h.decode(t));
    ASSERT_EQ(3u, h.NumRecords);
    // The extra byte is the 0x1A end mark behind the last record.
    ASSERT_EQ(h.HeaderLength + 3u * h.RecordLength + 1, t.size());
    EXPECT_EQ(0x1A, t.back());
    const bool vfp = layout == Layout::Vfp64;
    // Zero-based positions in the original table. They give the expected ID, memo value and flags
    // byte of each kept record, so a swapped or wrongly chosen record shows up.
    const size_t kept[] = {1, 2, 4};  // records 2, 3 and 5
    for (size_t i = 0; i < 3; ++i) {
      // Byte 0 is the deletion mark, bytes 1 and 2 the ID, and the memo pointer starts at 3. A
      // binary pointer takes 4 bytes, which puts the flags at byte 7.
      const U8* rec = &t[h.HeaderLength + i * h.RecordLength];
      EXPECT_EQ(' ', rec[0]);
      EXPECT_EQ("r" + std::to_string(kept[i] + 1), std::string(rec + 1, rec + 3));
      U32 block = 0;
      if (vfp) {
        block = utLoadLe32(rec + 3);
        EXPECT_EQ(kept[i], rec[7]);  // _NullFlags carried
      } else {
        // Blanks are skipped, so an all-blank pointer reads as block 0, the same as an empty
        // binary one.
        for (int k = 0; k < 10; ++k)
          if (rec[3 + k] != ' ') block = block * 10 + (rec[3 + k] - '0');
      }
      // Compacting may move a value to another block, so the value found through the pointer is
      // compared and not the block number.
      if (f.Values[kept[i]].empty()) EXPECT_EQ(0u, block);
      else EXPECT_EQ(f.Values[kept[i]], memoAt(m, layout, block));
    }
    EXPECT_LT(m.size(), memoBefore);
    EXPECT_TRUE(noTemporaryFiles(dir));
  }
}

TEST(PackFiles, AFailureAtAnyStepLeavesTheOriginalFiles) {
  // A name that the pack never passes to the hook would inject nothing; the pack would then
  // succeed and the test would fail, so the list cannot go stale unnoticed.
  for (const char* step : {"create", "records", "header", "memo", "sync", "build-indexes", "exchange-table",
                           "exchange-memo", "indexes"}) {
    for (Layout layout : {Layout::Dbase4, Layout::Vfp64}) {
      SCOPED_TRACE(step);
      dbftest::TempDir dir;
      const Fixture f = build(dir, layout);
      const Bytes table = readFile(f.Table), memo = readFile(f.Memo);
      const std::string failing = step;
      EXPECT_EQ(UTFAILURE, pack(f, [&](const char* at) {
                  // failing is a std::string, so this compares the text of the step names and not
                  // two pointers.
                  if (failing != at) return UTSUCCESS;
                  utAddError(UT_ERR_IO) << "injected at " << at;
                  return UTFAILURE;
                }));
      EXPECT_EQ(table, readFile(f.Table));
      EXPECT_EQ(memo, readFile(f.Memo));
      EXPECT_TRUE(noTemporaryFiles(dir));
    }
  }
}

TEST(PackFiles, DamagedMemoReferencesFailWithoutChangingAnything) {
  for (const bool pointer : {true, false}) {
    dbftest::TempDir dir;
    const Fixture f = build(dir, Layout::Fox64);
    Bytes t = readFile(f.Table), m = readFile(f.Memo);
    DbfFileHeader h;
    ASSERT_TRUE(h.decode(t));
    if (pointer) {
      // Record 2's pointer names a block far beyond the end of the memo file.
      std::memcpy(&t[h.HeaderLength + h.RecordLength + 3], "     99999", 10);
      dir.write("T.DBF", t);
    } else {
      // Record 2's value claims more bytes than the file holds.
      const size_t at = 8 * 64 + 10 * 64;  // the block of the second value
      utStoreBe32(&m[at + 4], 1u << 20);
      dir.write("T.FPT", m);
    }
    // Taken after the damage was written, because it is the damaged files that must stay
    // unchanged.
    const Bytes table = readFile(f.Table), memo = readFile(f.Memo);
    EXPECT_EQ(UTFAILURE, pack(f));
    EXPECT_EQ(DBF_ERR_MEMO, dbftest::lastError());
    EXPECT_EQ(table, readFile(f.Table));
    EXPECT_EQ(memo, readFile(f.Memo));
    EXPECT_TRUE(noTemporaryFiles(dir));
    // Without this the second round could find the first round's error code.
    utCurrentErrors().clear();
  }
}

}  // namespace
