// FoxPro .cdx tags through the format layer alone (no table, no SQL): building a tag of
// 1,000,000 integer keys from sorted keys, 10,000 point lookups in it, and 100,000 inserts of
// random keys into two tags of one file. Files live in a temporary directory.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "dbase/formats/cdx_tag_directory.h"
#include "dbase/formats/fox_index_builder.h"
#include "dbase/formats/fox_tree_cursor.h"
#include "util/endian.h"

namespace {

// Integer keys are stored high byte first with the sign bit flipped, so comparing bytes orders
// them like signed numbers; 1 becomes 80 00 00 01. buildTag feeds such keys to the bulk builder
// for the build and lookup benchmarks, while the insert benchmark adds them one at a time through
// addKey. Index calls return nonzero on failure, but buildTag returns true on success.
std::string foxInteger(U32 v) {
  std::string k(4, '\0');
  utStoreBe32(reinterpret_cast<U8*>(k.data()), v ^ 0x80000000u);
  return k;
}

std::string tempPath(const char* name) {
  // The process id keeps runs going on at the same time from sharing a file.
  return (std::filesystem::temp_directory_path() / (std::string(name) + std::to_string(::getpid()) + ".cdx")).string();
}

FoxTreeOptions integerTag() {
  FoxTreeOptions o;
  // Must equal the length of the strings foxInteger returns.
  o.KeyLength = 4;
  o.KeyExpr = "id";
  o.TrailByte = 0;
  return o;
}

// A .cdx with one tag ID over record i -> key i (records 1..count).
bool buildTag(const std::string& path, U32 count, std::unique_ptr<CdxFile>* cdx, std::unique_ptr<FoxIdxDesc>* tag) {
  // The short circuit matters: addTag runs only once create has succeeded and set *cdx.
  if (CdxFile::create(path, cdx) || (*cdx)->addTag("ID", integerTag(), tag)) return false;
  FoxIndexBuilder builder(**tag);
  // Counting upwards yields the keys in ascending byte order, as a build from sorted keys needs.
  for (U32 i = 1; i <= count; ++i)
    if (builder.add(foxInteger(i), i)) return false;
  // finish comes after the last add and completes the build, so its status decides the result too.
  return builder.finish() == UTSUCCESS;
}

void BM_CdxBuildTag1M(benchmark::State& state) {
  std::string path = tempPath("cdxbuild");
  for (auto _ : state) {
    std::unique_ptr<CdxFile> cdx;
    // Declared after cdx, so it is destroyed first and the tag never outlives its file.
    std::unique_ptr<FoxIdxDesc> tag;
    if (!buildTag(path, 1000000, &cdx, &tag)) state.SkipWithError("build failed");
  }
  std::filesystem::remove(path);
}
BENCHMARK(BM_CdxBuildTag1M)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CdxPointLookups10k(benchmark::State& state) {
  std::string path = tempPath("cdxseek");
  std::unique_ptr<CdxFile> cdx;
  std::unique_ptr<FoxIdxDesc> tag;
  if (!buildTag(path, 1000000, &cdx, &tag)) state.SkipWithError("build failed");
  // A fixed seed gives the same sequence of lookups on every run, which keeps results comparable.
  std::mt19937 rng(1);
  for (auto _ : state) {
    FoxTreeCursor cursor(*tag);
    for (int i = 0; i < 10000; ++i) {
      // Gives 1 to 1,000,000, exactly the keys in the tag, so every lookup should hit.
      U32 id = 1 + rng() % 1000000;
      // The end test comes before the record number is read. buildTag stored key i for record i,
      // so the number found must equal id.
      if (cursor.seek(foxInteger(id)) || cursor.atEnd() || cursor.recordNumber() != id) state.SkipWithError("lookup failed");
    }
  }
  std::filesystem::remove(path);
}
BENCHMARK(BM_CdxPointLookups10k)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_CdxInsert100kTwoTags(benchmark::State& state) {
  std::string path = tempPath("cdxinsert");
  for (auto _ : state) {
    std::unique_ptr<CdxFile> cdx;
    std::unique_ptr<FoxIdxDesc> id, name;
    FoxTreeOptions nameTag;
    nameTag.KeyLength = 30;
    nameTag.KeyExpr = "name";
    if (CdxFile::create(path, &cdx) || cdx->addTag("ID", integerTag(), &id) || cdx->addTag("NAME", nameTag, &name))
      state.SkipWithError("create failed");
    std::mt19937 rng(2);
    for (U32 r = 1; r <= 100000; ++r) {
      // 100,000 records draw from 50,000 names, so this tag receives many duplicate keys that
      // differ only by record number.
      std::string text = "NAME " + std::to_string(rng() % 50000);
      // Pads with blanks to the tag's KeyLength of 30.
      text.resize(30, ' ');
      if (id->addKey(foxInteger(rng()), r) || name->addKey(text, r)) state.SkipWithError("insert failed");
    }
  }
  std::filesystem::remove(path);
}
// A single pass already makes 200,000 inserts, one per record in each tag.
BENCHMARK(BM_CdxInsert100kTwoTags)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
