// Finding a table's indexes: the format by extension, the production .mdx/.cdx by base name
// in any case, the MAINTAIN entries of UTDBF.INI (stopping at the first gap, a file listed twice
// found once, default extension .NDX), missing files reported apart, UNIQUE/CHARSET reads, and
// the entry changes (renumbering, and no entry lost to writers in several processes at once).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "dbase/index/index_discovery.h"
#include "dbase/index/utdbf_ini.h"
#include "util/file_test_support.h"

namespace {

namespace fs = std::filesystem;

// Each object owns one directory of its own and deletes it with everything in it when the scope
// ends, so a file made for one case can't be found by the next.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the six X's in this buffer in place, so Path may be taken only after the
    // call.
    std::string pattern = (fs::temp_directory_path() / "dbfidxXXXXXX").string();
    EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
    Path = pattern;
  }
  ~TempDir() { fs::remove_all(Path); }
  // The stream is a temporary, closed at the end of the statement, so the text is on disk before
  // the next line looks for it. A name with a directory part needs that directory to exist first.
  void touch(const std::string& name, const std::string& text = "x") const { std::ofstream(Path + "/" + name) << text; }
  std::string Path;
};

// The names come back in the order the search found them and spelled as in the found path, so a
// comparison with this list checks order and letter case too.
std::vector<std::string> names(const DbfTableIndexes& t) {
  std::vector<std::string> out;
  for (const DbfFoundIndex& f : t.Indexes) out.push_back(fs::path(f.Path).filename().string());
  return out;
}

TEST(IndexDiscovery, FormatByExtension) {
  // An unknown or absent extension falls back to DBF_DB3_NDX. The last case has a dot only in its
  // directory: "/d.x/a" must not be read as having an extension.
  const struct {
    const char* Path;
    DbfIndexType Type;
  } cases[] = {{"a.ndx", DBF_DB3_NDX}, {"a.MDX", DBF_DB4_MDX}, {"a.ntx", DBF_CLIP_NTX}, {"a.IDX", FOX_IDX},
               {"a.cdx", FOX_CDX},     {"a.DCX", FOX_CDX},     {"a.xyz", DBF_DB3_NDX}, {"/d.x/a", DBF_DB3_NDX}};
  for (const auto& c : cases) EXPECT_EQ(c.Type, dbfIndexTypeOfPath(c.Path)) << c.Path;
  // FOX_COMP_IDX appears here but in none of the cases above: a path ending in .IDX gives FOX_IDX,
  // so the extension doesn't tell the two apart.
  for (DbfIndexType t : {DBF_DB3_NDX, DBF_DB4_MDX, DBF_CLIP_NTX, FOX_IDX, FOX_COMP_IDX, FOX_CDX})
    EXPECT_TRUE(dbfCanMaintainIndex(t)) << dbfIndexTypeName(t);
}

TEST(IndexDiscovery, ProductionIndexByBaseNameAndFlag) {
  // A production file beside the table is found whatever the flag says, and an .mdx wins even when
  // the flag names a .cdx. The flag decides just whether an absent file is reported: with
  // DBF_CDX_PRODUCTION and no file Missing is true, with DBF_NO_PRODUCTION it stays false.
  const struct {
    const char* What;
    std::vector<std::string> Files;
    ProductionIndexType Flag;
    std::vector<std::string> Found;
    bool Missing;
  } cases[] = {
      {"mdx with flag", {"emp.dbf", "EMP.MDX"}, DBF_MDX_PRODUCTION, {"EMP.MDX"}, false},
      {"mdx without flag", {"emp.dbf", "emp.mdx"}, DBF_NO_PRODUCTION, {"emp.mdx"}, false},
      {"cdx with flag", {"emp.dbf", "emp.Cdx"}, DBF_CDX_PRODUCTION, {"emp.Cdx"}, false},
      {"cdx without flag", {"emp.dbf", "EMP.CDX"}, DBF_NO_PRODUCTION, {"EMP.CDX"}, false},
      {"mdx before cdx", {"emp.dbf", "EMP.CDX", "EMP.MDX"}, DBF_CDX_PRODUCTION, {"EMP.MDX"}, false},
      {"flag without file", {"emp.dbf"}, DBF_CDX_PRODUCTION, {}, true},
      {"another base name", {"emp.dbf", "EMPX.CDX"}, DBF_NO_PRODUCTION, {}, false},
  };
  {
    // For a .DBC the index is the .DCX of the same base name; the DB.CDX beside it must not be
    // taken as well.
    TempDir d;
    d.touch("DB.DBC");
    d.touch("DB.DCX");
    d.touch("DB.CDX");
    DbfTableIndexes t;
    ASSERT_EQ(UTSUCCESS, dbfFindTableIndexes(d.Path + "/DB.DBC", DBF_NO_PRODUCTION, t));
    EXPECT_EQ((std::vector<std::string>{"DB.DCX"}), names(t));
    EXPECT_EQ(FOX_CDX, t.Indexes[0].Type);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TempDir d;
    for (const std::string& f : c.Files) d.touch(f);
    DbfTableIndexes t;
    ASSERT_EQ(UTSUCCESS, dbfFindTableIndexes(d.Path + "/emp.dbf", c.Flag, t));
    EXPECT_EQ(c.Found, names(t));
    EXPECT_EQ(c.Missing, t.ProductionMissing);
  }
  // The temporary copy PACK makes has no production index.
  TempDir d;
  // With this index file and the flag below, emp.dbf would get an index; for the .d$f name the
  // same directory must give neither an index nor a missing one.
  d.touch("emp.d$f");
  d.touch("emp.cdx");
  DbfTableIndexes t;
  ASSERT_EQ(UTSUCCESS, dbfFindTableIndexes(d.Path + "/emp.d$f", DBF_CDX_PRODUCTION, t));
  EXPECT_TRUE(t.Indexes.empty());
  EXPECT_FALSE(t.ProductionMissing);
}

// Traced: entry 0 gets .NDX added and finds EMPNAME.NDX, 1 finds dept.ntx in another case, 2 is
// the file of entry 0 again and is dropped, 3 has no file, 4 lies in a subdirectory, and there is
// no 5.
TEST(IndexDiscovery, MaintainedEntriesOfTheAssociationFile) {
  TempDir d;
  d.touch("emp.dbf");
  d.touch("EMPNAME.NDX");
  d.touch("dept.ntx");
  fs::create_directories(d.Path + "/sub");
  d.touch("sub/x.idx");
  d.touch("utdbf.ini",
          "; kept by hand\n[EMP.DBF]\nNUMMAINTAINED=5\nMAINTAIN0=empname\nMAINTAIN1=DEPT.NTX\nMAINTAIN2=EMPNAME.NDX\n"
          "MAINTAIN3=gone.ndx\nMAINTAIN4=sub/x.idx\nMAINTAIN6=after-the-gap.ndx\n[OTHER.DBF]\nMAINTAIN0=dept.ntx\n");
  DbfTableIndexes t;
  ASSERT_EQ(UTSUCCESS, dbfFindTableIndexes(d.Path + "/emp.dbf", DBF_NO_PRODUCTION, t));
  EXPECT_EQ((std::vector<std::string>{"EMPNAME.NDX", "dept.ntx", "x.idx"}), names(t));
  // Exactly one missing file also shows that MAINTAIN6 was not reached, because after-the-gap.ndx
  // doesn't exist either and would be a second one.
  ASSERT_EQ(1u, t.MissingAssociated.size());
  EXPECT_EQ(d.Path + "/gone.ndx", t.MissingAssociated[0]);
  EXPECT_EQ(DbfIndexSource::Associated, t.Indexes[0].Source);

  DbfIni ini;
  ASSERT_EQ(UTSUCCESS, ini.open(d.Path));
  // The entry is returned as written in the file, not as the name found on disk, which is
  // dept.ntx. A number without an entry gives an empty string.
  EXPECT_EQ("DEPT.NTX", ini.getMaintained("emp.dbf", 1));
  EXPECT_EQ("", ini.getMaintained("emp.dbf", 5));
}

TEST(IndexDiscovery, UniqueAndCharsetEntries) {
  TempDir d;
  d.touch("UTDBF.INI", "[EMP.DBF]\nUNIQUE0=EMP.MDX,EMPID\nUNIQUE1=EMPNAME.NDX\nCHARSET=ibmpc\n[B.DBF]\nCHARSET=OEM\n");
  DbfIni ini;
  ASSERT_EQ(UTSUCCESS, ini.open(d.Path));
  std::string index, tag;
  ini.getUnique("EMP.DBF", 0, index, tag);
  EXPECT_EQ("EMP.MDX", index);
  EXPECT_EQ("EMPID", tag);
  // The same two strings are passed again on purpose: an entry without a comma has to empty the
  // tag, or EMPID from the call before would still be there.
  ini.getUnique("EMP.DBF", 1, index, tag);
  EXPECT_EQ("EMPNAME.NDX", index);
  EXPECT_EQ("", tag);
  EXPECT_TRUE(ini.getCharset("emp.dbf"));
  EXPECT_FALSE(ini.getCharset("B.DBF"));
  EXPECT_FALSE(ini.getCharset("C.DBF"));
  // A directory without the file has an empty one.
  TempDir empty;
  DbfIni none;
  ASSERT_EQ(UTSUCCESS, none.open(empty.Path));
  EXPECT_EQ("", none.getMaintained("EMP.DBF", 0));
}

TEST(IndexDiscovery, ChangesKeepTheNumberingAndOtherEntries) {
  TempDir d;
  DbfIni ini;
  ASSERT_EQ(UTSUCCESS, ini.open(d.Path));
  for (const char* name : {"A.NDX", "B.NDX", "C.NDX", "b.ndx"}) ASSERT_EQ(UTSUCCESS, ini.setMaintained("T.DBF", name));
  ASSERT_EQ(UTSUCCESS, ini.setUnique("T.DBF", "T.MDX", "ID"));
  ASSERT_EQ(UTSUCCESS, ini.setUnique("T.DBF", "T.MDX", "NAME"));
  ASSERT_EQ(UTSUCCESS, ini.setUnique("T.DBF", "A.NDX", ""));
  ASSERT_EQ(UTSUCCESS, ini.setMaintained("U.DBF", "U.NDX"));
  // Removing B.NDX (twice listed, in two cases) renumbers C.NDX down.
  ASSERT_EQ(UTSUCCESS, ini.removeMaintained("t.dbf", "B.NDX"));
  ASSERT_EQ(UTSUCCESS, ini.removeUnique("T.DBF", "t.mdx", "id"));
  DbfIni check;
  // A second object reads the directory afresh, so the checks see what was saved to the file and
  // not what ini holds in memory.
  ASSERT_EQ(UTSUCCESS, check.open(d.Path));
  using Entries = std::map<std::string, std::string>;
  const auto entries = check.getEntries("T.DBF");
  // The whole section is compared, so a leftover MAINTAIN2 or UNIQUE2 would fail as surely as a
  // wrong count. Three UNIQUE entries were set; taking out T.MDX,ID moves the other two down to 0
  // and 1.
  EXPECT_EQ((Entries{{"NUMMAINTAINED", "2"},
                                                {"MAINTAIN0", "A.NDX"},
                                                {"MAINTAIN1", "C.NDX"},
                                                {"NUMUNIQUE", "2"},
                                                {"UNIQUE0", "T.MDX,NAME"},
                                                {"UNIQUE1", "A.NDX"}}),
            Entries(entries.begin(), entries.end()));
  // A tag-less removal takes every tag of the file; a name not listed changes nothing.
  ASSERT_EQ(UTSUCCESS, ini.removeUnique("T.DBF", "T.MDX", ""));
  ASSERT_EQ(UTSUCCESS, ini.removeMaintained("T.DBF", "NONE.NDX"));
  ASSERT_EQ(UTSUCCESS, ini.removeTable("U.DBF"));
  // check still holds the entries of its first open and must be opened again to see the removals.
  // A.NDX has by then moved from UNIQUE1 to UNIQUE0, and U.DBF must be gone as a section too.
  ASSERT_EQ(UTSUCCESS, check.open(d.Path));
  EXPECT_EQ("A.NDX", check.getEntry("T.DBF", "UNIQUE0").value_or(""));
  EXPECT_FALSE(check.getEntry("T.DBF", "UNIQUE1"));
  EXPECT_EQ("C.NDX", check.getMaintained("T.DBF", 1));
  EXPECT_EQ((std::vector<std::string>{"T.DBF"}), check.getSections());
}

TEST(IndexDiscovery, EntriesAddedByProcessesAtOnceGetTheirOwnNumbers) {
  TempDir d;
  constexpr int kProcesses = 4, kEntries = 15;
  // Each child opens the file once and then adds 15 entries while the others write. Numbers taken
  // from what it read at the start would collide, so every call has to work from the file's
  // current state.
  EXPECT_EQ(kProcesses, inChildrenAtOnce(kProcesses, [&](int p) {
              DbfIni ini;
              bool ok = ini.open(d.Path) == UTSUCCESS;
              for (int e = 0; e < kEntries && ok; ++e)
                ok = ini.setMaintained("T.DBF", "I" + std::to_string(p) + "_" + std::to_string(e) + ".NDX") == UTSUCCESS;
              return ok;
            }));
  DbfIni ini;
  ASSERT_EQ(UTSUCCESS, ini.open(d.Path));
  EXPECT_EQ(kProcesses * kEntries, ini.getEntry("T.DBF", "NUMMAINTAINED", 0));
  std::set<std::string> names;
  // A lost or overwritten entry shows up as fewer than 60 different names. The empty name is
  // checked separately, since 59 entries and one gap would also make 60.
  for (U32 n = 0; n < kProcesses * kEntries; ++n) names.insert(ini.getMaintained("T.DBF", n));
  EXPECT_EQ(static_cast<size_t>(kProcesses * kEntries), names.size());
  EXPECT_EQ(0u, names.count(""));
}

}  // namespace
