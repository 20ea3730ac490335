// Record decode per column type: dbfDecodeField on one stored value of each type letter, the
// cost the cursor pays for every column of every row it hands to the engine.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "dbase/table/field_codec.h"
#include "util/endian.h"

namespace {

// Each benchmark supplies the raw bytes of one stored value, and decodeLoop wraps them in a
// one-column record, describes the column and decodes it repeatedly. Text types are written as
// literals, while binary types are assembled by le and f64Bytes. The descriptor places its column
// at offset 1, just after the deletion flag, which fits a one-column record; the whole-record
// benchmark has to move the offsets itself.
DbfSharedField column(U8 type, U16 width, U8 scale = 0) {
  DbfSharedField f;
  f.Name = "X";
  f.NativeType = type;
  f.FileType = type;
  f.Width = width;
  f.Scale = scale;
  f.FieldOffset = 1;
  return f;
}

// Decodes `stored` (the column's bytes; the record adds the deletion flag before them).
void decodeLoop(benchmark::State& state, U8 type, const std::string& stored, U8 scale = 0,
                DbfDecodeContext context = {}) {
  const std::string record = " " + stored;
  // This is a view of record's storage, so record has to stay alive and unchanged through the
  // loop.
  const std::span<const U8> bytes(reinterpret_cast<const U8*>(record.data()), record.size());
  // The width comes from the stored bytes, so the blanks inside a literal count: "     1234.56"
  // makes a column of width 12.
  const DbfSharedField field = column(type, static_cast<U16>(stored.size()), scale);
  for (auto _ : state) {
    // Constructed anew on each pass, so no state carries over and its construction and destruction
    // are timed too.
    DbfFieldValue value;
    if (dbfDecodeField(field, bytes, context, value)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(value);
  }
  state.SetItemsProcessed(state.iterations());
}

// The low n bytes of v, lowest first: le(123456, 4) gives 40 E2 01 00. n may be at most 8, since a
// larger one would shift by 64 bits or more.
std::string le(U64 v, int n) {
  std::string s(static_cast<size_t>(n), '\0');
  for (int i = 0; i < n; ++i) s[static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
  return s;
}

std::string f64Bytes(F64 v) {
  U8 b[8];
  utStoreLeF64(b, v);
  // The length is passed explicitly because the bytes of a double may include zeros, which would
  // end a C string early.
  return std::string(reinterpret_cast<const char*>(b), 8);
}

void BM_Decode_C30(benchmark::State& s) { decodeLoop(s, 'C', "ANNA SMITH 123                "); }
void BM_Decode_C30_Blank(benchmark::State& s) { decodeLoop(s, 'C', std::string(30, ' ')); }
void BM_Decode_N12_2(benchmark::State& s) { decodeLoop(s, 'N', "     1234.56", 2); }
void BM_Decode_N8_0(benchmark::State& s) { decodeLoop(s, 'N', "  123456"); }
void BM_Decode_F20_6(benchmark::State& s) { decodeLoop(s, 'F', "       -12345.678901", 6); }
void BM_Decode_D(benchmark::State& s) { decodeLoop(s, 'D', "20200115"); }
void BM_Decode_D_Blank(benchmark::State& s) { decodeLoop(s, 'D', "        "); }
void BM_Decode_L(benchmark::State& s) { decodeLoop(s, 'L', "T"); }
void BM_Decode_I(benchmark::State& s) { decodeLoop(s, 'I', le(123456, 4)); }
// Currency is an integer scaled by 10,000, so 12345678 with scale 4 stands for 1234.5678.
void BM_Decode_Y(benchmark::State& s) { decodeLoop(s, 'Y', le(12345678, 8), 4); }
// The type letter is a lowercase b, unlike the uppercase letters of the other columns.
void BM_Decode_B(benchmark::State& s) { decodeLoop(s, 'b', f64Bytes(1234.5)); }
// Two four-byte halves: a day number, then milliseconds since midnight, where 45296000 is
// 12:34:56.
void BM_Decode_T(benchmark::State& s) { decodeLoop(s, 'T', le(2459000, 4) + le(45296000, 4)); }
// The memo reference is ten characters of text here; the next benchmark stores it as four binary
// bytes and says so through MemoVersion in the context.
void BM_Decode_M_Dbase(benchmark::State& s) { decodeLoop(s, 'M', "       123"); }
void BM_Decode_M_Vfp(benchmark::State& s) {
  decodeLoop(s, 'M', le(123, 4), 0, {.MemoVersion = FOXPRO3});
}

// The whole record of the benchmark table (ID N(8,0), NAME C(30), AMOUNT N(12,2), HIRED D,
// ACTIVE L): five decodes per row.
void BM_Decode_BenchRecord(benchmark::State& state) {
  const std::string record = "  12345678ANNA SMITH 123                     1234.5620200115T";
  const std::span<const U8> bytes(reinterpret_cast<const U8*>(record.data()), record.size());
  std::vector<DbfSharedField> fields = {column('N', 8), column('C', 30), column('N', 12, 2), column('D', 8),
                                        column('L', 1)};
  // Replaces the offset 1 that column gives every field by a running sum of widths, giving 1, 9,
  // 39, 51 and 59.
  U32 offset = 1;
  for (DbfSharedField& f : fields) {
    f.FieldOffset = offset;
    offset += f.Width;
  }
  const DbfDecodeContext context;
  for (auto _ : state) {
    for (const DbfSharedField& f : fields) {
      DbfFieldValue value;
      if (dbfDecodeField(f, bytes, context, value)) state.SkipWithError("decode failed");
      benchmark::DoNotOptimize(value);
    }
  }
  // An item is a whole record here, not a field, so compare this rate with the single-column ones
  // only after allowing for five decodes.
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_Decode_C30);
BENCHMARK(BM_Decode_C30_Blank);
BENCHMARK(BM_Decode_N12_2);
BENCHMARK(BM_Decode_N8_0);
BENCHMARK(BM_Decode_F20_6);
BENCHMARK(BM_Decode_D);
BENCHMARK(BM_Decode_D_Blank);
BENCHMARK(BM_Decode_L);
BENCHMARK(BM_Decode_I);
BENCHMARK(BM_Decode_Y);
BENCHMARK(BM_Decode_B);
BENCHMARK(BM_Decode_T);
BENCHMARK(BM_Decode_M_Dbase);
BENCHMARK(BM_Decode_M_Vfp);
BENCHMARK(BM_Decode_BenchRecord);
