// The virtual table's per-row cost: FlatSqlSession over a DbfTableSource reading a generated
// dBASE III table of the benchmark's shape (ID N(8,0), NAME C(30), AMOUNT N(12,2), HIRED D,
// ACTIVE L), the rows made by the same generator as bench/make_data. One iteration is one whole
// statement; items are rows, so items_per_second is rows per second.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "dbase/table/dbf_table_source.h"
#include "dbase/table/field_codec.h"
#include "flat/sql_session.h"
#include "table_image_builder.h"
#include "util/error.h"

namespace {

constexpr U32 ROWS = 100000;

// The rows of bench/make_data, formatted as records (deletion flag first).
std::vector<std::string> benchRecords(U32 n) {
  static const char* const first[] = {"ANNA", "BERT", "CARL", "DORA", "EMIL", "FRIDA", "GUSTAV", "HILDA", "IVAR", "JULIA"};
  static const char* const last[] = {"SMITH", "MILLER", "OLSEN", "BAKER", "NOVAK", "ROSSI", "KOWALSKI", "DUBOIS", "SATO", "LEE"};
  std::vector<std::string> out;
  out.reserve(n);
  U64 x = 12345;
  const S32 base = dbfDateToJulian(1990, 1, 1);
  for (U32 i = 1; i <= n; ++i) {
    x = (x * 1103515245 + 12345) & 0x7FFFFFFF;
    char name[40], record[80];
    std::snprintf(name, sizeof name, "%s %s %u", first[x % 10], last[(x >> 8) % 10], static_cast<unsigned>(x % 1000));
    S32 year = 0, month = 0, day = 0;
    dbfJulianToDate(base + static_cast<S32>((x >> 4) % 12000), year, month, day);
    std::snprintf(record, sizeof record, " %8u%-30s%12.2f%04d%02d%02d%c", i, name,
                  static_cast<double>(x % 1000000) / 100.0, year, month, day, (x & 1) ? 'T' : 'F');
    out.emplace_back(record);
  }
  return out;
}

// The generated table in a temporary directory, made once for all benchmarks of this file.
const dbftest::TempDir& benchTable() {
  static dbftest::TempDir dir;
  static bool written = false;
  if (!written) {
    dbftest::TableShape shape;
    shape.Columns = {{"ID", 'N', 8, 0}, {"NAME", 'C', 30, 0}, {"AMOUNT", 'N', 12, 2}, {"HIRED", 'D', 8, 0},
                    {"ACTIVE", 'L', 1, 0}};
    shape.Records = benchRecords(ROWS);
    dir.write("emp.dbf", dbftest::buildTable(shape));
    written = true;
  }
  return dir;
}

struct Session {
  std::unique_ptr<DbfTableSource> Source;
  std::unique_ptr<FlatSqlSession> Sql;
  std::unique_ptr<FlatSqlStatement> Statement;

  bool open(const std::string& text) {
    utCurrentErrors().clear();
    DbfCursorSettings settings;
    settings.Directory = benchTable().Path;
    settings.CreateType = DBF_DBASE_3;
    Source = std::make_unique<DbfTableSource>(settings);
    Sql = std::make_unique<FlatSqlSession>(*Source);
    return Sql->open() == UTSUCCESS && Sql->prepare(text, Statement) == UTSUCCESS && Statement;
  }
  ~Session() {
    Statement.reset();
    Sql.reset();
    Source.reset();
  }
};

std::string lastErrorText() {
  UtError* e = utCurrentErrors().getLastError();
  return e ? e->Text : std::string("(no error recorded)");
}

// Runs a query and reads every value of every row; returns the rows or -1 after an error.
S64 runQuery(FlatSqlStatement& statement) {
  std::unique_ptr<BaseResultSet> result;
  S64 count = 0;
  if (statement.execute({}, result, count) || !result) return -1;
  S64 rows = 0;
  bool hasRow = false;
  const U16 columns = result->getColumnCount();
  while (result->fetchNext(hasRow) == UTSUCCESS && hasRow) {
    ++rows;
    for (U16 c = 0; c < columns; ++c) {
      BaseValue value;
      if (result->getValue(c, value)) return -1;
      benchmark::DoNotOptimize(value);
    }
  }
  statement.closeCursor();
  return rows;
}

void scanLoop(benchmark::State& state, const char* text, S64 expectedRows) {
  Session s;
  if (!s.open(text)) {
    state.SkipWithError(("prepare failed: " + lastErrorText()).c_str());
    return;
  }
  for (auto _ : state) {
    S64 rows = runQuery(*s.Statement);
    if (rows < 0 || (expectedRows >= 0 && rows != expectedRows)) {
      state.SkipWithError(("query failed: " + lastErrorText()).c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * ROWS);
}

void BM_Vtab_FilteredCount(benchmark::State& state) {
  scanLoop(state, "SELECT COUNT(*) FROM emp WHERE AMOUNT > 5000", 1);
}
// The comparisons the scan tests on the record bytes of a CHAR and a DATE column.
void BM_Vtab_FilteredCountOnName(benchmark::State& state) {
  scanLoop(state, "SELECT COUNT(*) FROM emp WHERE NAME = 'x'", 1);
}
void BM_Vtab_FilteredCountOnDate(benchmark::State& state) {
  scanLoop(state, "SELECT COUNT(*) FROM emp WHERE HIRED > '2000-01-01'", 1);
}
void BM_Vtab_CountAll(benchmark::State& state) { scanLoop(state, "SELECT COUNT(*) FROM emp", 1); }
void BM_Vtab_FetchAllColumns(benchmark::State& state) { scanLoop(state, "SELECT * FROM emp", ROWS); }
void BM_Vtab_FetchOneColumn(benchmark::State& state) { scanLoop(state, "SELECT NAME FROM emp", ROWS); }

}  // namespace

BENCHMARK(BM_Vtab_FilteredCount)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Vtab_FilteredCountOnName)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Vtab_FilteredCountOnDate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Vtab_CountAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Vtab_FetchAllColumns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Vtab_FetchOneColumn)->Unit(benchmark::kMillisecond);
