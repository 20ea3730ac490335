// FOR-condition text preparation: the dBASE operators become SQL words outside quotes only,
// and only a top-level NOT DELETED() conjunct is taken out (the index then skips deleted
// records); every other DELETED() stays to be evaluated on the record.
#include <gtest/gtest.h>

#include "dbase/index/for_condition_text.h"

namespace {

TEST(ForConditionText, MassageRewritesOperatorsOutsideQuotesOnly) {
  struct Case {
    const char* In;
    const char* Out;
  };
  const Case cases[] = {
      {"A .AND. B", "A  AND  B"},
      {"a .and. b .Or. c", "a  AND  b  OR  c"},
      {".NOT.OK", " NOT OK"},
      {"!DELETED()", " NOT DELETED()"},
      {"A != B .AND. C # D", "A != B  AND  C # D"},
      {"NAME = '.AND.' .OR. X", "NAME = '.AND.'  OR  X"},
      {"\"x.or.y!\" + [a!b] .not. c", "\"x.or.y!\" + [a!b]  NOT  c"},
      {"N = 1.5 .AND. M = .5", "N = 1.5  AND  M = .5"},
      {"A=.T..AND.B", "A=.T. AND B"},
      {"'unclosed .AND.", "'unclosed .AND."},
  };
  for (const Case& c : cases) {
    std::string s = c.In;
    massageForExpr(s);
    EXPECT_EQ(s, c.Out) << c.In;
  }
  // Growable: a long condition is rewritten whole.
  std::string longText;
  for (int i = 0; i < 2000; ++i) longText += "A=1.AND.";
  longText += "B";
  massageForExpr(longText);
  EXPECT_EQ(longText.size(), 2000u * 8 + 1);  // ".AND." and " AND " are both five characters
  EXPECT_EQ(longText.find(".AND."), std::string::npos);
}

TEST(ForConditionText, OnlyATopLevelNotDeletedConjunctIsStripped) {
  struct Case {
    const char* In;
    bool Removed;
    const char* Out;  // the remaining filter
  };
  const Case cases[] = {
      {"NOT DELETED() AND SALARY > 0", true, "SALARY > 0"},
      {"SALARY > 0 AND NOT DELETED()", true, "SALARY > 0"},
      {"A = 1 AND NOT DELETED() AND B = 2", true, "A = 1 AND B = 2"},
      {".NOT. DELETED()", true, ""},
      {".not.deleted()", true, ""},
      {"!DELETED()", true, ""},
      {"! DELETED ( )", true, ""},
      {"not Deleted()", true, ""},
      {"(NOT DELETED())", true, ""},
      {"NOT (DELETED())", true, ""},
      {"NOT DELE()", true, ""},
      {"A .AND. .NOT. DELETED()", true, "A"},
      {"DEPT = 10 AND NOT DELETED() AND NAME = 'NOT DELETED()'", true, "DEPT = 10 AND NAME = 'NOT DELETED()'"},
      // Everything else stays and is evaluated on the record.
      {"DELETED()", false, "DELETED()"},
      {"DELETED() AND DEPT = 10", false, "DELETED() AND DEPT = 10"},
      {"NOT DELETED() OR DEPT = 10", false, "NOT DELETED() OR DEPT = 10"},
      {"DEPT = 10 .OR. .NOT. DELETED()", false, "DEPT = 10 .OR. .NOT. DELETED()"},
      {"DEPT = 10 AND (NOT DELETED() OR X)", false, "DEPT = 10 AND (NOT DELETED() OR X)"},
      {"IIF(NOT DELETED(), .T., .F.)", false, "IIF(NOT DELETED(), .T., .F.)"},
      {"NOT NOT DELETED()", false, "NOT NOT DELETED()"},
      {"NOT DELETED() = .T.", false, "NOT DELETED() = .T."},
      {"'NOT DELETED()' $ NAME", false, "'NOT DELETED()' $ NAME"},
      {"NOT DEL()", false, "NOT DEL()"},
      {"NOT DELETED('x')", false, "NOT DELETED('x')"},
      {"NOT DELETED() AND 'open", false, "NOT DELETED() AND 'open"},
  };
  for (const Case& c : cases) {
    std::string s = c.In;
    EXPECT_EQ(stripDeletedFromForExpr(s), c.Removed) << c.In;
    EXPECT_EQ(s, c.Out) << c.In;
  }
}

TEST(ForConditionText, MassageThenStripAsAnIndexOpenDoesIt) {
  std::string s = ".NOT. DELETED() .AND. DEPT = 10 .AND. NAME # '!x'";
  massageForExpr(s);
  EXPECT_TRUE(stripDeletedFromForExpr(s));
  EXPECT_EQ(s, "DEPT = 10 AND NAME # '!x'");
  s = "DELETED() .AND. DEPT = 10";
  massageForExpr(s);
  EXPECT_FALSE(stripDeletedFromForExpr(s));
  EXPECT_EQ(s, "DELETED()  AND  DEPT = 10");
}

}  // namespace
