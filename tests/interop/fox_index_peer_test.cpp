// FoxPro index files against independent readers: the .cdx/.dcx files of the shared fixtures are
// walked here and checked against their tables' values (python3-dbfread) and against Perl's
// XBase::Index, which also seeks every key; uncompressed .idx files made by XBase::idx->create
// are read and changed here; and .idx (both kinds) and .cdx files written here are walked and
// sought by XBase::Index with the same results.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>

#include "dbase/formats/cdx_tag_directory.h"
#include "dbase/formats/fox_index_builder.h"
#include "dbase/formats/fox_index_file.h"
#include "dbase/formats/fox_tree_cursor.h"
#include "util/endian.h"
#include "interop/peer_process.h"
#include "util/file_test_support.h"

namespace fs = std::filesystem;
using dbftest::hexBytes;
using dbftest::runPeer;

namespace {

// Turns an index tree and the Perl peer's view of it into the same text, so the two can be
// compared line by line. walk() reads a tree into (key, record number) pairs, and
// expectPeerAgrees() prints them through peerKey() and compares first a full walk, then seeks.
// foxInteger(), foxDouble() and letterKey() make keys whose plain byte order is the index order,
// so a std::set of entries can model a tree. Tests that change a tree change the set in step, and
// compare the walk with the set before the peer is asked.
constexpr const char* PYTHON = "/usr/bin/python3";
const std::string PEER = std::string(DBF_SOURCE_DIR) + "/tests/interop/fox_index_peer.pl";
const std::string FOXPRODB = std::string(DBF_FIXTURES_DIR) + "/infused__dbf/spec/fixtures/foxprodb";

// Each probe prints "yes" only when its modules load, so a missing interpreter and a missing
// module look the same here.
bool havePeers() {
  return runPeer("perl -MXBase::Index -e 'print qq(yes\\n)' 2>/dev/null") == "yes\n" &&
         runPeer(std::string(PYTHON) + " -c 'import dbfread, dbf; print(\"yes\")' 2>/dev/null") == "yes\n";
}

std::string errorText() {
  const UtError* e = utCurrentErrors().getLastError();
  return e ? std::to_string(e->Number) + " " + e->Text : "no error";
}

// Keys as the Perl peer prints them: character keys in hex without trailing blanks; 4-byte
// integers and 8-byte doubles in FoxPro order as numbers.
std::string peerKey(const std::string& key, char type) {
  // For an all-blank key find_last_not_of gives npos, and npos + 1 wraps to 0, so the result is an
  // empty string.
  if (type == 'C') return hexBytes(key.substr(0, key.find_last_not_of(" ") + 1));
  std::string k = key;
  // Undoes the order-preserving encoding: a set top bit marks a non-negative value and is just
  // cleared, otherwise all bits are inverted back. The integer key 80000005 becomes 00000005 and
  // prints as 5.
  if (static_cast<U8>(k[0]) & 0x80)
    k[0] = static_cast<char>(k[0] & 0x7F);
  else
    for (char& c : k) c = static_cast<char>(~c);
  const U8* b = reinterpret_cast<const U8*>(k.data());
  char text[64];
  if (k.size() == 4) {
    std::snprintf(text, sizeof text, "%u", utLoadBe32(b));
  } else {
    // The key is stored high byte first, so two big-endian halves give the bit pattern whatever
    // the byte order of the host; memcpy then reinterprets it without breaking aliasing rules.
    U64 bits = (static_cast<U64>(utLoadBe32(b)) << 32) | utLoadBe32(b + 4);
    F64 v;
    std::memcpy(&v, &bits, sizeof v);
    std::snprintf(text, sizeof text, "%.15g", v);
  }
  return text;
}

// Flipping the sign bit and storing the high byte first makes byte order equal signed order: -1
// becomes 7FFFFFFF, 0 becomes 80000000 and 1 becomes 80000001.
std::string foxInteger(S32 v) {
  std::string k(4, '\0');
  utStoreBe32(reinterpret_cast<U8*>(k.data()), static_cast<U32>(v) ^ 0x80000000u);
  return k;
}

std::string foxDouble(F64 v) {
  // Without this, -0.0 would take the inverting branch and become 7FFF..., a different key just
  // below the 8000... of 0.0.
  if (v == 0) v = 0;  // -0.0 and 0.0 are one key
  U64 bits;
  std::memcpy(&bits, &v, sizeof bits);
  std::string k(8, '\0');
  // Byte 0 takes the top eight bits (a shift by 56) and byte 7 the lowest, whatever the byte order
  // of the host.
  for (int i = 0; i < 8; ++i) k[i] = static_cast<char>(bits >> (8 * (7 - i)));
  if (static_cast<U8>(k[0]) & 0x80)
    for (char& c : k) c = static_cast<char>(~c);
  else
    k[0] = static_cast<char>(k[0] | 0x80);
  return k;
}

using Entry = std::pair<std::string, U32>;

// Collects all entries in cursor order. Google Test's ASSERT macros need a function that returns
// void, so a failed step is recorded with EXPECT and does not end the test.
std::vector<Entry> walk(FoxIdxDesc& desc) {
  std::vector<Entry> out;
  FoxTreeCursor cursor(desc);
  EXPECT_EQ(cursor.first(), UTSUCCESS) << errorText();
  while (!cursor.atEnd()) {
    out.emplace_back(cursor.key(), cursor.recordNumber());
    EXPECT_EQ(cursor.next(), UTSUCCESS) << errorText();
  }
  return out;
}

// The peer's walk, and its seek of every distinct key, must match this side's.
void expectPeerAgrees(FoxIdxDesc& desc, const std::string& file, const std::string& tag, char type) {
  std::vector<Entry> ours = walk(desc);
  std::string expected;
  // One line per entry, key, tab and record number, must match the script's output byte for byte,
  // so order and duplicates are compared too.
  for (const Entry& e : ours) expected += peerKey(e.first, type) + "\t" + std::to_string(e.second) + "\n";
  // With 2>&1 a Perl error lands in the compared text and shows up in the failure message. For
  // .idx files the tests pass "-" (uncompressed) or "=" (compact) where a .cdx has a tag name.
  std::string command = "perl " + PEER + " walk '" + file + "' '" + tag + "' " + type + " 2>&1";
  EXPECT_EQ(runPeer(command), expected) << file << " " << tag;
  std::string keys, sought;
  FoxTreeCursor cursor(desc);
  for (size_t i = 0; i < ours.size(); ++i) {
    // Equal keys are neighbours in index order, so looking at the previous entry is enough to seek
    // each key once. The record number goes into the result as well, so both sides must land on
    // the same one of several equal keys.
    if (i > 0 && ours[i].first == ours[i - 1].first) continue;
    keys += peerKey(ours[i].first, type) + "\n";
    EXPECT_EQ(cursor.seek(ours[i].first), UTSUCCESS);
    sought += peerKey(cursor.key(), type) + "\t" + std::to_string(cursor.recordNumber()) + "\n";
  }
  std::string keyFile = file + ".keys";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the peer reads it.
  std::ofstream(keyFile) << keys;
  command = "perl " + PEER + " seek '" + file + "' '" + tag + "' " + type + " < '" + keyFile + "' 2>&1";
  EXPECT_EQ(runPeer(command), sought) << file << " " << tag;
}

// A table's column as (key, record number) pairs read by python3-dbfread.
std::set<Entry> tableKeys(const std::string& dbf, const std::string& column, char kind, U16 keyLength) {
  // enumerate counts the rows dbfread yields, and dbfread leaves out deleted records, so the count
  // equals the record number only for tables without deleted records. repr keeps each value on one
  // line.
  std::string script = "import dbfread,sys\n"
                       "t=dbfread.DBF(sys.argv[1],ignore_missing_memofile=True,char_decode_errors='replace')\n"
                       "for i,r in enumerate(t,1): print(i, repr(r[sys.argv[2]]))\n";
  // The script stands in double quotes for the shell, so the Python code itself may use only
  // single quotes.
  std::string out = runPeer(std::string(PYTHON) + " -c \"" + script + "\" '" + dbf + "' '" + column + "'");
  std::set<Entry> keys;
  std::istringstream in(out);
  U32 recno;
  std::string value;
  while (in >> recno && std::getline(in, value)) {
    // Drops the blank that print puts between the number and the value. The line "3 'N001'" gives
    // recno 3 and then 'N001' with its quotes, which the character branch strips before padding to
    // the key length.
    value = value.substr(1);
    std::string key;
    if (kind == 'I') {
      // Each row must hold a number here: a null would print as None, and std::stoi throws on
      // that.
      key = foxInteger(std::stoi(value));
    } else if (kind == 'N') {
      key = foxDouble(std::stod(value));
    } else {
      key = value.substr(1, value.size() - 2);  // repr of a plain str: quotes around it
      key.resize(keyLength, ' ');
    }
    keys.insert({key, recno});
  }
  return keys;
}

// Makes a blank-padded key of one to five letters, the first two drawn from ABC only. So few
// choices give many repeated keys, shared prefixes and long runs of trailing blanks. The length
// must not be 0, since it is used as a divisor.
std::string letterKey(std::mt19937& rng, U16 length) {
  std::string key(length, ' ');
  U32 used = 1 + rng() % std::min<U32>(length, 5);
  for (U32 i = 0; i < used; ++i) key[i] = "ABCabc"[rng() % (i < 2 ? 3 : 6)];
  return key;
}

class FoxIndexPeerTest : public UtTempDirTest {
 protected:
  void SetUp() override {
    UtTempDirTest::SetUp();
    // A skip in SetUp keeps the test body from running, but TearDown still runs, so the base class
    // has to be set up before this check.
    if (!havePeers()) GTEST_SKIP() << "XBase::Index, python3-dbfread or python3-dbf is missing";
  }
};

// The first loop copies each file and checks its tag directory; the second opens the tags from
// those copies, so it depends on the first having run.
TEST_F(FoxIndexPeerTest, FixtureCdxFilesWalkInOrderMatchTheirTablesAndThePeer) {
  if (!fs::is_directory(FOXPRODB)) GTEST_SKIP() << "no shared fixtures at " << FOXPRODB;
  struct TagCase {
    const char* File;
    const char* Tag;
    const char* Column;  // "" for a key that is not a plain column
    char Kind;           // I integer, C character
  };
  const std::vector<TagCase> cases = {
      {"calls", "CALL_ID", "CALL_ID", 'I'},
      {"calls", "CONTACT_ID", "CONTACT_ID", 'I'},
      {"contacts", "CONTACT_ID", "CONTACT_ID", 'I'},
      {"contacts", "TYPE_ID", "CONTACT_TY", 'I'},
      {"setup", "KEY_NAME", "KEY_NAME", 'C'},
      {"types", "TYPE_ID", "CONTACT_TY", 'I'},
      {"FOXPRO-DB-TEST", "OBJECTNAME", "", 'C'},
      {"FOXPRO-DB-TEST", "OBJECTTYPE", "", 'C'},
  };
  std::map<std::string, std::set<std::string>> tagsOf;
  for (const char* name : {"calls", "contacts", "setup", "types", "FOXPRO-DB-TEST"}) {
    std::string ext = std::string(name) == "FOXPRO-DB-TEST" ? ".DCX" : ".CDX";
    std::string copy = path(std::string(name) + ".cdx");  // the peer picks its reader by extension
    fs::copy_file(FOXPRODB + "/" + name + ext, copy);
    std::unique_ptr<CdxFile> cdx;
    ASSERT_EQ(CdxFile::open(copy, false, &cdx), UTSUCCESS) << errorText();
    std::vector<CdxTagEntry> tags;
    ASSERT_EQ(cdx->listTags(&tags), UTSUCCESS) << errorText();
    for (const CdxTagEntry& t : tags) tagsOf[name].insert(t.Name);
    U64 count = 0;
    EXPECT_EQ(cdx->directory().verify(&count), UTSUCCESS) << errorText();
    EXPECT_EQ(count, tags.size());
  }
  EXPECT_EQ(tagsOf["calls"], (std::set<std::string>{"CALL_ID", "CONTACT_ID"}));
  for (const TagCase& c : cases) {
    SCOPED_TRACE(std::string(c.File) + " " + c.Tag);
    std::string file = path(std::string(c.File) + ".cdx");
    std::unique_ptr<CdxFile> cdx;
    ASSERT_EQ(CdxFile::open(file, false, &cdx), UTSUCCESS) << errorText();
    std::unique_ptr<FoxIdxDesc> tag;
    ASSERT_EQ(cdx->openTag(c.Tag, c.Kind == 'C' ? ' ' : 0, &tag), UTSUCCESS) << errorText();
    U64 count = 0;
    EXPECT_EQ(tag->verify(&count), UTSUCCESS) << errorText();
    std::vector<Entry> entries = walk(*tag);
    EXPECT_EQ(entries.size(), count);
    EXPECT_FALSE(entries.empty());
    if (*c.Column) {
      // Comparing as sets ignores order here; order is covered by the line-by-line comparison with
      // the peer below.
      std::set<Entry> expected = tableKeys(FOXPRODB + "/" + c.File + ".dbf", c.Column, c.Kind, tag->getKeyLength());
      EXPECT_EQ(std::set<Entry>(entries.begin(), entries.end()), expected);
    } else if (std::string(c.Tag) == "OBJECTNAME") {
      EXPECT_EQ(tag->getKeyExpr(), "STR(parentid)+objecttype+LOWER(objectname)");
      EXPECT_EQ(tag->getForExpr(), ".NOT.DELETED()");
    }
    // Type 'N' covers integer tags too: peerKey() tells 4-byte integers from 8-byte doubles by the
    // key's size.
    expectPeerAgrees(*tag, file, c.Tag, c.Kind == 'C' ? 'C' : 'N');
  }
}

// Tags of files Visual FoxPro wrote (small locators, node type 7) changed here: keys added past
// every locator width and node, half of them deleted again; the tag checks out and the peer
// reads what this side reads, in both tags of the file.
TEST_F(FoxIndexPeerTest, FixtureCdxTagsTakeChangesThePeerReads) {
  if (!fs::is_directory(FOXPRODB)) GTEST_SKIP() << "no shared fixtures at " << FOXPRODB;
  struct Change {
    const char* File;
    const char* Tag;
    char Kind;
  };
  for (const Change& c : {Change{"calls", "CONTACT_ID", 'I'}, Change{"setup", "KEY_NAME", 'C'}}) {
    SCOPED_TRACE(c.Tag);
    std::string file = path(std::string(c.File) + ".cdx");
    fs::copy_file(FOXPRODB + "/" + c.File + ".CDX", file);
    // copy_file carries the permissions over, so a read-only fixture would give a copy that cannot
    // be opened for writing.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    std::unique_ptr<CdxFile> cdx;
    ASSERT_EQ(CdxFile::open(file, true, &cdx), UTSUCCESS) << errorText();
    std::unique_ptr<FoxIdxDesc> tag;
    ASSERT_EQ(cdx->openTag(c.Tag, c.Kind == 'C' ? ' ' : 0, &tag), UTSUCCESS) << errorText();
    std::vector<Entry> before = walk(*tag);
    std::set<Entry> model(before.begin(), before.end());
    // A fixed seed repeats the same changes on each run, so a failure can be reproduced.
    std::mt19937 rng(21);
    for (U32 recno = 100; recno < 500; ++recno) {
      // Every fifth record number is multiplied by 211, so 495 becomes 104445 and needs more than
      // 16 bits while its neighbours stay below 500. The smallest product is 21100, so no two
      // added entries share a record number. Integer keys have just 50 values, which forces long
      // runs of duplicates.
      Entry e{c.Kind == 'I' ? foxInteger(static_cast<S32>(rng() % 50)) : letterKey(rng, tag->getKeyLength()),
              recno * (recno % 5 == 0 ? 211 : 1)};
      ASSERT_EQ(tag->addKey(e.first, e.second), UTSUCCESS) << errorText();
      model.insert(e);
    }
    for (int i = 0; i < 200; ++i) {
      auto it = std::next(model.begin(), rng() % model.size());
      // The tree is changed before the model, because erasing the element first would leave the
      // iterator dangling.
      ASSERT_EQ(tag->deleteKey(it->first, it->second), UTSUCCESS) << errorText();
      model.erase(it);
    }
    U64 count = 0;
    ASSERT_EQ(tag->verify(&count), UTSUCCESS) << errorText();
    // The set orders by key bytes and then by record number, so this also checks the order among
    // equal keys.
    EXPECT_EQ(walk(*tag), std::vector<Entry>(model.begin(), model.end()));
    expectPeerAgrees(*tag, file, c.Tag, c.Kind == 'C' ? 'C' : 'N');
    std::vector<CdxTagEntry> tags;
    ASSERT_EQ(cdx->listTags(&tags), UTSUCCESS) << errorText();
    // Goes through all tags of the file, not just the changed one, to show that the added nodes
    // did not disturb a neighbour.
    for (const CdxTagEntry& t : tags) {
      std::unique_ptr<FoxIdxDesc> other;
      ASSERT_EQ(cdx->openTag(t.Name, c.Kind == 'C' ? ' ' : 0, &other), UTSUCCESS) << errorText();
      EXPECT_EQ(other->verify(&count), UTSUCCESS) << t.Name << " " << errorText();
    }
  }
}

// A table written by python3-dbf: names with repeats, amounts with negatives and zeros.
void writeTable(const std::string& dir, int rows) {
  // Row i gets one of 41 names and an amount from -10.00 to 14.00 in steps of 0.25. Row 0 is N000
  // with -10.00. With 120 rows both columns hold repeated values, since the names repeat after 41
  // rows and the amounts after 97.
  std::string script = "import dbf,sys,os\n"
                       "os.chdir(sys.argv[1])\n"
                       "t=dbf.Table('people','name C(10); amount N(8,2)',dbf_type='db3')\n"
                       "t.open(dbf.READ_WRITE)\n"
                       "for i in range(int(sys.argv[2])): t.append(('N%03d' % ((i*37)%41), ((i*53)%97-40)/4.0))\n"
                       "t.close()\n";
  runPeer(std::string(PYTHON) + " -c \"" + script + "\" '" + dir + "' " + std::to_string(rows));
}

TEST_F(FoxIndexPeerTest, IdxCreatedByThePeerIsReadAndKeptHere) {
  writeTable(Dir, 120);
  // writeTable() does not look at the script's output, so this is where a failed script is
  // noticed.
  ASSERT_TRUE(fs::exists(path("people.dbf")));
  for (const char* column : {"NAME", "AMOUNT"}) {
    SCOPED_TRACE(column);
    std::string idx = path(std::string(column) + ".idx");
    ASSERT_EQ(runPeer("perl " + PEER + " create '" + path("people.dbf") + "' '" + idx + "' " + column + " 2>&1"),
              "created\n");
    char kind = std::string(column) == "NAME" ? 'C' : 'N';
    std::unique_ptr<FoxIndexFile> file;
    ASSERT_EQ(FoxIndexFile::open(idx, true, ' ', &file), UTSUCCESS) << errorText();
    EXPECT_EQ(file->desc().getKeyExpr(), column);  // the peer writes the column name
    std::set<Entry> expected = tableKeys(path("people.dbf"), column, kind, file->desc().getKeyLength());
    // Each pair has its own record number, so repeated column values do not collapse in the set
    // and all 120 rows must be there.
    ASSERT_EQ(expected.size(), 120u);
    std::vector<Entry> entries = walk(file->desc());
    EXPECT_EQ(entries, std::vector<Entry>(expected.begin(), expected.end()));
    // Changes that split no node (the peer's own sibling links count pages, not bytes):
    // deletes, and new greatest keys into the last leaf.
    std::mt19937 rng(3);
    for (int i = 0; i < 10; ++i) {
      auto it = std::next(expected.begin(), rng() % expected.size());
      ASSERT_EQ(file->desc().deleteKey(it->first, it->second), UTSUCCESS) << errorText();
      expected.erase(it);
    }
    for (U32 recno = 121; recno <= 128; ++recno) {
      // The character key is exactly 10 bytes, the width of the name column. Both kinds lie above
      // all existing values (N040 and 14.00), and the remainder by 3 makes some of them equal:
      // records 121 and 124 share one key.
      std::string key = kind == 'C' ? std::string("ZZZ") + char('A' + recno % 3) + "      " : foxDouble(1000.0 + recno % 3);
      ASSERT_EQ(file->desc().addKey(key, recno), UTSUCCESS) << errorText();
      expected.insert({key, recno});
    }
    EXPECT_EQ(walk(file->desc()), std::vector<Entry>(expected.begin(), expected.end()));
    expectPeerAgrees(file->desc(), idx, "-", kind);
  }
}

// Builds, then changes at random, keeping a model.
void fill(FoxIdxDesc& desc, std::mt19937& rng, bool integerKeys) {
  // An ASSERT that fails in here leaves only this function, and the calling test goes on with the
  // tree as it is.
  std::set<Entry> model;
  for (U32 recno = 1; recno <= 700; ++recno)
    model.insert({integerKeys ? foxInteger(static_cast<S32>(rng() % 300)) : letterKey(rng, desc.getKeyLength()), recno});
  FoxIndexBuilder builder(desc);
  // The builder is fed in the set's order, ascending by key and then by record number.
  for (const Entry& e : model) ASSERT_EQ(builder.add(e.first, e.second), UTSUCCESS) << errorText();
  ASSERT_EQ(builder.finish(), UTSUCCESS) << errorText();
  for (U32 i = 0; i < 500; ++i) {
    if (rng() % 3 == 0) {
      // The model starts with 700 entries and at most 500 are deleted, so its size never reaches 0
      // in this remainder.
      auto it = std::next(model.begin(), rng() % model.size());
      ASSERT_EQ(desc.deleteKey(it->first, it->second), UTSUCCESS) << errorText();
      model.erase(it);
    } else {
      // Record numbers from 1000 up cannot meet the 1 to 700 used for the build, so each added
      // pair is new.
      Entry e{integerKeys ? foxInteger(static_cast<S32>(rng() % 300)) : letterKey(rng, desc.getKeyLength()), 1000 + i};
      ASSERT_EQ(desc.addKey(e.first, e.second), UTSUCCESS) << errorText();
      model.insert(e);
    }
  }
  U64 count = 0;
  ASSERT_EQ(desc.verify(&count), UTSUCCESS) << errorText();
  EXPECT_EQ(count, model.size());
  EXPECT_EQ(walk(desc), std::vector<Entry>(model.begin(), model.end()));
}

TEST_F(FoxIndexPeerTest, FilesWrittenHereAreReadByThePeer) {
  // One generator serves all the fills, so adding or reordering a fill changes the data of those
  // after it.
  std::mt19937 rng(11);
  for (bool compact : {false, true}) {
    SCOPED_TRACE(compact ? "compact .idx" : "uncompressed .idx");
    std::string idx = path(compact ? "c.idx" : "u.idx");
    FoxTreeOptions options;
    options.KeyLength = 10;
    options.KeyExpr = "name";
    std::unique_ptr<FoxIndexFile> file;
    ASSERT_EQ(FoxIndexFile::create(idx, compact, options, &file), UTSUCCESS) << errorText();
    fill(file->desc(), rng, false);
    expectPeerAgrees(file->desc(), idx, compact ? "=" : "-", 'C');
  }
  std::unique_ptr<CdxFile> cdx;
  ASSERT_EQ(CdxFile::create(path("t.cdx"), &cdx), UTSUCCESS) << errorText();
  FoxTreeOptions name;
  name.KeyLength = 12;
  name.KeyExpr = "name";
  FoxTreeOptions number;
  number.KeyLength = 4;
  number.KeyExpr = "id";
  // Integer keys are declared with 0 as the trailing byte, unlike the blank used for character
  // keys, since a blank is a meaningful byte value in a number.
  number.TrailByte = 0;
  std::unique_ptr<FoxIdxDesc> nameTag, numberTag;
  ASSERT_EQ(cdx->addTag("NAME", name, &nameTag), UTSUCCESS) << errorText();
  ASSERT_EQ(cdx->addTag("ID", number, &numberTag), UTSUCCESS) << errorText();
  // Both tags are filled before either is compared with the peer, so damage done to the first by
  // the growth of the second would show.
  fill(*nameTag, rng, false);
  fill(*numberTag, rng, true);
  // The Perl code is in single quotes for the shell, hence q() for its strings. The tags come back
  // in name order although NAME was added first.
  EXPECT_EQ(runPeer("perl -MXBase::Index -e 'print join(q(,), XBase::Index->new(q(" + path("t.cdx") +
                "), type => q(C))->tags)'"),
            "ID,NAME");
  expectPeerAgrees(*nameTag, path("t.cdx"), "NAME", 'C');
  expectPeerAgrees(*numberTag, path("t.cdx"), "ID", 'N');
}

}  // namespace
