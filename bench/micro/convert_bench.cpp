// Value conversion to the application's C types: baseConvertToC for the pairs a fetch of the
// benchmark table's columns uses (and a few common ones beside them), per call.
#include <benchmark/benchmark.h>

#include <sql.h>
#include <sqlext.h>

#include <string>

#include "base/convert.h"

namespace {

// Each benchmark hands one fixed value, a column description and a target C type to convertLoop,
// which repeats the same conversion into one stack buffer. The value and the description are built
// before the loop starts, so the timing covers the conversion, the optimizer barriers and the
// clearing of diagnostics. The column matters as well as the value: the same kind of value is
// converted under different SQL types, sizes and decimal digits.
BaseColumnInfo columnOf(S16 sqlType, U64 size, S16 digits = 0, bool fixed = false) {
  BaseColumnInfo c;
  c.SqlType = sqlType;
  c.ColumnSize = size;
  c.DecimalDigits = digits;
  c.FixedLength = fixed;
  return c;
}

void convertLoop(benchmark::State& state, const BaseValue& value, const BaseColumnInfo& column, SQLSMALLINT cType) {
  // A plain char array promises no alignment, yet doubles, date structures and wide characters are
  // written here, so it is asked for explicitly.
  alignas(16) char buffer[512];
  SQLLEN indicator = 0;
  UtErrorKeeper diag;
  for (auto _ : state) {
    BaseConvertResult r =
        baseConvertToC(value, column, cType, buffer, sizeof buffer, &indicator, nullptr, diag);
    // Only Error stops the run; any other result counts as a finished conversion.
    if (r == BaseConvertResult::Error) state.SkipWithError("conversion failed");
    // Nothing reads the output, so these barriers keep the compiler from dropping the writes to
    // it.
    benchmark::DoNotOptimize(buffer);
    benchmark::DoNotOptimize(indicator);
    // Clearing on every pass keeps diagnostics from piling up over the iterations; its cost is
    // part of the measured time.
    diag.clear();
  }
  // One item is one conversion, so the reported rate is conversions per second.
  state.SetItemsProcessed(state.iterations());
}

// Padded with blanks to 30 characters, the size given to the CHAR columns below.
const std::string NAME = "ANNA SMITH 123                ";
const std::string AMOUNT_TEXT = "1234.56";

void BM_Convert_Integer_To_SLONG(benchmark::State& s) {
  convertLoop(s, BaseValue::integer(12345678), columnOf(SQL_INTEGER, 10), SQL_C_SLONG);
}
void BM_Convert_Integer_To_CHAR(benchmark::State& s) {
  convertLoop(s, BaseValue::integer(12345678), columnOf(SQL_INTEGER, 10), SQL_C_CHAR);
}
void BM_Convert_Real_To_DOUBLE(benchmark::State& s) {
  convertLoop(s, BaseValue::real(1234.56), columnOf(SQL_DOUBLE, 15), SQL_C_DOUBLE);
}
void BM_Convert_Real_To_CHAR(benchmark::State& s) {
  convertLoop(s, BaseValue::real(1234.56), columnOf(SQL_DOUBLE, 15), SQL_C_CHAR);
}
// An N(12,2) value reaches the fetch as a real in a DECIMAL column: fixed two decimals.
void BM_Convert_Real_To_CHAR_Decimal(benchmark::State& s) {
  convertLoop(s, BaseValue::real(9326.06), columnOf(SQL_DECIMAL, 12, 2), SQL_C_CHAR);
}
// The number arrives as text, so this case includes parsing it, unlike the real-to-double case
// above.
void BM_Convert_NumericText_To_DOUBLE(benchmark::State& s) {
  convertLoop(s, BaseValue::textOf(AMOUNT_TEXT), columnOf(SQL_NUMERIC, 12, 2), SQL_C_DOUBLE);
}
void BM_Convert_NumericText_To_CHAR(benchmark::State& s) {
  convertLoop(s, BaseValue::textOf(AMOUNT_TEXT), columnOf(SQL_NUMERIC, 12, 2), SQL_C_CHAR);
}
// The true argument marks the column as fixed length; the numeric and date cases leave it at
// false.
void BM_Convert_Text_To_CHAR(benchmark::State& s) {
  convertLoop(s, BaseValue::textOf(NAME), columnOf(SQL_CHAR, 30, 0, true), SQL_C_CHAR);
}
// Thirty characters need at most 120 bytes even with four-byte wide characters, well inside the
// 512-byte buffer.
void BM_Convert_Text_To_WCHAR(benchmark::State& s) {
  convertLoop(s, BaseValue::textOf(NAME), columnOf(SQL_CHAR, 30, 0, true), SQL_C_WCHAR);
}
void BM_Convert_Date_To_TYPE_DATE(benchmark::State& s) {
  convertLoop(s, BaseValue::date(2020, 1, 15), columnOf(SQL_TYPE_DATE, 10), SQL_C_TYPE_DATE);
}
// The column size 10 is the length of the text form, as in 2020-01-15.
void BM_Convert_Date_To_CHAR(benchmark::State& s) {
  convertLoop(s, BaseValue::date(2020, 1, 15), columnOf(SQL_TYPE_DATE, 10), SQL_C_CHAR);
}
// A bit has no value kind of its own here; it travels as the integer 1 and the column's SQL_BIT
// type tells it apart.
void BM_Convert_Bit_To_BIT(benchmark::State& s) {
  convertLoop(s, BaseValue::integer(1), columnOf(SQL_BIT, 1), SQL_C_BIT);
}
// ODBC reports a null through the indicator, so this is the path with no text to copy.
void BM_Convert_Null_To_CHAR(benchmark::State& s) {
  convertLoop(s, BaseValue::null(), columnOf(SQL_CHAR, 30, 0, true), SQL_C_CHAR);
}

}  // namespace

BENCHMARK(BM_Convert_Integer_To_SLONG);
BENCHMARK(BM_Convert_Integer_To_CHAR);
BENCHMARK(BM_Convert_Real_To_DOUBLE);
BENCHMARK(BM_Convert_Real_To_CHAR);
BENCHMARK(BM_Convert_Real_To_CHAR_Decimal);
BENCHMARK(BM_Convert_NumericText_To_DOUBLE);
BENCHMARK(BM_Convert_NumericText_To_CHAR);
BENCHMARK(BM_Convert_Text_To_CHAR);
BENCHMARK(BM_Convert_Text_To_WCHAR);
BENCHMARK(BM_Convert_Date_To_TYPE_DATE);
BENCHMARK(BM_Convert_Date_To_CHAR);
BENCHMARK(BM_Convert_Bit_To_BIT);
BENCHMARK(BM_Convert_Null_To_CHAR);
