// xBase expressions over a fixture record: values, result types, errors (3920, the depth
// bound, value errors) and a bounded mutation run of the compiler.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "flat/engine_errors.h"
#include "flat/xbase_expr.h"
#include "flat/xbase_number.h"
#include "util/error.h"
#include "xbase_test_record.h"

namespace {

// Gives DATE() a fixed answer, so its expected value D:20261224 holds on whatever day the test
// runs.
S32 fixedToday() { return xbDay(2026, 12, 24); }

// Expected is written as xbRender prints a value: a type letter, a colon and the value, or NULL
// for a null of whatever type.
struct ExprCase {
  const char* Text;
  const char* Expected;
};

// Compiles and evaluates one text and returns the rendered value, or the failing stage with its
// error number, so one string comparison covers success and both kinds of failure. The error list
// is local, so errors of earlier texts cannot be picked up.
std::string evalText(const XbTestTable& t, const std::string& text, const FlatXbaseOptions& options = {}) {
  UtErrorKeeper list;
  UtErrorListScope scope(list);
  FlatIndexExpr e;
  if (utFailed(e.compile(text, t, options))) return "compile error " + std::to_string(list.getLastErrorNumber());
  FlatXbaseValue v;
  if (utFailed(e.evaluate(t, v))) return "eval error " + std::to_string(list.getLastErrorNumber());
  // The type reported by compile has to be the type of the value, since callers rely on it before
  // they evaluate a record.
  EXPECT_EQ(v.Type, e.getType()) << text;
  return xbRender(v);
}

TEST(XbaseExpr, ValuesOverTheFixtureRecord) {
  // The cases rest on these fixture values: NAME is 'Smith' padded to 10, FIRST is 'ann' padded to
  // 8, QTY is 12.5 in a column of width 6 with 2 decimals, CNT is 42, BORN is 1969-07-20, STAMP is
  // 2024-01-31 13:45:10, OK is true, NULLC is null, and the record is number 7 and not deleted.
  const XbTestTable t = xbFixtureTable();
  FlatXbaseOptions options;
  options.Today = fixedToday;
  // Some rows need working out. 2 ^ 3 ^ 2 groups from the right: 2 ^ 9 = 512. A number added to a
  // timestamp counts seconds: 13:45:10 + 50 is 13:46:00. DESCEND turns a byte b into 256 - b, so
  // 'A' (0x41) becomes 0xBF and 0 stays 0. BINTOC(-1, 2) is 0xFFFF with its top bit flipped,
  // 0x7FFF, so that byte order follows number order. 'abc' <= 'ab' is true because = already
  // accepts 'ab' as a prefix. The IIF with 1/0 shows that the branch not taken is not evaluated.
  const ExprCase cases[] = {
      // Columns, aliases, literals.
      {"NAME", "C:'Smith     '"},
      {"name", "C:'Smith     '"},
      {"FIELD->NAME", "C:'Smith     '"},
      {"people->Name", "C:'Smith     '"},
      {"PEOPLE->QTY", "N:12.5"},
      {"'single'", "C:'single'"},
      {"\"double\"", "C:'double'"},
      {"[brackets]", "C:'brackets'"},
      {".t.", "L:T"},
      {".F.", "L:F"},
      {"{^2024-01-31}", "D:20240131"},
      {"{01/31/24}", "D:19240131"},
      {"{}", "D:        "},
      {"{^2024-01-31 13:45:10}", "T:20240131134510"},
      {"{^2024-01-31 1:45:10 PM}", "T:20240131134510"},
      // + and - on texts (- moves the left text's trailing blanks to the end), numbers, dates.
      {"TRIM(NAME) + ', ' + FIRST", "C:'Smith, ann     '"},
      {"NAME - FIRST", "C:'Smithann          '"},
      {"QTY * 2 - 1", "N:24"},
      {"-QTY", "N:-12.5"},
      {"2 ** 10", "N:1024"},
      {"2 ^ 3 ^ 2", "N:512"},
      {"7 % 3", "N:1"},
      {"QTY / 4", "N:3.125"},
      {"BORN + 1", "D:19690721"},
      {"1 + BORN", "D:19690721"},
      {"BORN - 1", "D:19690719"},
      {"{^2024-03-01} - {^2024-02-01}", "N:29"},
      {"STAMP + 50", "T:20240131134600"},
      {"STAMP - {^2024-01-31 13:45:00}", "N:10"},
      // Case.
      {"UPPER(NAME)", "C:'SMITH     '"},
      {"lower(NAME)", "C:'smith     '"},
      {"UPPE(FIRST)", "C:'ANN     '"},
      // STR and STRZERO: right-justified, rounded half away from zero, * on overflow.
      {"STR(QTY)", "C:'        13'"},
      {"STR(QTY,6,2)", "C:' 12.50'"},
      {"STR(QTY,8,3)", "C:'  12.500'"},
      {"STR(NEG,8)", "C:'-1234567'"},
      {"STR(NEG,5)", "C:'*****'"},
      {"STR(2.675,5,2)", "C:' 2.68'"},
      {"STR(-0.001,5,2)", "C:' 0.00'"},
      {"STR(-2.5,4)", "C:'  -3'"},
      {"STRZERO(QTY,6,1)", "C:'0012.5'"},
      {"STRZERO(-5,4)", "C:'-005'"},
      // Dates and timestamps as text.
      {"DTOS(BORN)", "C:'19690720'"},
      {"DTOS(EMPTYD)", "C:'        '"},
      {"DTOS(STAMP)", "C:'20240131'"},
      {"DTOC(BORN)", "C:'07/20/69'"},
      {"DTOC(BORN,1)", "C:'19690720'"},
      {"DTOC(EMPTYD)", "C:'  /  /  '"},
      {"CTOD('07/20/1969')", "D:19690720"},
      {"CTOD('7/4/76')", "D:19760704"},
      {"CTOD('02/30/2024')", "D:        "},
      {"CTOD('')", "D:        "},
      {"TTOC(STAMP)", "C:'01/31/24 01:45:10 PM'"},
      {"TTOC(STAMP,1)", "C:'20240131134510'"},
      {"YEAR(BORN)", "N:1969"},
      {"MONTH(BORN)", "N:7"},
      {"DAY(STAMP)", "N:31"},
      {"YEAR(EMPTYD)", "N:0"},
      {"DATE()", "D:20261224"},
      {"DATE(2024,2,29)", "D:20240229"},
      {"DATE(2023,2,29)", "D:        "},
      // Substrings, trimming, padding.
      {"SUBSTR(NAME,2,3)", "C:'mit'"},
      {"SUBS(NAME,2)", "C:'mith     '"},
      {"SUBSTR(NAME,-4,2)", "C:'  '"},
      {"SUBSTR(NAME,20)", "C:''"},
      {"LEFT(NAME,2)", "C:'Sm'"},
      {"RIGHT(TRIM(NAME),3)", "C:'ith'"},
      {"LEFT(NAME,-1)", "C:''"},
      {"LTRIM('  ab ')", "C:'ab '"},
      {"RTRIM(FIRST)", "C:'ann'"},
      {"ALLTRIM('  ab ')", "C:'ab'"},
      {"ALLT('   ')", "C:''"},
      {"PADL(TRIM(FIRST),6,'*')", "C:'***ann'"},
      {"PADR('ab',4)", "C:'ab  '"},
      {"PADR(NAME,3)", "C:'Smi'"},
      {"PADL(QTY,7)", "C:'  12.50'"},
      {"PADL(BORN,9)", "C:' 07/20/69'"},
      // DESCEND, IIF, VAL, INT, ROUND, EMPTY.
      {"DESCEND('AB')", "C:'\\xBF\\xBE'"},
      {"DESCEND(CHR(0)+'a')", "C:'\\x00\\x9F'"},
      {"DESCEND(QTY)", "N:-12.5"},
      {"DESCEND(BORN)", "N:2791385"},
      {"DESCEND(.T.)", "L:F"},
      {"IIF(OK, 'yes', 'no ')", "C:'yes'"},
      {"IIF(QTY > 100, 1/0, 2)", "N:2"},
      {"IIF(ISNULL(NULLC), 1, 2)", "N:1"},
      {"VAL('  12.5abc')", "N:12.5"},
      {"VAL('-3')", "N:-3"},
      {"VAL('x')", "N:0"},
      {"INT(-12.7)", "N:-12"},
      {"ROUND(2.675, 2)", "N:2.68"},
      {"ROUND(-2.5, 0)", "N:-3"},
      {"ROUND(1250, -2)", "N:1300"},
      {"EMPTY(NAME)", "L:F"},
      {"EMPTY('  ')", "L:T"},
      {"EMPTY(0)", "L:T"},
      {"EMPTY(EMPTYD)", "L:T"},
      {"EMPTY(.F.)", "L:T"},
      {"EMPTY(NULLC)", "L:F"},
      {"LEN(NAME)", "N:10"},
      {"AT('th', NAME)", "N:4"},
      {"ASC('A')", "N:65"},
      {"SPACE(3) + 'x'", "C:'   x'"},
      {"REPLICATE('ab', 3)", "C:'ababab'"},
      {"ABS(NEG)", "N:1234567"},
      // Record state.
      {"DELETED()", "L:F"},
      {"RECNO()", "N:7"},
      {".NOT. DELETED()", "L:T"},
      // NULLs.
      {"ISNULL(NULLC)", "L:T"},
      {"ISNULL(NAME)", "L:F"},
      {"NVL(NULLC, 'none ')", "C:'none '"},
      {"NVL(NAME, 'none ')", "C:'Smith     '"},
      {"NULLC + 'x'", "NULL"},
      {"NULLC = 'x'", "NULL"},
      {"NULLC = 'x' .AND. .F.", "L:F"},
      {"NULLC = 'x' .OR. .T.", "L:T"},
      // BINTOC: big-endian, sign bit flipped.
      {"BINTOC(CNT)", "C:'\\x80\\x00\\x00*'"},
      {"BINTOC(-1, 2)", "C:'\\x7F\\xFF'"},
      {"BINTOC(1, 1)", "C:'\\x81'"},
      // Comparisons: = is a prefix test with SET EXACT OFF, == is exact, bytes compare unsigned.
      {"NAME = 'Smi'", "L:T"},
      {"NAME == 'Smi'", "L:F"},
      {"NAME == 'Smith     '", "L:T"},
      {"'Smi' = NAME", "L:F"},
      {"NAME = ''", "L:T"},
      {"NAME <> 'Smi'", "L:F"},
      {"NAME # 'Jones'", "L:T"},
      {"NAME != 'Smith'", "L:F"},
      {"'mit' $ NAME", "L:T"},
      {"'' $ NAME", "L:F"},
      {"'MIT' $ NAME", "L:F"},
      {"NAME < 'Smith0'", "L:T"},
      {"'ab' < 'abc'", "L:T"},
      {"'abc' <= 'ab'", "L:T"},
      {"'a' > 'B'", "L:T"},
      {"CHR(200) > 'z'", "L:T"},
      {"QTY >= 12.5", "L:T"},
      {"QTY < 12.5", "L:F"},
      {"BORN < {^1970-01-01}", "L:T"},
      {"BORN = {}", "L:F"},
      {"EMPTYD < BORN", "L:T"},
      {"STAMP > {^2024-01-31 13:45:09}", "L:T"},
      {"OK = .T.", "L:T"},
      {".F. < .T.", "L:T"},
      // Logical operators in any case and spelling, as FOR conditions use them.
      {"QTY > 10 .and. OK", "L:T"},
      {"QTY > 100 .Or. !OK", "L:F"},
      {"QTY > 10 and not OK", "L:F"},
      {"!(QTY > 100)", "L:T"},
      {"NOT DELETED() AND QTY > 0", "L:T"},
      {".NOT. OK .OR. QTY = 12.5 .AND. NAME = 'S'", "L:T"},
      {"(QTY > 1 .OR. OK) .AND. .NOT. (NAME = 'J')", "L:T"},
  };
  // Each text is compiled afresh, and a row that fails to compile or evaluate shows its error
  // number in the mismatch.
  for (const ExprCase& c : cases) EXPECT_EQ(evalText(t, c.Text, options), c.Expected) << c.Text;
}

TEST(XbaseExpr, ResultTypesPrecisionAndScale) {
  const XbTestTable t = xbFixtureTable();
  // Precision is the length or digit count that compile promises before it has seen a record.
  // SqlType holds ODBC type codes: 1 character, 2 numeric, 3 decimal, 4 integer, 91 date, 93
  // timestamp, -7 bit.
  struct TypeCase {
    const char* Text;
    char NativeType;
    U32 Precision;
    S16 Scale;
    S16 SqlType;
  };
  // Text lengths are upper bounds, not the length for this record: TRIM(NAME)+FIRST is 10 + 8 = 18
  // although 'Smith' has five letters. SUBSTR(NAME,3) leaves 10 - 2 = 8, LEFT(NAME,20) stays at
  // the 10 of its argument, and IIF takes the longer branch, 10 against 8.
  const TypeCase cases[] = {
      {"NAME", 'C', 10, 0, 1},
      {"UPPER(NAME)+STR(QTY,6,2)", 'C', 16, 0, 1},
      {"DTOS(BORN)+NAME", 'C', 18, 0, 1},
      {"TRIM(NAME)+FIRST", 'C', 18, 0, 1},
      {"NAME-FIRST", 'C', 18, 0, 1},
      {"SUBSTR(NAME,3,4)", 'C', 4, 0, 1},
      {"SUBSTR(NAME,3)", 'C', 8, 0, 1},
      {"LEFT(NAME,20)", 'C', 10, 0, 1},
      {"TTOC(STAMP)", 'C', 20, 0, 1},
      {"TTOC(STAMP,1)", 'C', 14, 0, 1},
      {"PADL(NAME,12)", 'C', 12, 0, 1},
      {"STR(QTY)", 'C', 10, 0, 1},
      {"STR(QTY,8,3)", 'C', 8, 0, 1},
      {"IIF(OK,NAME,FIRST)", 'C', 10, 0, 1},
      {"BINTOC(CNT)", 'C', 4, 0, 1},
      {"DESCEND(NAME)", 'C', 10, 0, 1},
      {"QTY", 'N', 6, 2, 2},
      {"NEG", 'N', 8, 0, 2},
      {"CNT", 'I', 10, 0, 4},
      {"PRICE", 'Y', 19, 4, 3},
      {"QTY+NEG", 'N', 9, 2, 2},
      {"BORN", 'D', 8, 0, 91},
      {"BORN+1", 'D', 8, 0, 91},
      {"STAMP", 'T', 8, 0, 93},
      {"OK", 'L', 1, 0, -7},
      {"QTY > 1", 'L', 1, 0, -7},
  };
  for (const TypeCase& c : cases) {
    FlatIndexExpr e;
    UtErrorKeeper list;
    UtErrorListScope scope(list);
    ASSERT_EQ(e.compile(c.Text, t), UTSUCCESS) << c.Text;
    EXPECT_EQ(e.getNativeType(), c.NativeType) << c.Text;
    EXPECT_EQ(e.getPrecision(), c.Precision) << c.Text;
    EXPECT_EQ(e.getScale(), c.Scale) << c.Text;
    EXPECT_EQ(e.getSqlType(), c.SqlType) << c.Text;
  }
  FlatIndexExpr e;
  ASSERT_EQ(e.compile("NOT DELETED() .AND. QTY > 0", t), UTSUCCESS);
  // The deletion flag is found below the operators too, here under NOT and .AND., so a caller can
  // tell that the result depends on it.
  EXPECT_TRUE(e.usesDeleted());
}

TEST(XbaseExpr, ClipperStrTakesTheColumnWidthAndCodePageUpperIsAHook) {
  const XbTestTable t = xbFixtureTable();
  FlatXbaseOptions clipper;
  // With this option STR of a bare column takes the width and decimals of that column, so QTY
  // gives ' 12.50'. Otherwise STR with one argument is 10 wide without decimals, and 12.5 is
  // rounded to 13.
  clipper.ClipperStr = true;
  EXPECT_EQ(evalText(t, "STR(QTY)", clipper), "C:' 12.50'");
  EXPECT_EQ(evalText(t, "STR(QTY+1)", clipper), "C:'        14'");  // not a column: 10 wide

  // Default: ASCII letters only, as under a Clipper-compatible runtime's default code page.
  EXPECT_EQ(evalText(t, "UPPER('\xE0" "b') + LOWER('\xC0" "B')"), "C:'\\xE0B\\xC0b'");
  // A code page's own case mapping (here ISO 8859-1's) comes in through the hook.
  FlatXbaseOptions latin1;
  // The hook changes the n bytes in place, so a mapping has to keep the length. Here capitals lie
  // 0x20 below their small letters: 0xE0 becomes 0xC0. 0xF7 is the division sign and 0xFF has no
  // capital in this code page, so both are left alone.
  latin1.Upper = [](char* p, size_t n, void*) {
    for (size_t i = 0; i < n; ++i) {
      // Plain char may be signed; 0xE0 would then be negative and fail the range tests.
      const U8 c = static_cast<U8>(p[i]);
      if ((c >= 'a' && c <= 'z') || (c >= 0xE0 && c != 0xF7 && c != 0xFF)) p[i] = static_cast<char>(c - 0x20);
    }
  };
  // The literal is split after \xE0 because a hex escape takes in every hex digit that follows,
  // and b is one.
  EXPECT_EQ(evalText(t, "UPPER('\xE0" "b')", latin1), "C:'\\xC0B'");
}

TEST(XbaseExpr, ForConditionsOverTheRecordAndItsDeletionFlag) {
  XbTestTable t = xbFixtureTable();
  // Live and Deleted are the results expected for the same record with its deletion flag off and
  // on.
  struct CondCase {
    const char* Text;
    bool Live;
    bool Deleted;
  };
  // The negation of a NULL comparison is NULL as well, so a record with a null NULLC satisfies
  // neither NULLC = 'x' nor its opposite.
  const CondCase cases[] = {
      {"QTY > 10 .AND. !DELETED()", true, false},
      {"DELETED()", false, true},
      {"DELETED() .OR. NAME = 'Smith'", true, true},
      {"NULLC = 'x'", false, false},  // NULL is not satisfied
      {"!(NULLC = 'x')", false, false},
      {"UPPER(FIRST) = 'ANN' .and. YEAR(BORN) < 1970", true, true},
  };
  for (const CondCase& c : cases) {
    FlatIndexExpr e;
    ASSERT_EQ(e.compile(c.Text, t), UTSUCCESS) << c.Text;
    for (bool deleted : {false, true}) {
      // The expression was compiled once, before the flag changes, so the flag has to be read at
      // evaluation and not fixed by compile.
      t.Deleted = deleted;
      bool satisfied = false;
      ASSERT_EQ(e.evaluateCondition(t, satisfied), UTSUCCESS);
      EXPECT_EQ(satisfied, deleted ? c.Deleted : c.Live) << c.Text << (deleted ? " (deleted)" : " (live)");
    }
  }
}

TEST(XbaseExpr, WhatCannotBeEvaluatedIs3920AndValueErrorsFailTheEvaluation) {
  const XbTestTable t = xbFixtureTable();
  // These have to fail without a look at the values. IIF(OK, NAME, QTY) has no single result type,
  // and STR(QTY, CNT) has a width that differs from record to record, so no length could be
  // promised. {^2024-02-30} is refused as a literal, whereas CTOD('02/30/2024') compiles and
  // yields an empty date.
  const char* cannot[] = {
      "",
      "NOSUCH",
      "FOO(NAME)",
      "NAME +",
      "NAME + 1",
      "BORN + NAME",
      "other->NAME",
      "FIELD->",
      "'unclosed",
      "[unclosed",
      "{^2024-02-30}",
      "UPPER(QTY)",
      "STR(QTY, CNT)",
      "STR(QTY, 300)",
      "NOTES",
      "NAME)",
      "(NAME",
      "SUBSTR(NAME)",
      "LEFT(NAME, 2, 3)",
      "IIF(OK, NAME, QTY)",
      "NAME $ QTY",
      "QTY .AND. OK",
      "NOT QTY",
      "-NAME",
      "NAME = BORN",
      "BINTOC(CNT, 3)",
      "TTOC(STAMP, 2)",
      "DELE",  // an abbreviation is a function name only before (
      "QTY @ 2",
      "ST(QTY)",  // abbreviations need four letters
  };
  for (const char* text : cannot) {
    UtErrorKeeper list;
    UtErrorListScope scope(list);
    FlatIndexExpr e;
    EXPECT_EQ(e.compile(text, t), UTFAILURE) << text;
    // Exactly one error for each text: the first problem ends the compile and no follow-on errors
    // are added.
    EXPECT_EQ(list.getCount(), 1u) << text;
    EXPECT_EQ(list.getLastErrorNumber(), FLAT_ERR_XBASE_CANNOT_EVALUATE) << text;
    EXPECT_FALSE(e.isCompiled());
  }
  // From here on the texts are well formed and compile; only the values break them, so the error
  // is FLAT_ERR_RANGE from evaluate.
  EXPECT_EQ(evalText(t, "QTY / 0"), "eval error " + std::to_string(FLAT_ERR_RANGE));
  EXPECT_EQ(evalText(t, "7 % 0"), "eval error " + std::to_string(FLAT_ERR_RANGE));
  // 42 * 100000000 is 4200000000, above the 2147483647 that a signed four-byte integer can hold.
  EXPECT_EQ(evalText(t, "BINTOC(CNT * 100000000)"), "eval error " + std::to_string(FLAT_ERR_RANGE));
  // A double ends near 1.8e308, so this power has no finite value.
  EXPECT_EQ(evalText(t, "10 ** 400"), "eval error " + std::to_string(FLAT_ERR_RANGE));
  // Ten million days are more than 27000 years, which takes the date past the four-digit years.
  EXPECT_EQ(evalText(t, "BORN + 10000000"), "eval error " + std::to_string(FLAT_ERR_RANGE));
}

TEST(XbaseExpr, NestingIsBoundedWithAClearError) {
  const XbTestTable t = xbFixtureTable();
  // Repeats open, then core, then close: depth 2 with parentheses gives ((QTY)). An empty close
  // makes chains of prefix operators such as !!OK.
  auto nested = [](size_t depth, const char* open, const char* core, const char* close) {
    std::string s;
    for (size_t i = 0; i < depth; ++i) s += open;
    s += core;
    for (size_t i = 0; i < depth; ++i) s += close;
    return s;
  };
  // A flat sum has no parentheses, yet it is held to the same bound: chain(3) is NAME+NAME+NAME.
  // Long sums therefore fail like deep nesting does.
  auto chain = [](size_t terms) {
    std::string s = "NAME";
    for (size_t i = 1; i < terms; ++i) s += "+NAME";
    return s;
  };
  // Within the bound these compile and evaluate.
  EXPECT_EQ(evalText(t, nested(FLAT_XBASE_MAX_DEPTH - 2, "(", "QTY", ")")), "N:12.5");
  // Only the first seven characters are compared, because each NAME adds ten more to the result.
  EXPECT_EQ(evalText(t, chain(FLAT_XBASE_MAX_DEPTH - 1)).substr(0, 7), "C:'Smit");
  // Past it (and far past it: hostile texts) they are 3920, never a stack overflow.
  const std::string deep[] = {
      nested(FLAT_XBASE_MAX_DEPTH + 1, "(", "QTY", ")"),
      nested(200000, "(", "QTY", ")"),
      nested(200000, "UPPER(", "NAME", ")"),
      nested(200000, "!", "OK", ""),
      nested(200000, "-", "QTY", ""),
      nested(200000, ".NOT.", "OK", ""),
      chain(FLAT_XBASE_MAX_DEPTH + 1),
      chain(200000),
      nested(100000, "IIF(OK,", "1", ",2)"),
  };
  for (const std::string& text : deep) {
    UtErrorKeeper list;
    UtErrorListScope scope(list);
    FlatIndexExpr e;
    // The texts run to over a million characters, so a failure message shows just the start.
    EXPECT_EQ(e.compile(text, t), UTFAILURE) << text.substr(0, 40);
    EXPECT_EQ(list.getLastErrorNumber(), FLAT_ERR_XBASE_CANNOT_EVALUATE);
    // An ASSERT, since the next line reads the first entry of the list.
    ASSERT_EQ(list.getCount(), 1u);
    // The number is shared with the other compile failures; only the message tells that depth was
    // the reason.
    EXPECT_NE(list.at(0).Text.find("nested too deeply"), std::string::npos) << list.at(0).Text.substr(0, 80);
  }
}

// Compiles `text` over the fixture record and, when it compiles, evaluates it on a live and
// a deleted record. A failed compile must be exactly one 3920, a failed evaluation exactly
// one value error; a character result never exceeds the length compile reported. Returns
// whether the text compiled.
bool compileAndEvaluate(const std::string& text) {
  // A table for each call, because the deletion flag is changed below.
  XbTestTable t = xbFixtureTable();
  UtErrorKeeper list;
  UtErrorListScope scope(list);
  FlatIndexExpr e;
  if (utFailed(e.compile(text, t))) {
    // Aborting instead of a test macro lets the same checks serve the fuzzer, which reports an
    // abort as a crash with the input that caused it. In the test program it ends the whole run.
    if (list.getCount() != 1 || list.getLastErrorNumber() != FLAT_ERR_XBASE_CANNOT_EVALUATE) std::abort();
    return false;
  }
  for (bool deleted : {false, true}) {
    t.Deleted = deleted;
    // Without this the second round would count the error of the first and abort on a correct
    // failure.
    list.clear();
    FlatXbaseValue v;
    if (utFailed(e.evaluate(t, v))) {
      if (list.getCount() != 1 || list.getLastErrorNumber() != FLAT_ERR_RANGE) std::abort();
      // A value error is an allowed outcome; the text still counts as compiled and the other
      // record state is tried too.
      continue;
    }
    if (v.Type != e.getType()) std::abort();
    // A null carries no text to measure. For other character values the promised length is a hard
    // limit: UPPER(NAME)+STR(QTY,6,2) may give at most 10 + 6 = 16 bytes.
    if (v.Type == FlatXbaseType::Character && !v.Null && v.Text.size() > e.getPrecision()) std::abort();
  }
  return true;
}

}  // namespace

// The libFuzzer entry point over the same checks.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)compileAndEvaluate(std::string(reinterpret_cast<const char*>(data), size));
  // Zero is the normal return value for libFuzzer; a text that does not compile is no finding. The
  // function stands outside the unnamed namespaces because the fuzzer's main links to it by name.
  return 0;
}

namespace {

// Random edits of valid expressions, bounded and deterministic.
TEST(XbaseExpr, MutatedTextsCompileOrFailCleanly) {
  // Between them the seeds use columns, nested calls, date literals, all three string quotes and
  // both spellings of the logical operators, so that small edits land near many parts of the
  // grammar.
  const std::vector<std::string> seeds = {
      "UPPER(NAME)+STR(QTY,6,2)+DTOS(BORN)",
      "IIF(OK .AND. !DELETED(), SUBSTR(NAME,2,3), PADL(FIRST,3,'*'))",
      "QTY * 2 - 1 >= VAL('12') .OR. 'mi' $ NAME",
      "{^2024-01-31 13:45:10} - STAMP + YEAR(BORN) / ROUND(QTY, 1)",
      "NVL(NULLC, 'x') == [y] .and. BINTOC(CNT) # \"z\"",
      "DESCEND(STRZERO(NEG,9)) + TTOC(STAMP,1) + DTOC(CTOD('01/02/03'))",
  };
  // Operators, quotes, digits and the letters of column names and keywords, so that an inserted
  // character often still gives a readable token.
  const std::string alphabet = "()+-*/%^,.!#$<>=='\"[]{}^ 0123456789NAMEQTYBORNOKTFandorANDORNOT->";
  // The standard fixes the output of mt19937 for a given seed, so a text that aborts comes up
  // again in the next run.
  std::mt19937 rng(20261224);
  size_t compiled = 0;
  for (int i = 0; i < 30000; ++i) {
    std::string s = seeds[rng() % seeds.size()];
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < edits; ++k) {
      // The position may equal the size, which is valid for inserting at the end. Erasing and
      // overwriting need an existing character and check for it.
      const size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
      switch (rng() % 4) {
        case 0: s.insert(s.begin() + static_cast<long>(at), alphabet[rng() % alphabet.size()]); break;
        case 1:
          if (at < s.size()) s.erase(at, 1);
          break;
        case 2:
          // Any byte value, including zero and those above 127, which the alphabet does not offer.
          if (at < s.size()) s[at] = static_cast<char>(rng() % 256);
          break;
        // Inserts up to 11 leading characters of a seed, often cut in the middle of a name or a
        // literal.
        default: s.insert(at, seeds[rng() % seeds.size()].substr(0, rng() % 12)); break;
      }
    }
    compiled += compileAndEvaluate(s) ? 1 : 0;
  }
  EXPECT_GT(compiled, 1000u);  // the run reaches the evaluator, not only the error paths
}

}  // namespace

namespace {

// The short road of the number texts agrees with rounding the 15 digits, also next to halves.
TEST(XbaseNumberText, TheShortRoadAgreesWithTheFifteenDigits) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<F64> unit(-1, 1);
  // Values at or next to a rounding half. 2.675 is stored slightly below its decimal value, yet
  // with two decimals it has to give 2.68, as rounding its 15 digits does.
  const F64 halves[] = {2.675, 1.005, 0.125, -2.5, 1234.5, 0.045, 99.995, 1e11 + 0.5, 0.0049999999};
  for (F64 h : halves)
    for (U32 d = 0; d <= 9; ++d) EXPECT_EQ(flatXbaseNumberText(h, d), flatXbaseNumberTextFromDigits(h, d)) << h << " " << d;
  for (int i = 0; i < 200000; ++i) {
    // The power runs from 10^-4 to 10^11, so the values cover both signs from tiny fractions to
    // twelve-digit numbers.
    const F64 v = unit(rng) * std::pow(10.0, static_cast<int>(rng() % 16) - 4);
    const U32 d = static_cast<U32>(rng() % 10);
    // ASSERT stops at the first mismatch, as one formatting fault could otherwise print thousands
    // of lines.
    ASSERT_EQ(flatXbaseNumberText(v, d), flatXbaseNumberTextFromDigits(v, d)) << v << " " << d;
    // For example 12.3456 becomes 12.35. With d above 2 the rest has to be zeros, and with d of 1
    // the value lies on a half again.
    const F64 q = std::round(v * 100) / 100;  // values with few decimals, as columns hold
    ASSERT_EQ(flatXbaseNumberText(q, d), flatXbaseNumberTextFromDigits(q, d)) << q << " " << d;
  }
}

}  // namespace
