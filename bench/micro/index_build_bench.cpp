// Index builds from a table's records (the work of CREATE INDEX below SQL): a table of 500,000
// records (NAME C(10), AMT N(8,2)) indexed on NAME as an .ndx file and as a .cdx tag, and on
// AMT as a .cdx tag, with the default sort memory and with 1 MiB (the external sort's runs).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dbase/ddl/index_build.h"

namespace {

constexpr unsigned RECORDS = 500000;

// The directory of the table, removed when the program ends.
struct BenchDir {
  std::string Path;
  ~BenchDir() {
    std::error_code ignored;
    if (!Path.empty()) std::filesystem::remove_all(Path, ignored);
  }
};

const std::string& benchDir() {
  static const BenchDir dir{[] {
    std::string d = (std::filesystem::temp_directory_path() / ("indexbuild" + std::to_string(::getpid()))).string();
    std::filesystem::create_directories(d);
    const unsigned width = 1 + 10 + 8, header = 32 + 2 * 32 + 1;
    std::vector<char> b(header, 0);
    b[0] = 3;
    for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<char>((RECORDS >> (8 * i)) & 0xFF);
    b[8] = static_cast<char>(header & 0xFF);
    b[9] = static_cast<char>(header >> 8);
    b[10] = static_cast<char>(width);
    std::memcpy(&b[32], "NAME", 4);
    b[32 + 11] = 'C';
    b[32 + 16] = 10;
    std::memcpy(&b[64], "AMT", 3);
    b[64 + 11] = 'N';
    b[64 + 16] = 8;
    b[64 + 17] = 2;
    b[header - 1] = 0x0D;
    for (unsigned r = 1; r <= RECORDS; ++r) {
      char rec[32];
      std::snprintf(rec, sizeof rec, " %-10u%8.2f", (r * 2654435761u) % 1000000u, (r % 9973) / 7.0);
      b.insert(b.end(), rec, rec + width);
    }
    b.push_back(0x1A);
    std::ofstream(d + "/T.DBF", std::ios::binary).write(b.data(), static_cast<std::streamsize>(b.size()));
    return d;
  }()};
  return dir.Path;
}

void build(benchmark::State& state, DbfIndexType type, const char* file, const char* key, size_t memory) {
  DbfVerifyTable table;
  if (table.open(benchDir() + "/T.DBF")) {
    state.SkipWithError("table");
    return;
  }
  DbfIndexDefinition def;
  def.Type = type;
  def.Tag = "K";
  def.KeyExpr = key;
  DbfIndexBuildOptions options;
  options.SortMemory = memory;
  const std::string path = benchDir() + "/" + file;
  for (auto _ : state) {
    std::filesystem::remove(path);
    const UtStatus st = type == FOX_CDX ? dbfAddIndexTag(table, path, def, options) : dbfBuildIndexFile(table, path, def, options);
    if (st) state.SkipWithError("build failed");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * RECORDS);
}

void BM_BuildNdxOnName500k(benchmark::State& s) { build(s, DBF_DB3_NDX, "N.NDX", "NAME", UT_SORT_DEFAULT_MEMORY); }
void BM_BuildCdxTagOnName500k(benchmark::State& s) { build(s, FOX_CDX, "C.CDX", "NAME", UT_SORT_DEFAULT_MEMORY); }
void BM_BuildCdxTagOnAmount500k(benchmark::State& s) { build(s, FOX_CDX, "A.CDX", "AMT", UT_SORT_DEFAULT_MEMORY); }
void BM_BuildNdxOnName500kSpilled(benchmark::State& s) { build(s, DBF_DB3_NDX, "S.NDX", "NAME", 1u << 20); }
BENCHMARK(BM_BuildNdxOnName500k)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BuildCdxTagOnName500k)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BuildCdxTagOnAmount500k)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BuildNdxOnName500kSpilled)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
