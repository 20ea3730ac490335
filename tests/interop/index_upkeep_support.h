// Test support for the index upkeep tests: a connection to a test directory with statements
// run and counted, and Perl's XBase::Index (DBD::XBase) as the peer that reads the indexes.
#pragma once
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dbase/formats/cdx_tag_directory.h"
#include "dbase/formats/fox_index_file.h"
#include "dbase/formats/mdx_builder.h"
#include "dbase/formats/ndx_index_file.h"
#include "dbase/formats/ntx_builder.h"
#include "dbase/index/open_index.h"
#include "odbc/odbc_test_support.h"
#include "util/error.h"
#include "util/file.h"

namespace upkeep {

namespace fs = std::filesystem;

// Binary mode keeps each newline as the single byte given. The stream is a temporary, so the file
// is flushed and closed before the function returns and can be read at once.
inline void writeText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Empty index files as the format builders make them.
inline void makeNdx(const std::string& path, U16 length, NdxKeyKind kind, bool unique, const std::string& expr) {
  BosFilePtr file;
  // An ASSERT in a helper leaves just that helper. The caller goes on, so makeTable asks
  // HasFatalFailure() after running the makers.
  ASSERT_EQ(UTSUCCESS, bosFileOpen(path, BOS_OPEN_CREATE_READ_WRITE, &file));
  ASSERT_EQ(UTSUCCESS, NdxIndexFile::create(file.get(), ndxNewHeader(length, kind, unique, expr)));
}

inline void makeNtx(const std::string& path, const NtxFileHeader& header) {
  BosFilePtr file;
  ASSERT_EQ(UTSUCCESS, bosFileOpen(path, BOS_OPEN_CREATE_READ_WRITE, &file));
  // The empty list means no keys: the tree starts empty and the test's own statements have to fill
  // it.
  ASSERT_EQ(UTSUCCESS, ntxBuildIndex(file.get(), header, {}));
}

// The key length is that of the stored key, not of the column. A nullable tag needs one byte more
// for its null flag: NAME CHAR(10) takes 11 with FOX_NULL_INDEX, 10 without.
inline FoxTreeOptions foxOptions(U16 length, const std::string& expr, const std::string& forExpr = "", U8 flags = 0,
                          bool descending = false) {
  FoxTreeOptions o;
  o.KeyLength = length;
  o.KeyExpr = expr;
  o.ForExpr = forExpr;
  o.Flags = flags;
  o.Descending = descending;
  // A blank suits character keys. Callers with numeric keys set TrailByte to 0 afterwards, as the
  // AMT tags do.
  o.TrailByte = ' ';
  return o;
}

inline void makeIdx(const std::string& path, bool compact, const FoxTreeOptions& options) {
  std::unique_ptr<FoxIndexFile> file;
  ASSERT_EQ(UTSUCCESS, FoxIndexFile::create(path, compact, options, &file));
}

// Tags are added in the order of the list. The file object lives until the function returns, while
// each tag's descriptor is dropped at the end of its loop step.
inline void makeCdx(const std::string& path, const std::vector<std::pair<std::string, FoxTreeOptions>>& tags) {
  std::unique_ptr<CdxFile> cdx;
  ASSERT_EQ(UTSUCCESS, CdxFile::create(path, &cdx));
  for (const auto& [name, options] : tags) {
    std::unique_ptr<FoxIdxDesc> desc;
    ASSERT_EQ(UTSUCCESS, cdx->addTag(name, options, &desc));
  }
}

// Sorted is left empty, so mdxBuildFile makes a tag without keys. A test that wants a filled tag
// puts its sorted entries there itself.
inline MdxNewTag mdxTag(const std::string& name, U8 type, U16 length, const std::string& expr, U8 flags = MDX_SIMPLE) {
  MdxNewTag t;
  t.Name = name;
  t.KeyType = type;
  t.KeyLength = length;
  t.KeyExpr = expr;
  t.Flags = flags;
  return t;
}

inline void makeMdx(const std::string& path, const std::vector<MdxNewTag>& tags) {
  BosFilePtr file;
  ASSERT_EQ(UTSUCCESS, bosFileOpen(path, BOS_OPEN_CREATE_READ_WRITE, &file));
  ASSERT_EQ(UTSUCCESS, mdxBuildFile(file.get(), "T", true, tags));
}

// The exact output is compared, so a missing Perl and a missing module both give false: the error
// text is discarded and nothing is printed.
inline bool havePerlPeer() {
  return odbcRunCommand("perl -MXBase::Index -e 'print qq(yes\\n)' 2>/dev/null") == "yes\n";
}

// Trailing blanks and zero bytes are dropped, so padding cannot make two listings differ. The key
// "ab" padded to 10 gives "6162", and an all-blank key gives an empty string.
inline std::string hexWithoutTrail(std::string_view key) {
  while (!key.empty() && (key.back() == ' ' || key.back() == '\0')) key.remove_suffix(1);
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // The loop variable is unsigned so that a byte of 0x80 or more shifts to an index from 8 to 15
  // instead of a negative one.
  for (unsigned char c : key) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The (key, record) entries of the index `tag` of `file` ("-": its only index), in index order.
inline std::vector<std::pair<std::string, U32>> driverEntries(const std::string& file, const std::string& tag) {
  std::vector<std::unique_ptr<DbfIndexDesc>> opened;
  // Both "-" and "=" become an empty tag name here; the difference between them matters just to
  // the Fox peer script. EXPECT is used because ASSERT cannot stand in a function that returns a
  // value.
  EXPECT_EQ(UTSUCCESS, dbfOpenIndexesOfType(file, dbfIndexTypeOfPath(file), {}, tag == "-" || tag == "=" ? "" : tag,
                                            &opened));
  std::vector<std::pair<std::string, U32>> out;
  // Anything but exactly one opened index yields an empty list, which perlMisses reports as a
  // failure.
  if (opened.size() != 1) return out;
  std::unique_ptr<DbfIndexPosition> at;
  EXPECT_EQ(UTSUCCESS, opened[0]->first(&at));
  while (at && !at->atEnd()) {
    out.emplace_back(std::string(at->key()), at->recordNumber());
    EXPECT_EQ(UTSUCCESS, at->next());
  }
  return out;
}


// What XBase::Index finds of the driver's entries of an index: "" when it finds them all, else
// its report. Fox: `tag` is a .cdx tag, "-" an uncompressed .idx, "=" a compact .idx (walked
// and compared); others: "-" for a single-index file, else an .mdx tag (every key sought).
inline std::string perlMisses(const std::string& file, const std::string& tag, bool fox, const std::string& scratch) {
  const std::vector<std::pair<std::string, U32>> entries = driverEntries(file, tag);
  // Without this test an index that was never filled would match an empty peer listing and pass.
  if (entries.empty()) return "the driver finds no entries in " + file;
  if (fox) {
    std::string expected;
    // One line per entry: the key "ada3" of record 12 becomes 61646133, a tab and 12. The peer
    // must give the same lines in the same order, so the order of duplicates counts too.
    for (const auto& [k, r] : entries) expected += hexWithoutTrail(k) + "\t" + std::to_string(r) + "\n";
    // Error output is merged into the result, so a script that fails shows its message in the
    // mismatch report.
    const std::string got = odbcRunCommand("perl " DBF_SOURCE_DIR "/tests/interop/fox_index_peer.pl walk '" + file + "' '" +
                                           tag + "' C 2>&1");
    return got == expected ? std::string() : "XBase::Index walks " + got.substr(0, 300);
  }
  {
    // The inner block closes the stream, so the list is completely on disk before the script opens
    // it.
    std::ofstream out(scratch, std::ios::trunc);
    // Keys go out as raw bytes ended by a newline, which suits character keys. The upkeep cases
    // name no numeric index for this path.
    for (const auto& [k, r] : entries) out << r << '\t' << k << '\n';
  }
  const std::string got = odbcRunCommand("perl " DBF_SOURCE_DIR "/tests/interop/xbase_index_seek.pl " + file + " " + tag +
                                         " " + scratch + " 2>&1");
  fs::remove(scratch);
  // The count is part of the match: with 3 entries the script must say "checked 3 missing 0", so a
  // list read just in part fails as well.
  return got == "checked " + std::to_string(entries.size()) + " missing 0\n" ? std::string() : got;
}

// An index that Perl's XBase::Index reads after the writes: a FoxPro file is walked (Tag: a
// .cdx tag, "-" an uncompressed .idx, "=" a compact one), the others seek every key.
struct PeerCheck {
  std::string File;
  std::string Tag;  // "-" for a single-index file
  bool Fox = false;
};

// Name becomes part of both the test's name and its directory, so it must be unique among the
// cases and hold just letters, digits and underscores. Make runs after the table exists and while
// no connection is open.
struct UpkeepCase {
  const char* Name;
  const char* CreateType;
  std::function<void(const std::string& dir)> Make;
  std::vector<std::string> Verify;  // VERIFY INDEX statements that must pass
  // May leave out indexes the peer cannot check; those are still covered by Verify.
  std::vector<PeerCheck> Peers;
};

// Key lengths follow the test's table: NAME CHAR(10), ID NUMERIC(6,0), AMT NUMERIC(8,2). A change
// to those columns must be carried into these definitions.
inline std::vector<UpkeepCase> upkeepCases() {
  return {
      {"ndx", "DBASE3",
       [](const std::string& d) {
         makeNdx(d + "/BYNAME.NDX", 10, NdxKeyKind::Character, false, "NAME");
         makeNdx(d + "/BYAMT.NDX", 8, NdxKeyKind::Numeric, false, "AMT");
         // A unique index holds one record per key. The random test draws from 10 stems and 8
         // digits, so at most 80 keys arise here, against the 40 it demands.
         makeNdx(d + "/UNAME.NDX", 10, NdxKeyKind::Character, true, "UPPER(NAME)");
         // 10 bytes of NAME plus 6 of STR(ID,6) make 16.
         makeNdx(d + "/NAMEID.NDX", 16, NdxKeyKind::Character, false, "NAME+STR(ID,6)");
         // NUMMAINTAINED must equal the number of MAINTAIN entries, which count from 0.
         writeText(d + "/UTDBF.INI",
                   "[T.DBF]\nNUMMAINTAINED=4\nMAINTAIN0=BYNAME.NDX\nMAINTAIN1=BYAMT.NDX\nMAINTAIN2=UNAME.NDX\n"
                   "MAINTAIN3=NAMEID.NDX\n");
       },
       {"VERIFY INDEX T.BYNAME.NDX", "VERIFY INDEX T.BYAMT.NDX", "VERIFY INDEX T.UNAME.NDX",
        "VERIFY INDEX T.NAMEID.NDX"},
       {{"BYNAME.NDX", "-"}, {"UNAME.NDX", "-"}, {"NAMEID.NDX", "-"}}},
      {"ntx", "CLIPPER",
       [](const std::string& d) {
         makeNtx(d + "/CLIP.NTX", ntxNewHeader(10, 0, "NAME", false, false, ""));
         makeNtx(d + "/CLIPAMT.NTX", ntxNewHeader(8, 2, "AMT", false, false, ""));
         makeNtx(d + "/CLIPDESC.NTX", ntxNewHeader(10, 0, "NAME", false, true, ""));
         makeNtx(d + "/CLIPUNIQ.NTX", ntxNewHeader(10, 0, "UPPER(NAME)", true, false, ""));
         // An update of AMT alone can move a record across zero, so its key must be added or
         // removed although NAME stays the same.
         makeNtx(d + "/CLIPFOR.NTX", ntxNewHeader(10, 0, "NAME", false, false, "AMT > 0"));
         writeText(d + "/UTDBF.INI",
                   "[T.DBF]\nNUMMAINTAINED=5\nMAINTAIN0=CLIP.NTX\nMAINTAIN1=CLIPAMT.NTX\nMAINTAIN2=CLIPDESC.NTX\n"
                   "MAINTAIN3=CLIPUNIQ.NTX\nMAINTAIN4=CLIPFOR.NTX\n");
       },
       {"VERIFY INDEX T.CLIP.NTX", "VERIFY INDEX T.CLIPAMT.NTX", "VERIFY INDEX T.CLIPDESC.NTX",
        "VERIFY INDEX T.CLIPUNIQ.NTX", "VERIFY INDEX T.CLIPFOR.NTX"},
       // (XBase::ntx refuses the header flag of a FOR condition or descending order: CLIPFOR.NTX
       // and CLIPDESC.NTX are not given to it.)
       {{"CLIP.NTX", "-"}, {"CLIPUNIQ.NTX", "-"}}},
      {"cdx", "FOXPRO25",
       [](const std::string& d) {
         FoxTreeOptions amt = foxOptions(8, "AMT");
         amt.TrailByte = 0;
         // The file bears the table's name and needs no UTDBF.INI entry. BIG changes membership
         // when AMT crosses 200, and LIVE must lose a key on a delete, unlike tags without a
         // condition.
         makeCdx(d + "/T.CDX", {{"NAME", foxOptions(10, "NAME")},
                                {"AMT", amt},
                                {"BIG", foxOptions(10, "UPPER(NAME)", "AMT > 200")},
                                {"LIVE", foxOptions(10, "NAME", "!DELETED()")},
                                {"DESC", foxOptions(10, "NAME", "", 0, true)},
                                {"DIST", foxOptions(10, "UPPER(NAME)", "", FOX_DISTINCT_INDEX)},
                                {"NAMEID", foxOptions(16, "NAME+STR(ID,6)")}});
       },
       {"VERIFY INDEX T.CDX"},
       {{"T.CDX", "NAME", true}, {"T.CDX", "BIG", true}, {"T.CDX", "LIVE", true}, {"T.CDX", "DIST", true},
        {"T.CDX", "NAMEID", true}}},
      {"idx", "FOXPRO25",
       [](const std::string& d) {
         makeIdx(d + "/PLAIN.IDX", false, foxOptions(10, "NAME"));
         makeIdx(d + "/COMPACT.IDX", true, foxOptions(10, "UPPER(NAME)"));
         makeIdx(d + "/DIST.IDX", true, foxOptions(10, "NAME", "", FOX_DISTINCT_INDEX));
         writeText(d + "/UTDBF.INI",
                   "[T.DBF]\nNUMMAINTAINED=3\nMAINTAIN0=PLAIN.IDX\nMAINTAIN1=COMPACT.IDX\nMAINTAIN2=DIST.IDX\n");
       },
       {"VERIFY INDEX T.PLAIN.IDX", "VERIFY INDEX T.COMPACT.IDX", "VERIFY INDEX T.DIST.IDX"},
       {{"PLAIN.IDX", "-", true}, {"COMPACT.IDX", "=", true}, {"DIST.IDX", "=", true}}},
      {"mdx", "DBASE4",
       [](const std::string& d) {
         // The numeric tag has 12-byte keys although AMT is 8 wide. AMT and DNAME are checked by
         // VERIFY INDEX but not given to the peer.
         makeMdx(d + "/T.MDX", {mdxTag("NAME", 'C', 10, "NAME"), mdxTag("AMT", 'N', 12, "AMT"),
                                mdxTag("UNAME", 'C', 10, "UPPER(NAME)", MDX_SIMPLE | MDX_UNIQUE),
                                mdxTag("DNAME", 'C', 10, "NAME", MDX_SIMPLE | MDX_DESC)});
       },
       {"VERIFY INDEX T.MDX"},
       {{"T.MDX", "NAME"}, {"T.MDX", "UNAME"}}},
  };
}

class IndexUpkeepFixture : public ::testing::Test {
 protected:
  // Dir must be set before the call. Any earlier connection is closed first, so this also serves
  // to reconnect.
  void connect(const std::string& attributes) {
    disconnect();
    Con = std::make_unique<OdbcConnection>();
    ASSERT_TRUE(SQL_SUCCEEDED(Con->driverConnect("DRIVER={" DBF_DRIVER_PATH "};Database=" + Dir + ";" + attributes)));
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, Con->Dbc, &St));
  }
  // A fresh directory `name` under the test root with the table `createSql` makes (through the
  // driver, CreateType `createType`), then the index files `make` writes beside it; leaves a
  // connection open. Fatal failures stop it (the caller checks HasFatalFailure()).
  void makeTable(const std::string& name, const std::string& createType, const std::string& createSql,
                 const std::function<void(const std::string&)>& make) {
    Dir = odbcTestRoot() + "/" + name;
    // A failed run leaves its directory behind (see TearDown), so old files are cleared before the
    // table is created.
    fs::remove_all(Dir);
    fs::create_directories(Dir);
    Attributes = "CreateType=" + createType + ";";
    connect(Attributes);
    ASSERT_EQ("ok", exec(createSql)) << LastText;
    // The index files are made while the driver is disconnected, so the next connection opens the
    // table with them already in place.
    disconnect();
    {
      UtErrorKeeper errors;
      UtErrorListScope scope(errors);
      make(Dir);
      if (::testing::Test::HasFatalFailure()) return;
    }
    connect(Attributes);
  }
  // The statement handle goes before the connection that owns it. Resetting St makes a second call
  // harmless, which connect and TearDown rely on.
  void disconnect() {
    if (St) SQLFreeHandle(SQL_HANDLE_STMT, St);
    St = SQL_NULL_HSTMT;
    Con.reset();
  }
  void TearDown() override {
    disconnect();
    // After a failure the files stay for inspection.
    if (!HasFailure()) fs::remove_all(Dir);
  }
  // "ok", "info <native>" or the native number of the error.
  std::string exec(const std::string& sql) {
    const SQLRETURN rc = SQLExecDirect(St, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
    // Diagnostics are read before SQLFreeStmt, since a later call on the same handle discards
    // them.
    LastText = rc == SQL_SUCCESS ? std::string() : odbcDiagnostics(SQL_HANDLE_STMT, St);
    SQLCHAR state[6] = "";
    SQLCHAR text[512] = "";
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    // SQL_NO_DATA means that an update or delete matched no row. It counts as "ok", because the
    // random test also picks IDs that are deleted or not yet used.
    if (rc != SQL_SUCCESS && rc != SQL_NO_DATA)
      SQLGetDiagRec(SQL_HANDLE_STMT, St, 1, state, &native, text, sizeof text, &length);
    // Closes the cursor a SELECT leaves open, so the same handle can run the next statement.
    SQLFreeStmt(St, SQL_CLOSE);
    if (rc == SQL_SUCCESS || rc == SQL_NO_DATA) return "ok";
    if (rc == SQL_SUCCESS_WITH_INFO) return "info " + std::to_string(native);
    return std::to_string(native);
  }

  long count(const std::string& sql) {
    // Stays -1 when the query or fetch fails, a value no real count can equal.
    SQLINTEGER n = -1;
    SQLLEN ind = 0;
    if (SQL_SUCCEEDED(SQLExecDirect(St, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS)) &&
        SQL_SUCCEEDED(SQLFetch(St)))
      SQLGetData(St, 1, SQL_C_SLONG, &n, 0, &ind);
    SQLFreeStmt(St, SQL_CLOSE);
    return n;
  }
  // Ends the work of the whole connection and has an effect just when the test has turned
  // autocommit off. A failure does not stop the caller, which must check HasFatalFailure().
  void endTransaction(bool commit) {
    ASSERT_EQ(SQL_SUCCESS, SQLEndTran(SQL_HANDLE_DBC, Con->Dbc, commit ? SQL_COMMIT : SQL_ROLLBACK))
        << odbcDiagnostics(SQL_HANDLE_DBC, Con->Dbc);
  }

  std::string Dir;
  std::string Attributes;  // the connection attributes makeTable used
  std::unique_ptr<OdbcConnection> Con;
  SQLHSTMT St = SQL_NULL_HSTMT;
  std::string LastText;
};

}  // namespace upkeep
