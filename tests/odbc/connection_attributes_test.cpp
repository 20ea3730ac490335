// Connection attributes through the driver manager: the spellings of switches, unknown
// keywords (01S00, success with information) and values outside an attribute's set (HY024
// naming the attribute and what it takes), as a table of connection strings with the return
// code, SQLSTATE, native error and text each gives; and ReadOnly in each spelling.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "odbc/odbc_test_support.h"

namespace {

// Runs connection strings against the driver and compares the return code and first diagnostic
// record with a table. connectWith gathers both into one value, whose defaults (empty state,
// native -1) stand for a connection that left no record. The other tests go past the connection
// itself: one proves that ReadOnly stops an UPDATE, the other that a data source connects with no
// warning at all.
struct Diagnostic {
  SQLRETURN Rc = SQL_ERROR;
  std::string State;
  SQLINTEGER Native = -1;
  std::string Text;
};

// The caller keeps `c`, so the connection outlives this call. The record is read straight after
// connecting, because a further ODBC call on the handle would clear it.
Diagnostic connectWith(OdbcConnection& c, const std::string& attributes) {
  Diagnostic d;
  d.Rc = c.driverConnect(odbcDriverString(attributes));
  SQLCHAR state[6] = "";
  SQLCHAR text[1024] = "";
  SQLSMALLINT length = 0;
  // With no record the call returns SQL_NO_DATA, which does not count as success, so State and
  // Text stay empty. Text cut to the buffer still counts.
  if (SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_DBC, c.Dbc, 1, state, &d.Native, text, sizeof text, &length))) {
    d.State = reinterpret_cast<char*>(state);
    d.Text = reinterpret_cast<char*>(text);
  }
  return d;
}

// Every part in TextHas must occur in the message, in any order; an empty list checks nothing.
struct AttributeCase {
  std::string Attributes;
  SQLRETURN Rc;
  const char* State;  // of the first record ("" when there is none)
  SQLINTEGER Native;
  std::vector<std::string> TextHas;
};

TEST(ConnectionAttributes, SpellingsUnknownKeywordsAndRefusedValues) {
  const std::string kSwitches = "1/0, Yes/No, True/False, On/Off";
  // Messages give the attribute's long name even when the short one was used: RO=2 is reported as
  // ReadOnly=2 and CT=Paradox as CreateType=Paradox. An unknown keyword is only a warning, while a
  // bad value for a known one ends the connection.
  const std::vector<AttributeCase> cases = {
      {"ReadOnly=yes", SQL_SUCCESS, "", -1, {}},
      {"ReadOnly=FALSE;FastJoins=on;UseLongNames=Off;UKFL=True;FIL=0;IC=No", SQL_SUCCESS, "", -1, {}},
      {"Locking=file;LockCompatibility=fox;ExtensionCase=LOWER;Compatibility=dbase", SQL_SUCCESS, "", -1, {}},
      {"CreateType=foxpro30 database", SQL_ERROR, "HY000", 1273, {}},  // accepted: then the container is missing
      {"Databse=/somewhere", SQL_SUCCESS_WITH_INFO, "01S00", 0, {"Databse", "ignored"}},
      {"Locking=RECORD;Lockng=FILE", SQL_SUCCESS_WITH_INFO, "01S00", 0, {"Lockng"}},
      {"Locking=SOMETIMES", SQL_ERROR, "HY024", 0, {"Locking=SOMETIMES", "NONE, RECORD, FILE"}},
      {"FastJoins=maybe", SQL_ERROR, "HY024", 0, {"FastJoins=maybe", kSwitches}},
      {"RO=2", SQL_ERROR, "HY024", 0, {"ReadOnly=2", kSwitches}},
      {"CreateType=FOXPRO1", SQL_ERROR, "HY024", 0, {"CreateType=FOXPRO1", "DBASE3, DBASE4, DBASE5, CLIPPER, FOXPRO25"}},
      {"CT=Paradox", SQL_ERROR, "HY024", 0, {"CreateType=Paradox", "FOXPRO30 DATABASE"}},
      {"LCOMP=nonsense", SQL_ERROR, "HY024", 0, {"LockCompatibility=nonsense", "dBASE, U+TVirtual, U+T, FOX, CLIPPER"}},
      {"ExtensionCase=mixed", SQL_ERROR, "HY024", 0, {"ExtensionCase", "Upper, Lower"}},
      {"MaxConnections=many", SQL_ERROR, "HY024", 0, {"MaxConnections", "a number"}},
      {"DataFileExtension=MDX", SQL_ERROR, "HY024", 0, {"DataFileExtension=MDX", "1 to 3 characters"}},
      {"AllowPathsOutside=sometimes", SQL_ERROR, "HY024", 0, {"AllowPathsOutside", kSwitches}},
  };
  for (const AttributeCase& k : cases) {
    OdbcConnection c;
    const Diagnostic d = connectWith(c, k.Attributes);
    EXPECT_EQ(k.Rc, d.Rc) << k.Attributes << ": " << d.State << " " << d.Text;
    EXPECT_EQ(k.State, d.State) << k.Attributes << ": " << d.Text;
    // Rows without a state have no record, so their -1 is not compared.
    if (*k.State) {
      EXPECT_EQ(k.Native, d.Native) << k.Attributes;
    }
    for (const std::string& part : k.TextHas) EXPECT_NE(std::string::npos, d.Text.find(part)) << k.Attributes << ": " << d.Text;
  }
}

TEST(ConnectionAttributes, ReadOnlyInEverySpellingRefusesWrites) {
  const std::string dir = odbcTestRoot() + "/readonly";
  std::filesystem::create_directories(dir);
  const std::string script = dir + "/make.py";
  // The stream is a temporary, closed at the end of this statement, so the script is complete on
  // disk before python runs it.
  std::ofstream(script) << "import sys\nsys.path.insert(0, sys.argv[1])\nimport dbf_writer as w\n"
                           "t = w.DbfWriter(sys.argv[2] + '/T.DBF', [w.Column('ID', 'N', 4)], w.DBASE3)\n"
                           "t.add([1])\nt.close()\n";
  // The shell echoes the exit code into the captured output, which is how a failed script is
  // noticed; its error text is merged in as well.
  ASSERT_NE(std::string::npos,
            odbcRunCommand("/usr/bin/python3 " + script + " " DBF_SOURCE_DIR "/scripts " + dir + " 2>&1; echo rc=$?").find("rc=0"));
  struct Spelling {
    const char* Value;
    bool ReadOnly;
  };
  for (const Spelling& s : {Spelling{"1", true}, Spelling{"yes", true}, Spelling{"Yes", true}, Spelling{"TRUE", true},
                            Spelling{"on", true}, Spelling{"0", false}, Spelling{"no", false}, Spelling{"Off", false},
                            Spelling{"false", false}}) {
    OdbcConnection c;
    const std::string text = std::string("DRIVER={") + DBF_DRIVER_PATH + "};Database=" + dir + ";ReadOnly=" + s.Value;
    // Plain success is required, so a spelling that connects with a warning fails too.
    ASSERT_EQ(SQL_SUCCESS, c.driverConnect(text)) << text << odbcDiagnostics(SQL_HANDLE_DBC, c.Dbc);
    char answer[4] = "";
    SQLGetInfo(c.Dbc, SQL_DATA_SOURCE_READ_ONLY, answer, sizeof answer, nullptr);
    EXPECT_EQ(s.ReadOnly ? "Y" : "N", std::string(answer)) << s.Value;
    SQLHSTMT st = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_STMT, c.Dbc, &st);
    // Setting ID to itself is a real write that leaves the value as it was, so one table serves
    // all nine spellings.
    const SQLRETURN rc = SQLExecDirect(st, reinterpret_cast<SQLCHAR*>(const_cast<char*>("UPDATE T SET ID = ID")), SQL_NTS);
    // Checks both directions: the UPDATE must fail when read-only is on and must not fail when it
    // is off.
    EXPECT_EQ(s.ReadOnly, rc == SQL_ERROR) << s.Value << " " << odbcDiagnostics(SQL_HANDLE_STMT, st);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
  }
}

TEST(ConnectionAttributes, ADataSourceWithDriverManagerEntriesConnectsWithoutWarnings) {
  OdbcConnection c;
  // SQL_SUCCESS exactly: an entry of the data source taken for an unknown keyword would give 01S00
  // and success with information.
  EXPECT_EQ(SQL_SUCCESS, SQLConnect(c.Dbc, reinterpret_cast<SQLCHAR*>(const_cast<char*>("dbftest")), SQL_NTS, nullptr, 0,
                                    nullptr, 0))
      << odbcDiagnostics(SQL_HANDLE_DBC, c.Dbc);
  c.Connected = true;
}

}  // namespace
