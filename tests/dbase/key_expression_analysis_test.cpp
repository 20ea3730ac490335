// Index key expressions: the split at top-level '+' and the recognised component forms.
#include <gtest/gtest.h>

#include "dbase/index/key_expression_analysis.h"

namespace {

// Checks how an index key expression is cut into components and how a component is classified. The
// first test covers the split at '+', the second covers the analysis of one component into a kind,
// an inner text and two numbers, and the last covers both steps chained by dbfKeyComponents. Each
// test runs literal inputs against expected results and shares no state with the others, so a new
// form is covered by adding a row.
TEST(KeyExpressionAnalysis, SplitsAtTopLevelPlusOnly) {
  struct Case {
    const char* Expression;
    std::vector<std::string> Pieces;
  };
  // A '+' inside parentheses, quotes or square brackets belongs to its piece. An unclosed quote
  // leaves the text whole: NAME+'open comes back as one piece, although its '+' precedes the
  // quote.
  const Case cases[] = {
      {"LAST+FIRST", {"LAST", "FIRST"}},
      {"UPPER(LAST) + DTOS(BORN) + STR(QTY,8,2)", {"UPPER(LAST)", "DTOS(BORN)", "STR(QTY,8,2)"}},
      {"UPPER(A+B)+C", {"UPPER(A+B)", "C"}},
      {"NAME+'+'+[+]+\"a+b\"", {"NAME", "'+'", "[+]", "\"a+b\""}},
      {"IIF(OK,A+B,C)+D", {"IIF(OK,A+B,C)", "D"}},
      {"NAME", {"NAME"}},
      {"NAME+'open", {"NAME+'open"}},
  };
  for (const Case& c : cases) EXPECT_EQ(dbfSplitKeyExpression(c.Expression), c.Pieces) << c.Expression;
}

TEST(KeyExpressionAnalysis, OnlyTheExactFunctionFormsAreAnalysed) {
  struct Case {
    const char* Component;
    DbfKeyExprType Type;
    const char* Text;
    U16 P0, P1;
  };
  // A recognised form yields its argument trimmed and in its own letter case, and parameters left
  // out read as 0. A near miss falls back to the whole text with zero parameters: 99999, for
  // example, does not fit in 16 bits.
  const Case cases[] = {
      {"STR(QTY,8,2)", DBF_STR_KEY, "QTY", 8, 2},
      {"str( qty , 4 )", DBF_STR_KEY, "qty", 4, 0},
      {"STR(QTY)", DBF_STR_KEY, "QTY", 0, 0},
      {"DTOS(BORN)", DBF_DTOS_KEY, "BORN", 0, 0},
      {"TTOC(STAMP,1)", DBF_TTOC_KEY, "STAMP", 1, 0},
      {"Upper(Name)", DBF_UPPER_KEY, "Name", 0, 0},
      {"LOWER(emp->NAME)", DBF_LOWER_KEY, "emp->NAME", 0, 0},
      // Everything else is a simple key, evaluated whole.
      {"UPPER(SUBSTR(NAME,1,10))", DBF_SIMPLE_KEY, "UPPER(SUBSTR(NAME,1,10))", 0, 0},
      {"UPPER(NAME)+FIRST", DBF_SIMPLE_KEY, "UPPER(NAME)+FIRST", 0, 0},
      {"UPPER(A+B)", DBF_SIMPLE_KEY, "UPPER(A+B)", 0, 0},
      {"STR(QTY,8,2,1)", DBF_SIMPLE_KEY, "STR(QTY,8,2,1)", 0, 0},
      {"STR(QTY,-8)", DBF_SIMPLE_KEY, "STR(QTY,-8)", 0, 0},
      {"STR(QTY,8.5)", DBF_SIMPLE_KEY, "STR(QTY,8.5)", 0, 0},
      {"STR(QTY,99999)", DBF_SIMPLE_KEY, "STR(QTY,99999)", 0, 0},
      {"DTOS(BORN,1)", DBF_SIMPLE_KEY, "DTOS(BORN,1)", 0, 0},
      {"UPPE(NAME)", DBF_SIMPLE_KEY, "UPPE(NAME)", 0, 0},
      {"LEFT(NAME,3)", DBF_SIMPLE_KEY, "LEFT(NAME,3)", 0, 0},
      {"UPPER('x')", DBF_SIMPLE_KEY, "UPPER('x')", 0, 0},
      {"NAME", DBF_SIMPLE_KEY, "NAME", 0, 0},
      {"UPPER(NAME) ", DBF_UPPER_KEY, "NAME", 0, 0},
  };
  for (const Case& c : cases) {
    const DbfKeyComponentText k = dbfAnalyzeKeyComponent(c.Component);
    EXPECT_EQ(k.ExprType, c.Type) << c.Component;
    EXPECT_EQ(k.Text, c.Text) << c.Component;
    EXPECT_EQ(k.Param[0], c.P0) << c.Component;
    EXPECT_EQ(k.Param[1], c.P1) << c.Component;
  }
}

TEST(KeyExpressionAnalysis, ComponentsOfAKey) {
  auto kinds = [](const std::vector<DbfKeyComponentText>& v) {
    std::vector<int> out;
    for (const auto& k : v) out.push_back(k.ExprType);
    return out;
  };
  EXPECT_EQ(kinds(dbfKeyComponents("UPPER(LAST)+DTOS(BORN)", 'C', true)), (std::vector<int>{DBF_UPPER_KEY, DBF_DTOS_KEY}));
  // With false the text is not split, so the '+' between the two calls makes it a simple key.
  EXPECT_EQ(kinds(dbfKeyComponents("UPPER(LAST)+DTOS(BORN)", 'C', false)), (std::vector<int>{DBF_SIMPLE_KEY}));
  EXPECT_EQ(kinds(dbfKeyComponents("(UPPER(LAST)+FIRST)", 'C', true)), (std::vector<int>{DBF_SIMPLE_KEY}));
  EXPECT_EQ(kinds(dbfKeyComponents("UPPER(LAST)", 'C', false)), (std::vector<int>{DBF_UPPER_KEY}));
  // For a numeric key '+' is addition, so the text stays whole even with splitting allowed.
  EXPECT_EQ(kinds(dbfKeyComponents("QTY+1", 'N', true)), (std::vector<int>{DBF_NON_CHAR_KEY}));
  EXPECT_EQ(dbfKeyComponents("QTY+1", 'N', true)[0].Text, "QTY+1");
}

}  // namespace
