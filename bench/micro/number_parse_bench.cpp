// Number parsing from length-bounded record bytes: the engine's flatParseNumber and the table
// layer's dbfParseNumber on the shapes that N and F columns hold, with strtod on a
// NUL-terminated copy as the C library's reference.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "dbase/table/field_codec.h"
#include "flat/number_text.h"

namespace {

const char* const TEXTS[] = {"  123456", "     1234.56", "       -12345.678901", "        ", "1.5e10"};
const char* const NAMES[] = {"N8_integer", "N12_2", "F20_6_negative", "blank", "exponent"};

void BM_FlatParseNumber(benchmark::State& state) {
  const std::string text = TEXTS[state.range(0)];
  state.SetLabel(NAMES[state.range(0)]);
  for (auto _ : state) {
    FlatNumber n = flatParseNumber(text.data(), text.size());
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_DbfParseNumber(benchmark::State& state) {
  const std::string text = TEXTS[state.range(0)];
  state.SetLabel(NAMES[state.range(0)]);
  const std::span<const U8> bytes(reinterpret_cast<const U8*>(text.data()), text.size());
  for (auto _ : state) {
    F64 v = 0;
    bool ok = dbfParseNumber(bytes, v);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(state.iterations());
}

// What a parser without a length bound costs: copy to a NUL-terminated buffer, then strtod.
void BM_StrtodCopy(benchmark::State& state) {
  const std::string text = TEXTS[state.range(0)];
  state.SetLabel(NAMES[state.range(0)]);
  char buffer[64];
  for (auto _ : state) {
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    char* end = nullptr;
    F64 v = std::strtod(buffer, &end);
    benchmark::DoNotOptimize(v);
    benchmark::DoNotOptimize(end);
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_FlatParseNumber)->DenseRange(0, 4);
BENCHMARK(BM_DbfParseNumber)->DenseRange(0, 4);
BENCHMARK(BM_StrtodCopy)->DenseRange(0, 4);
