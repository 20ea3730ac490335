// The statement front end on texts of growing length (16 KB to 4 MB): escape translation and
// the legacy-clause pass. Items are bytes of text, so a rate that stays the same from one
// length to the next is a cost linear in the length. Shapes: escapes one after another,
// escapes nested as deep as allowed (repeated), text nested past the bound (refused), FROM
// lists nested in parentheses for the legacy-clause pass, and the tokenizer of legacy clauses
// and special statements over quoted names, words and numbers.
#include <benchmark/benchmark.h>

#include <string>

#include "flat/escape_translation.h"
#include "flat/statement_router.h"
#include "util/error.h"
#include "util/tokenizer.h"

namespace {

std::string repeated(const std::string& part, size_t n) {
  std::string s;
  s.reserve(part.size() * n);
  for (size_t i = 0; i < n; ++i) s += part;
  return s;
}

// A text of about `length` bytes of the shape given by the first argument.
std::string shape(int kind, size_t length) {
  const size_t deep = FLAT_MAX_STATEMENT_NESTING;
  std::string unit;
  switch (kind) {
    case 0: unit = "{fn UCASE(NAME)} || {d '2024-01-02'} || "; break;
    case 1: unit = repeated("{fn UCASE(", deep) + "x" + repeated(")}", deep) + " || "; break;
    default: unit = "{fn UCASE("; break;
  }
  return "SELECT " + repeated(unit, length / unit.size() + 1) + "1";
}
const char* const SHAPE_NAMES[] = {"escapes in a row", "nested to the bound", "nested past the bound"};

void BM_TranslateEscapes(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const std::string text = shape(kind, static_cast<size_t>(state.range(1)));
  state.SetLabel(SHAPE_NAMES[kind]);
  UtErrorKeeper errors;
  UtErrorListScope scope(errors);
  std::string out;
  for (auto _ : state) {
    errors.clear();
    benchmark::DoNotOptimize(flatTranslateEscapes(text, out));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_ExtractLegacyClauses(benchmark::State& state) {
  const size_t deep = FLAT_MAX_STATEMENT_NESTING / 2;
  const std::string unit = repeated("t(SELECT * FROM ", deep) + "u(A.NDX)" + repeated(")", deep) + " UNION SELECT * FROM ";
  const std::string text = "SELECT * FROM " + repeated(unit, static_cast<size_t>(state.range(0)) / unit.size() + 1) + "v";
  const FlatOptionListTest test = [](std::string_view t, bool& isList) {
    isList = t.rfind("A.NDX", 0) == 0;
    return UTSUCCESS;
  };
  const FlatLegacyNamer namer = [](const FlatLegacyTable& t) { return "v_" + t.TableName; };
  UtErrorKeeper errors;
  UtErrorListScope scope(errors);
  std::string out;
  std::vector<FlatLegacyTable> tables;
  state.SetLabel("nested FROM lists");
  for (auto _ : state) {
    tables.clear();
    benchmark::DoNotOptimize(flatExtractLegacyClauses(text, test, namer, out, tables));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_Tokenize(benchmark::State& state) {
  const std::string unit = "'tag name', TAG2 / 12.5e3, ";
  const std::string text = repeated(unit, static_cast<size_t>(state.range(0)) / unit.size() + 1);
  UtErrorKeeper errors;
  UtErrorListScope scope(errors);
  char token[130];
  state.SetLabel("quoted names, words, numbers");
  for (auto _ : state) {
    const char* p = text.c_str();
    do {
      if (buttoken(token, &p, UT_TOKEN_ORDINARY, sizeof token)) break;
    } while (token[0] != '\0');
    benchmark::DoNotOptimize(p);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

}  // namespace

BENCHMARK(BM_Tokenize)->Arg(16 << 10)->Arg(256 << 10)->Arg(4 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TranslateEscapes)->ArgsProduct({{0, 1, 2}, {16 << 10, 256 << 10, 4 << 20}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExtractLegacyClauses)->Arg(16 << 10)->Arg(256 << 10)->Arg(4 << 20)->Unit(benchmark::kMicrosecond);
