/*
 * Checks the error catalog in two steps: first the rows of its tables, then the functions that
 * raise errors and warnings from those rows. The number lists at the top drive the loops over the
 * catalog, while small case tables pair inputs with the state expected for them. The fixture
 * registers the catalog and routes raised entries into a list of its own. Tests then read state,
 * number and text either from the returned reference or from that list by position.
 */
#include "dbase/types/error_catalog.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "base/native_errors.h"
#include "dbase/frame/error_helpers.h"
#include "dbase/types/resource_strings.h"
#include "flat/syntax_error.h"

namespace {

// Both ends are included: range(3820, 3825) gives six numbers. `to` must be below the largest U32,
// or the loop condition would never turn false.
std::vector<U32> range(U32 from, U32 to) {
  std::vector<U32> v;
  for (U32 n = from; n <= to; ++n) v.push_back(n);
  return v;
}

// Keeps order and duplicates. 1279, for example, enters REPORTED_ERRORS both singly and through
// range(1274, 1280), which only means it is looked up twice.
std::vector<U32> join(std::initializer_list<std::vector<U32>> parts) {
  std::vector<U32> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Every number the driver reports, by kind.
const std::vector<U32> REPORTED_ERRORS = join({
    {1201, 1202, 1213, 1214, 1216, 1222, 1223, 1225, 1226, 1229, 1231, 1232, 1233, 1234, 1236,
     1238, 1241, 1260, 1270, 1271, 1272, 1273, 1279, 1282, 1283, 1292, 1281, 1284, 1285, 1286,
     1287, 1288, 1289, 1290, 1291, 1298, 1510, 1512, 3801, 3811},
    range(3820, 3825), {3827}, range(3830, 3834),
    {3838, 3880, 3881, 3951, 3961, 3966, 4010, 4015, 4016, 4017, 4019, 4020, 4035, 4036, 4042, 4050},
    range(4402, 4407), range(4409, 4412), range(4414, 4416), range(4419, 4421), {4423},
    // Raised by the index-drop and container-creation statements as well.
    {1237}, range(1274, 1280),
});
// Numbers raised through addNativeResourceWarning. 1223 is also in REPORTED_ERRORS, so it tests
// that warning turns an error number's state into an "01" one.
const std::vector<U32> REPORTED_WARNINGS = {1203, 1204, 1205, 1219, 1220, 1223, 1239,
                                            1240, 1242, 1293, 1294, 1295, 1296, 1297, 4048};
// Numbers whose catalog row itself must hold an "01" state. Unlike the list above it has 1237 and
// lacks 1223.
const std::vector<U32> WARNING_ONLY = {1203, 1204, 1205, 1219, 1220, 1237, 1239,
                                       1240, 1242, 1293, 1294, 1295, 1296, 1297, 4048};
// Numbers that must come out of addFlatSyntaxError as 42000. One with another state, such as 4020,
// does not belong here.
const std::vector<U32> REPORTED_SYNTAX = {3800, 3805, 3829, 3833, 3835, 4034, 4037,
                                          4403, 4416, 4418, 3900, 4032, 4035};
// Natives with a state of their own, which OdbcStateNumbers expects to replace the general HY000.
const std::vector<U32> ODBC_NATIVES = {3828, 3836, 6013};
const std::vector<U32> UTILITY_NUMBERS = join({
    {UT_ERR_LOCK_FAILED, UT_ERR_REGION_LOCKED, UT_ERR_ACCESS_DENIED, UT_ERR_CANNOT_OPEN,
     UT_ERR_LOCK_INVALID, UT_ERR_LOCK_CONFLICT, UT_ERR_UNLOCK_FAILED, UT_ERR_FILE_NOT_FOUND,
     UT_ERR_PATH_NOT_FOUND},
    range(30060, 30065), range(30080, 30083),
});

// The cast matters because isdigit is undefined for negative char values. Lower-case letters are
// refused.
bool isStateChar(char c) { return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'Z'); }

// Each test gets a new fixture object and so an empty List, which is why positions and counts in
// the tests start from zero. List is declared before Scope because Scope refers to it, and is
// destroyed after it.
class ErrorCatalog : public ::testing::Test {
 protected:
  void SetUp() override { dbfRegisterErrorCatalog(); }
  UtErrorKeeper List;
  UtErrorListScope Scope{List};
};

TEST_F(ErrorCatalog, EveryRowHasAStateOfValidFormAndAMessage) {
  std::set<U32> seen;
  for (const DbfErrorEntry& row : dbfErrorTable()) {
    SCOPED_TRACE(row.Number);
    EXPECT_TRUE(seen.insert(row.Number).second) << "repeated number";
    // The fatal checks guard what follows: a null State must not reach std::string, and the length
    // must be 5 before the loop indexes the characters.
    ASSERT_NE(row.State, nullptr);
    ASSERT_EQ(std::string(row.State).size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(isStateChar(row.State[i])) << row.State;
    EXPECT_STRNE(row.State, "00000");
    ASSERT_NE(row.Message, nullptr);
    EXPECT_GT(std::string(row.Message).size(), 5u);
    // Compares addresses, so the lookup must return this very row and not an equal copy.
    EXPECT_EQ(dbfFindError(row.Number), &row);
  }
  for (const DbfStateNumber& row : dbfStateNumberTable()) {
    SCOPED_TRACE(row.Number);
    EXPECT_EQ(std::string(row.State).size(), 5u);
    EXPECT_GT(std::string(row.Message).size(), 5u);
  }
}

TEST_F(ErrorCatalog, EveryReportedNumberIsPresent) {
  for (const auto* list : {&REPORTED_ERRORS, &REPORTED_WARNINGS, &REPORTED_SYNTAX, &ODBC_NATIVES, &UTILITY_NUMBERS}) {
    for (U32 n : *list) EXPECT_NE(dbfFindError(n), nullptr) << n;
  }
  for (U32 n : {2u, 34u, 43u, 52u, 53u, 54u, 55u, 57u, 60u, 80u}) EXPECT_NE(dbfFindStateNumber(n), nullptr) << n;
  EXPECT_EQ(dbfFindError(1), nullptr);
  EXPECT_EQ(dbfFindError(99999), nullptr);
}

TEST_F(ErrorCatalog, WarningsCarryWarningStates) {
  for (U32 n : WARNING_ONLY) {
    EXPECT_EQ(std::string(dbfFindError(n)->State).substr(0, 2), "01") << n;
  }
  // Numbers raised as errors elsewhere still become warning states when warned.
  for (U32 n : REPORTED_WARNINGS) {
    // The row's own state is not enough here: the entry must be flagged as a warning and carry
    // class "01" even when the catalog gives the number an error state.
    UtError& e = addNativeResourceWarning(n);
    EXPECT_TRUE(e.isWarning());
    EXPECT_EQ(std::string(e.State).substr(0, 2), "01") << n;
  }
  EXPECT_STREQ(addWarning(4010).State, "01000");
  EXPECT_FALSE(List.hasErrors());
}

// The first argument selects the state while the number stays as passed. The missing-file number
// has HY000 alone but becomes 42S02 under class 53, and so do three other numbers.
TEST_F(ErrorCatalog, StateClassesSelectTheirStates) {
  struct Case {
    S32 StateClass;
    U32 Number;
    const char* State;
  } cases[] = {
      {53, UT_ERR_FILE_NOT_FOUND, "42S02"}, {53, UT_ERR_PATH_NOT_FOUND, "42S02"},
      {53, UT_ERR_ACCESS_DENIED, "42S02"},  {53, 4036, "42S02"},
      {43, 4050, "23000"},                  {43, 1236, "23000"},
      {52, 1284, "42S01"},                  {52, 1274, "42S01"},
      {54, 3838, "42S11"},                  {57, 4020, "42S22"},
      {999, 4015, "HY000"},  // an unknown class keeps the number's own state
  };
  for (const Case& c : cases) {
    UtError& e = addNativeResourceError(c.StateClass, c.Number);
    EXPECT_STREQ(e.State, c.State) << c.StateClass << "/" << c.Number;
    EXPECT_EQ(e.Number, c.Number);
    EXPECT_FALSE(e.isWarning());
  }
  // Without a class the missing file keeps its own general state.
  EXPECT_STREQ(addNativeResourceError(UT_ERR_FILE_NOT_FOUND).State, "HY000");
}

TEST_F(ErrorCatalog, MissingTableReportsFileNotFoundWithTableState) {
  // Streaming into the returned reference extends the text of the entry already stored in the
  // list, as the read through List.at(0) shows.
  addNativeResourceError(53, UT_ERR_FILE_NOT_FOUND) << ": " << "/data/emp.dbf";
  ASSERT_EQ(List.getCount(), 1u);
  const UtError& e = List.at(0);
  EXPECT_EQ(e.Number, UT_ERR_FILE_NOT_FOUND);
  EXPECT_STREQ(e.State, "42S02");
  EXPECT_EQ(e.Text, "File not found: /data/emp.dbf");
}

// The first number selects state and message, and the native number is what e.Number reports, 0
// meaning none. So 60 with 0 gives HY000, but 60 with 3828 gives 25000 and that native's message.
TEST_F(ErrorCatalog, OdbcStateNumbers) {
  struct Case {
    U32 OdbcNumber;
    U32 Native;
    const char* State;
    const char* TextStart;
  } cases[] = {
      {34, 0, "22003", "Numeric value out of range"},
      {55, 0, "42S12", "Index not found"},
      {80, 0, "HY024", "Invalid attribute value"},
      {60, 0, "HY000", "General error"},
      // A native with a state of its own refines the general error.
      {60, 3828, "25000", "CREATE TABLE is not allowed"},
      {60, 3836, "25000", "CREATE INDEX is not allowed"},
      {60, 6013, "08001", "No database container"},
  };
  for (const Case& c : cases) {
    UtError& e = addOdbcError(c.OdbcNumber, c.Native);
    EXPECT_STREQ(e.State, c.State) << c.OdbcNumber << "/" << c.Native;
    EXPECT_EQ(e.Number, c.Native);
    // rfind with position 0 can match only at the start, so this is a prefix test and further text
    // may follow.
    EXPECT_EQ(e.Text.rfind(c.TextStart, 0), 0u) << e.Text;
  }
  UtError& w = addOdbcWarning(2, 1237);
  EXPECT_TRUE(w.isWarning());
  EXPECT_STREQ(w.State, "01000");
  EXPECT_EQ(w.Number, 1237u);
  // 55 gives 42S12 when raised as an error, yet 01000 when raised as a warning.
  EXPECT_TRUE(addOdbcWarning(55).isWarning());
  EXPECT_STREQ(List.at(List.getCount() - 1).State, "01000");
}

TEST_F(ErrorCatalog, OdbcErrorsByState) {
  UtError& e = addOdbcError("42S02");
  EXPECT_STREQ(e.State, "42S02");
  EXPECT_EQ(e.Number, 0u);
  EXPECT_EQ(e.Text, "Base table or view not found");
  // A state that is unknown or null falls back to HY000 instead of being copied into the entry.
  EXPECT_STREQ(addOdbcError("bad").State, "HY000");
  EXPECT_STREQ(addOdbcError(nullptr).State, "HY000");
  EXPECT_STREQ(addOdbcWarning("HY000").State, "01000");
}

TEST_F(ErrorCatalog, SyntaxErrorsAre42000UnlessTheNumberSaysOtherwise) {
  for (U32 n : REPORTED_SYNTAX) {
    UtError& e = addFlatSyntaxError(n);
    EXPECT_STREQ(e.State, "42000") << n;
    EXPECT_EQ(e.Text, dbfFindError(n)->Message);
  }
  // 4020 keeps its own column state, while a number absent from the lists above still gets the
  // 42000 default.
  EXPECT_STREQ(addFlatSyntaxError(4020).State, "42S22");
  EXPECT_STREQ(addFlatSyntaxError(77777).State, "42000");
}

TEST_F(ErrorCatalog, DriverHelpersUseResourceStrings) {
  addError(3961);
  // The helper puts ": " between the existing text and the resource string.
  appendTextToLastError(DBF_RES_RECORD_LOCKED);
  EXPECT_EQ(List.at(0).Text, "Locked by another user: the record is locked by another user");
  // Custom text replaces the catalog message, but the state still comes from number 4015.
  addError(4015, "custom text");
  EXPECT_EQ(List.at(1).Text, "custom text");
  EXPECT_STREQ(List.at(1).State, "HY000");
  addWarning(1219) << ": " << "UPPER(NAME)";
  // Positions count from zero, so 2 is the warning just added. Its text grows in three parts:
  // message, streamed key expression, then the reason.
  appendTextToErrorAtPos(DBF_RES_REASON_KEY_TYPE, 2);
  EXPECT_EQ(List.at(2).Text,
            "The index cannot be kept current and was made read only: UPPER(NAME): "
            "the key type does not match the index file's key type");
  appendTextToErrorAtPos(DBF_RES_REASON_KEY_TYPE, 7);  // no entry there: nothing happens
  EXPECT_EQ(&getErrorList(), &List);
  EXPECT_EQ(List.getCount(), 3u);
  EXPECT_TRUE(List.at(2).isWarning());
}

// The return value counts characters without the terminator, so an 8-byte buffer holds at most 7.
// An unknown id returns 0 and empties the buffer, so "The tab" does not linger.
TEST_F(ErrorCatalog, ResourceStrings) {
  char buf[8];
  EXPECT_EQ(winGetString(buf, 20117, sizeof buf), 4u);
  EXPECT_STREQ(buf, "FTNY");
  EXPECT_EQ(winGetString(buf, 4015, sizeof buf), 7u);  // truncated to the buffer
  EXPECT_STREQ(buf, "The tab");
  EXPECT_EQ(winGetString(buf, 424242, sizeof buf), 0u);
  EXPECT_STREQ(buf, "");
  // Catalog numbers also work as resource ids and yield the same message.
  EXPECT_EQ(dbfResourceString(4050), dbfFindError(4050)->Message);
  for (U32 id : {136u, 138u, 182u, 183u, 1217u, 1218u, 1224u, 1245u, 20108u, 20111u, 20128u, 20130u, 20132u,
                 20133u, 20134u}) {
    EXPECT_FALSE(dbfResourceString(id).empty()) << id;
  }
  for (U32 id = 20118; id <= 20127; ++id) {
    // 20125 is left out, so this loop asserts nothing about that id.
    if (id != 20125) {
      EXPECT_FALSE(dbfResourceString(id).empty()) << id;
    }
  }
  for (U32 id = 20144; id <= 20149; ++id) EXPECT_FALSE(dbfResourceString(id).empty()) << id;
  // The cast lets the handle be compared by the characters it points to, not by address.
  EXPECT_STREQ(static_cast<const char*>(BUTHINST), "ZMdbf17");
}

}  // namespace
