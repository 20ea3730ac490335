// The statement front end under random text, in process: escape translation, classification,
// the driver's special-statement recognition and legacy option-list test, legacy clauses cut
// out of the text and parsed by a table cursor opening them. dbfStatementTextFuzzOne is a
// libFuzzer-style entry point (a libFuzzer build calls it from LLVMFuzzerTestOneInput; this
// test binary has that name for the header fuzzer); the test runs it over a bounded,
// deterministic mutation run. Every input ends in success or recorded errors, never a crash,
// and the translation stays within its growth bound.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "dbase/types/error_catalog.h"
#include "dbase/frame/statement.h"
#include "dbase/table/dbf_cursor.h"
#include "dbase/table/dbf_table_source.h"
#include "flat/engine_errors.h"
#include "flat/escape_translation.h"
#include "flat/statement_router.h"
#include "table_image_builder.h"
#include "text_mutator.h"

using namespace dbftest;

namespace {

// A directory with T.DBF (and its .DBT) for the legacy clauses to open; read only.
struct FuzzTables {
  FuzzTables() {
    TableShape s;
    s.Version = 0x83;
    s.Columns = {{"ID", 'N', 4}, {"NOTE", 'M', 10}};
    s.Records = {"    1         1"};
    Dir.write("T.DBF", buildTable(s));
    std::vector<U32> blocks;
    Dir.write("T.DBT", buildDbt3({"memo"}, blocks));
    DbfCursorSettings settings;
    settings.Directory = Dir.Path;
    settings.OpenReadOnly = true;
    Source = std::make_unique<DbfTableSource>(settings);
  }
  TempDir Dir;
  std::unique_ptr<DbfTableSource> Source;
};

FuzzTables& fuzzTables() {
  static FuzzTables tables;
  return tables;
}

// Failed means an error was recorded; anything else aborts (a fuzzer's finding).
void requireRecorded(UtStatus st, const UtErrorKeeper& list) {
  if (utFailed(st) && !list.hasErrors()) std::abort();
}

}  // namespace

int dbfStatementTextFuzzOne(const uint8_t* data, size_t size) {
  UtErrorKeeper list;
  UtErrorListScope scope(list);
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string translated;
  if (utFailed(flatTranslateEscapes(text, translated))) {
    if (list.getCount() != 1 || list.getLastErrorNumber() != FLAT_ERR_SYNTAX) std::abort();
    return 0;
  }
  if (translated.size() > FLAT_MAX_ESCAPE_GROWTH * size + FLAT_ESCAPE_GROWTH_SLACK) std::abort();
  if (flatClassifyStatement(translated) == FlatStatementKind::Special) {
    const char* statement = nullptr;
    requireRecorded(dbfSpecialStatementName(translated, statement), list);
    return 0;
  }
  std::string rewritten;
  std::vector<FlatLegacyTable> tables;
  const FlatOptionListTest test = [](std::string_view t, bool& isList) { return dbfIsOptionList(std::string(t), isList); };
  const FlatLegacyNamer namer = [](const FlatLegacyTable& t) { return "flat$legacy$" + t.TableName; };
  const UtStatus st = flatExtractLegacyClauses(translated, test, namer, rewritten, tables);
  requireRecorded(st, list);
  if (utFailed(st)) return 0;
  for (const FlatLegacyTable& t : tables) {
    // Each clause taken out leaves its table's new name in the text, and parses or fails.
    if (rewritten.find(t.VtabName) == std::string::npos) std::abort();
    FlatCursor* raw = nullptr;
    if (utFailed(fuzzTables().Source->allocCursor(raw))) std::abort();
    std::unique_ptr<FlatCursor> cursor(raw);
    FlatGlobalInfo info;
    requireRecorded(cursor->openTable("", "", "T", info, t.LegacyText), list);
  }
  return 0;
}

TEST(StatementFuzz, RandomMutationsNeverCrash) {
  dbfRegisterErrorCatalog();
  const std::vector<std::string> seeds = {
      "SELECT {fn UCASE(NAME)}, {fn LOCATE('a', NAME, 2)} FROM T WHERE D > {d '2020-01-02'}",
      "SELECT * FROM {oj A LEFT OUTER JOIN B ON A.K = B.K} WHERE S LIKE 'x\\%' {escape '\\'}",
      "SELECT * FROM T (T.NDX, X.MDX / TAG, Y.NTX / USE) E, T (COMPATIBILITY = DBASE, RECORDS = ALL)",
      "UPDATE T (LOCKING = FILE) SET N = {fn CONCAT({fn LTRIM(N)}, 'x,y')} WHERE K IN (SELECT K FROM T (T.NDX))",
      "SELECT '{d x}', \"{y}\", [z(] -- {fn x}\n/* (T.NDX) */ FROM T",
      "PACK T",
      "VERIFY INDEX ON T",
      "CREATE DATABASE x",
      "REMOVE TABLE T",
  };
  std::mt19937 rng(20261224);
  for (int i = 0; i < 30000; ++i) {
    std::string s = seeds[rng() % seeds.size()];
    mutateStatement(s, rng, 4);
    dbfStatementTextFuzzOne(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  }
}
