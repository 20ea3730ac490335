// Header parsing under random damage: a libFuzzer-style entry point and a bounded,
// deterministic mutation run over it (no crash; success or 4015/4016).
#include <gtest/gtest.h>

#include <random>

#include "dbase/table/field_codec.h"
#include "dbase/table/table_layout.h"
#include "table_image_builder.h"

using namespace dbftest;

// Parses the bytes as a table header and, on success, decodes every column of a record made
// from the bytes after the header. Returns 0 (the libFuzzer convention); aborts on a bad error.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  UtErrorKeeper list;
  UtErrorListScope scope(list);
  DbfTableLayout layout;
  std::span<const U8> bytes(data, size);
  if (utFailed(dbfParseTableLayout("fuzz.dbf", bytes, {}, layout))) {
    U32 n = list.getLastErrorNumber();
    if ((n != DBF_ERR_INVALID_FILE && n != DBF_ERR_ENCRYPTED) || list.getCount() != 1) std::abort();
    return 0;
  }
  std::vector<U8> record(layout.RecWidth, ' ');
  for (size_t i = 0; i < record.size() && layout.BeginData + i < size; ++i) record[i] = data[layout.BeginData + i];
  if (layout.pNullFlags) layout.pNullFlags->loadFromRecord(record);
  for (const DbfSharedField& f : layout.Fields) {
    DbfFieldValue v;
    DbfDecodeContext ctx{layout.MemoVersion, false, layout.pNullFlags.get(), nullptr};
    if (utFailed(dbfDecodeField(f, record, ctx, v)) && list.getLastErrorNumber() != DBF_ERR_MEMO) std::abort();
    if (f.NativeType == 'N' || f.NativeType == 'F') {
      F64 d;
      (void)dbfParseNumber(v.Bytes, d);
    }
  }
  return 0;
}

TEST(HeaderFuzz, RandomMutationsNeverCrash) {
  std::vector<std::vector<U8>> seeds;
  {
    TableShape s;
    s.Columns = {{"NAME", 'C', 10}, {"N", 'N', 6, 2}, {"D", 'D', 8}, {"L", 'L', 1}, {"M", 'M', 10}};
    s.Records = {" abcdefghij 12.50" "20240101" "T" "         1"};
    seeds.push_back(buildTable(s));
  }
  {
    TableShape s;
    s.Version = DBF_FOXPRO3_FILE;
    s.TableFlags = DBF_TABLE_HAS_MEMO;
    s.Columns = {{"I", 'I', 4, 0, 2}, {"T", 'T', 8}, {"Y", 'Y', 8}, {"B", 'B', 8},
                 {"M", 'M', 4},       {"C", 'C', 300, 0, 2}, {"_NullFlags", '0', 1, 0, 5}};
    s.Records = {std::string(1 + 4 + 8 + 8 + 8 + 4 + 300 + 1, '\x01')};
    s.BackLink = "x.dbc";
    seeds.push_back(buildTable(s));
  }
  std::mt19937 rng(20240517);
  size_t accepted = 0;
  for (int i = 0; i < 20000; ++i) {
    std::vector<U8> img = seeds[i % seeds.size()];
    int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      size_t headerEnd = std::min<size_t>(img.size(), utLoadLe16(&img[8]) + 8);
      switch (rng() % 5) {
        case 0: img[rng() % headerEnd] ^= static_cast<U8>(1u << (rng() % 8)); break;
        case 1: img[rng() % headerEnd] = static_cast<U8>(rng()); break;
        case 2: img.resize(rng() % (img.size() + 1)); break;
        case 3: img[8 + rng() % 4] = static_cast<U8>(rng()); break;  // header/record length
        default: {
          size_t at = 32 + (rng() % 8) * 32 + 16 + rng() % 3;
          if (at < img.size()) img[at] = static_cast<U8>(rng());
          break;
        }
      }
      if (img.size() < 40) break;
    }
    LLVMFuzzerTestOneInput(img.data(), img.size());
    UtErrorKeeper list;
    UtErrorListScope scope(list);
    DbfTableLayout layout;
    if (dbfParseTableLayout("m.dbf", img, {}, layout) == UTSUCCESS) ++accepted;
  }
  EXPECT_GT(accepted, 0u);  // some mutations keep a valid header
}
