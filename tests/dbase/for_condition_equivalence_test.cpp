// Stripping NOT DELETED() keeps a FOR condition's meaning: over random conditions built from
// comparisons, DELETED() in every spelling and position, .AND./.OR. and parentheses, an index
// that leaves out deleted records and filters by the remaining text accepts exactly the records
// the whole condition accepts, live or deleted.
#include <gtest/gtest.h>

#include <random>

#include "dbase/index/for_condition_text.h"
#include "flat/xbase_expr.h"
#include "flat/xbase_test_record.h"
#include "util/error.h"

namespace {

std::string randomCondition(std::mt19937& rng, int depth) {
  static const char* atoms[] = {
      "QTY > 10",       "NAME = 'S'",      "OK",           "QTY < 0",          "DELETED()",
      "!DELETED()",     ".NOT. DELETED()", "not deleted()", "(NOT DELETED())", "'NOT DELETED()' $ NAME",
      "! DELE ( )",     ".not.OK",         "NAME # '.AND.'",
  };
  static const char* connectors[] = {" .AND. ", " AND ", " .or. ", " OR ", ".AND."};
  if (depth == 0 || rng() % 3 == 0) return atoms[rng() % (sizeof atoms / sizeof atoms[0])];
  std::string left = randomCondition(rng, depth - 1), right = randomCondition(rng, depth - 1);
  std::string s = left + connectors[rng() % 5] + right;
  return rng() % 4 == 0 ? "(" + s + ")" : s;
}

TEST(ForConditionEquivalence, StrippingNotDeletedKeepsTheConditionsMeaning) {
  XbTestTable t = xbFixtureTable();
  std::mt19937 rng(424242);
  size_t stripped = 0;
  for (int i = 0; i < 3000; ++i) {
    const std::string original = randomCondition(rng, 3);
    std::string massaged = original;
    massageForExpr(massaged);
    std::string rest = massaged;
    const bool removed = stripDeletedFromForExpr(rest);
    if (!removed) {
      ASSERT_EQ(rest, massaged);
      continue;
    }
    ++stripped;
    UtErrorKeeper list;
    UtErrorListScope scope(list);
    FlatIndexExpr whole, filter;
    ASSERT_EQ(whole.compile(original, t), UTSUCCESS) << original;
    ASSERT_TRUE(rest.empty() || filter.compile(rest, t) == UTSUCCESS) << original << " -> " << rest;
    for (F64 qty : {-5.0, 12.5}) {
      t.Columns[2].Value = FlatXbaseValue::number(qty);
      for (bool deleted : {false, true}) {
        t.Deleted = deleted;
        bool expected = false, kept = true;
        ASSERT_EQ(whole.evaluateCondition(t, expected), UTSUCCESS);
        if (!rest.empty()) {
          ASSERT_EQ(filter.evaluateCondition(t, kept), UTSUCCESS);
        }
        EXPECT_EQ(!deleted && kept, expected)
            << original << "  ->  [" << rest << "] qty " << qty << (deleted ? " deleted" : " live");
      }
    }
  }
  EXPECT_GT(stripped, 100u);
}

}  // namespace

namespace {

// Damaged texts: the helpers never fail or read outside the text, and strip takes something
// out only of a text that names DELETED (or its abbreviation).
TEST(ForConditionEquivalence, DamagedTextsAreHandled) {
  std::mt19937 rng(99);
  const std::string seed = ".NOT. DELETED() .AND. (NAME = 'a!b' .OR. [x] # \"y\") AND !DELE()";
  for (int i = 0; i < 20000; ++i) {
    std::string s = seed;
    for (int k = 0, edits = 1 + static_cast<int>(rng() % 6); k < edits; ++k) {
      const size_t at = rng() % (s.size() + 1);
      if (rng() % 2 && at < s.size()) {
        s[at] = static_cast<char>(rng() % 256);
      } else if (at < s.size()) {
        s.erase(at, 1 + rng() % 3);
      } else {
        s += static_cast<char>(rng() % 128);
      }
    }
    std::string m = s;
    massageForExpr(m);
    std::string upper = m;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (stripDeletedFromForExpr(m)) {
      ASSERT_NE(upper.find("DELE"), std::string::npos) << s;
    }
  }
}

}  // namespace
