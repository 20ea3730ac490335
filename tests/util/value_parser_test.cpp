/*
 * Checks UtValueParser, which splits a text of keyword=value pairs, finds values by keyword in any
 * letter case and writes the pairs back as text. The tests parse a text, declare abbreviations
 * before or after that, then look up, change or remove values and compare the written form. Braces
 * are what let a value hold separators or outer blanks, and a refused text must leave one error
 * and no attributes.
 */
#include "util/value_parser.h"

#include <gtest/gtest.h>

#include <string>

#include "util/error.h"

namespace {

TEST(UtValueParser, KeywordsAbbreviationsAndBraces) {
  UtValueParser p;
  p.addAttribute("CreateType", "CT");
  // The semicolon inside the braces does not end the driver value, and blanks around ct and its
  // value are dropped. Within braces only the closing brace is doubled: {a}}b{c} reads as a}b{c.
  ASSERT_EQ(p.parse("DRIVER={/opt/my driver;v2/ZMdbf17.so}; ct = FOXPRO30 ;Database=/d;PWD={a}}b{c};EC="),
            UTSUCCESS);
  EXPECT_STREQ(p.getValue("driver"), "/opt/my driver;v2/ZMdbf17.so");
  EXPECT_STREQ(p.getValue("CREATETYPE"), "FOXPRO30");  // given under the abbreviation
  EXPECT_STREQ(p.getValue("ct"), "FOXPRO30");
  EXPECT_STREQ(p.getValue("pwd"), "a}b{c");
  ASSERT_NE(p.getValue("EC"), nullptr);  // present and empty ...
  EXPECT_STREQ(p.getValue("EC"), "");
  EXPECT_EQ(p.getValue("Locking"), nullptr);  // ... is not absent
  EXPECT_TRUE(p.isAttributeValue("CreateType", "foxpro30"));
}

TEST(UtValueParser, DeclarationsMayFollowTheParse) {
  UtValueParser p;
  ASSERT_EQ(p.parse("LCK=FILE;Locking=NONE"), UTSUCCESS);
  EXPECT_EQ(p.getCount(), 2u);
  // The two keywords count as unrelated until this call makes them one attribute; LCK came first,
  // so FILE stays and NONE is dropped.
  p.addAttribute("Locking", "LCK");
  EXPECT_EQ(p.getCount(), 1u);
  EXPECT_STREQ(p.getValue("Locking"), "FILE");  // the first occurrence wins
}

TEST(UtValueParser, FirstOccurrenceWins) {
  UtValueParser p;
  p.addAttribute("ExtensionCase", "EC");
  ASSERT_EQ(p.parse("ec=Lower;EXTENSIONCASE=Upper;Dsn=a;DSN=b"), UTSUCCESS);
  EXPECT_STREQ(p.getValue("ExtensionCase"), "Lower");
  EXPECT_STREQ(p.getValue("dsn"), "a");
  // The surviving pair keeps the spelling it was given with, ec, not the declared name.
  EXPECT_EQ(p.getOutputString(), "ec=Lower;Dsn=a");
}

TEST(UtValueParser, ConnectionValueFallsBackToDefaultOrNull) {
  UtValueParser p;
  ASSERT_EQ(p.parse("LCOMP=FOX;Compatibility="), UTSUCCESS);
  // The preset text shows that the call writes v even when it returns false, including a null
  // default.
  const char* v = "unset";
  EXPECT_TRUE(p.getConnectionValue("LCOMP", "LockCompatibility", "dBASE", &v));
  EXPECT_STREQ(v, "FOX");
  EXPECT_TRUE(p.getConnectionValue("COMP", "Compatibility", "ANSI", &v));
  EXPECT_STREQ(v, "");  // given empty: not the default
  EXPECT_FALSE(p.getConnectionValue("CT", "CreateType", "dBASE5", &v));
  EXPECT_STREQ(v, "dBASE5");
  EXPECT_FALSE(p.getConnectionValue("DFE", "DataFileExtension", nullptr, &v));
  EXPECT_EQ(v, nullptr);
}

TEST(UtValueParser, OutputKeepsOrderAndBracesWhatNeedsIt) {
  UtValueParser p;
  ASSERT_EQ(p.parse("DRIVER={x;y};UID=me;PWD={p}}w;d};Opt={ lead}"), UTSUCCESS);
  // A new keyword goes to the end, and its value gains braces because of the semicolon.
  p.setValue("DATABASE", "/data/my;dir");
  // An existing keyword is changed in place: it keeps its position and its spelling UID.
  p.setValue("uid", "you");
  EXPECT_EQ(p.getOutputString(), "DRIVER={x;y};UID=you;PWD={p}}w;d};Opt={ lead};DATABASE={/data/my;dir}");
  // A value cannot smuggle in an attribute: the output parses back to the same values.
  UtValueParser q;
  ASSERT_EQ(q.parse(p.getOutputString()), UTSUCCESS);
  EXPECT_STREQ(q.getValue("PWD"), "p}w;d");
  EXPECT_STREQ(q.getValue("DATABASE"), "/data/my;dir");
  EXPECT_STREQ(q.getValue("Opt"), " lead");
  EXPECT_EQ(q.getCount(), 5u);
  EXPECT_TRUE(q.removeValue("pwd"));
  EXPECT_FALSE(q.removeValue("pwd"));
  EXPECT_EQ(q.getValue("PWD"), nullptr);
}

TEST(UtValueParser, OtherSeparator) {
  // With a newline as separator a semicolon is plain text and needs no braces. The trailing
  // separator adds no attribute and is not written back.
  UtValueParser p('\n');
  ASSERT_EQ(p.parse("Driver=_dummy_\nA=x;y\n"), UTSUCCESS);
  EXPECT_STREQ(p.getValue("A"), "x;y");
  EXPECT_EQ(p.getOutputString(), "Driver=_dummy_\nA=x;y");
}

TEST(UtValueParser, MalformedAndOverlongStringsAreRejectedWhole) {
  struct Bad {
    std::string Text;
    U32 Error;
  };
  const Bad cases[] = {
      {"DSN=a;PWD={abc", UT_ERR_ATTRIBUTE_SYNTAX},
      {"PWD={a}}", UT_ERR_ATTRIBUTE_SYNTAX},  // "}}" is an escaped brace: still open
      {"PWD={a}b;X=1", UT_ERR_ATTRIBUTE_SYNTAX},
      {"DSN=a;garbage;X=1", UT_ERR_ATTRIBUTE_SYNTAX},
      {"=value", UT_ERR_ATTRIBUTE_SYNTAX},
      {"X=" + std::string(UT_MAX_ATTRIBUTES_LENGTH, 'a'), UT_ERR_ATTRIBUTES_TOO_LONG},
  };
  for (const Bad& c : cases) {
    UtErrorKeeper errors;
    UtErrorListScope scope(errors);
    UtValueParser p;
    // The earlier good parse makes the zero count below meaningful: a failed parse also drops what
    // was there before.
    ASSERT_EQ(p.parse("OLD=1"), UTSUCCESS);
    EXPECT_EQ(p.parse(c.Text), UTFAILURE) << c.Text.substr(0, 40);
    EXPECT_EQ(p.getCount(), 0u);
    ASSERT_EQ(errors.getCount(), 1u);
    EXPECT_EQ(errors.getLastErrorNumber(), c.Error);
  }
  UtValueParser p;
  // The two characters of X= bring this to exactly the limit; the table's last row is two over it.
  std::string longest = "X=" + std::string(UT_MAX_ATTRIBUTES_LENGTH - 2, 'a');
  EXPECT_EQ(p.parse(longest), UTSUCCESS);
  // Empty and blank segments are skipped without an error, and the attribute from the parse before
  // is gone.
  EXPECT_EQ(p.parse(";; ;"), UTSUCCESS);
  EXPECT_EQ(p.getCount(), 0u);
}

}  // namespace
