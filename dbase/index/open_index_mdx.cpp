// DbfIndexDesc over the tags of a dBASE IV .mdx file (MdxTag; the tags share the open file).
// Character keys are blank-padded text, numbers 12-byte packed decimals, dates 8-byte
// doubles. A tag walks forwards only.
//
// Locks, by the table's locking scheme. Borland, Clipper and FoxPro schemes: one byte for the
// whole file, 0x6FFFFFFE, exclusive for a writer and shared by readers. Classic and virtual
// schemes: a 64-byte region per tag (classic: from the tag header's byte 448; virtual: from
// 0x6FFFFFFE + 64 x (tag number + 1)) whose last byte readers share and whose 64 bytes a
// writer holds; a writer also holds the file's allocation byte (511 classic, 0x6FFFFFFD
// virtual), because the tags of one file take their new blocks from one counter.
#include "dbase/formats/mdx_tags.h"
#include "dbase/formats/mdx_tree.h"
#include "dbase/index/open_index_formats.h"
#include "util/error.h"
#include "util/path.h"

namespace {

constexpr U32 MDX_FILE_LOCK_OFFSET = 0x6FFFFFFE;
constexpr U32 MDX_TAG_REGION_LENGTH = 64;
constexpr U32 MDX_CLASSIC_REGION_START = 448;  // within the tag header's block
constexpr U32 MDX_CLASSIC_ALLOC_BYTE = 511;
constexpr U32 MDX_VIRTUAL_REGION_BASE = 0x6FFFFFFE;
constexpr U32 MDX_VIRTUAL_ALLOC_BYTE = 0x6FFFFFFD;

class MdxPosition : public DbfIndexPosition {
 public:
  explicit MdxPosition(MdxTag& tag, const DbfIndexDesc& index) : Tag(tag), Index(index) {}
  bool atEnd() const override { return Cursor.atEnd(); }
  std::string_view key() const override { return Cursor.key(); }
  U32 recordNumber() const override { return Cursor.recno(); }
  UtStatus next() override { return Tag.next(&Cursor); }
  UtStatus prev() override { return dbfIndexCannotWalkBack(Index); }

  MdxTag& Tag;
  const DbfIndexDesc& Index;
  MdxTagCursor Cursor;
};

class MdxIndex : public DbfIndexDesc {
 public:
  MdxIndex(std::shared_ptr<BosFilePtr> file, std::string fileName, const DbfIndexOpenOptions& options)
      : File(std::move(file)), FileName(std::move(fileName)), Options(options) {
    Locking = options.Locking;
  }
  ~MdxIndex() override { dropAllLocks(); }
  UtStatus open(const MdxDirectory& directory, U32 tagNumber) {
    TagNumber = tagNumber;
    HeaderBlock = directory.Tags[tagNumber].NdxNode;
    if (Tag.open(File->get(), directory, tagNumber)) return UTFAILURE;
    if (Tag.header().ForExpr == 0) return UTSUCCESS;
    // The FOR text lies after the tag header, in the same block run.
    std::vector<U8> text(MDX_FOR_EXPR_LENGTH);
    U32 got = 0;
    const U64 at = static_cast<U64>(HeaderBlock) * MDX_UNIT + MDX_FOR_EXPR_OFFSET;
    if (bosFileRead(File->get(), at, text.data(), MDX_FOR_EXPR_LENGTH, &got)) return UTFAILURE;
    for (U32 i = 0; i < got && text[i]; ++i) ForText += static_cast<char>(text[i]);
    while (!ForText.empty() && ForText.back() == ' ') ForText.pop_back();
    if (ForText.empty()) {
      utAddError(1238) << ": " << describe() << ": the tag has a FOR condition without its text";
      return UTFAILURE;
    }
    return UTSUCCESS;
  }

  std::string describe() const override { return FileName + ", tag " + Tag.name(); }
  DbfIndexType getIndexType() const override { return DBF_DB4_MDX; }
  const std::string& getFileName() const override { return FileName; }
  std::string getTagName() const override { return Tag.name(); }
  const std::string& keyExpression() const override { return Tag.header().KeyExpr; }
  const std::string& forExpression() const override { return ForText; }
  bool isUnique() const override { return Tag.header().isUnique(); }
  bool isDescending() const override { return Tag.header().isDescending(); }
  U16 getKeyLength() const override { return Tag.header().KeyLength; }
  bool keyShape(const FlatIndexExpr& key, DbfKeyShape* shape) override {
    shape->KeyLength = Tag.header().KeyLength;
    switch (Tag.header().KeyType) {
      case 'C': shape->Type = DBF_STRING; return key.getType() == FlatXbaseType::Character;
      case 'N': shape->Type = DBF_BCD_NUM; return key.getType() == FlatXbaseType::Numeric;
      case 'D': shape->Type = DBF_F64_DATE; return key.getType() == FlatXbaseType::Date;
    }
    return false;
  }
  int compareKeys(std::string_view a, std::string_view b) const override { return Tag.compare(a, b); }

  UtStatus seek(std::string_view key, std::unique_ptr<DbfIndexPosition>* position) override {
    auto at = std::make_unique<MdxPosition>(Tag, *this);
    if (Tag.refresh() || Tag.seek(&at->Cursor, key)) return UTFAILURE;
    *position = std::move(at);
    return UTSUCCESS;
  }
  UtStatus first(std::unique_ptr<DbfIndexPosition>* position) override {
    auto at = std::make_unique<MdxPosition>(Tag, *this);
    if (Tag.refresh() || Tag.first(&at->Cursor)) return UTFAILURE;
    *position = std::move(at);
    return UTSUCCESS;
  }
  UtStatus last(std::unique_ptr<DbfIndexPosition>*) override { return dbfIndexCannotWalkBack(*this); }
  UtStatus verifyStructure(U64* keyCount) override {
    if (Tag.refresh()) return UTFAILURE;
    return Tag.verify(keyCount);
  }

 protected:
  UtStatus takeLock(bool write) override { return lockRegions(!write); }
  void dropLock(bool write) override { unlockRegions(!write); }
  BosFile* changedFile() const override { return File->get(); }
  UtStatus addEntry(std::string_view key, U32 recordNumber, bool*) override { return Tag.insert(key, recordNumber); }
  UtStatus removeEntry(std::string_view key, U32 recordNumber, bool*) override { return Tag.remove(key, recordNumber); }

 private:
  struct Region {
    U32 Offset = 0, Length = 0;
  };
  // The reader's region, the writer's region and the writer's allocation byte (Length 0: none).
  void regions(Region* reader, Region* writer, Region* alloc) const {
    switch (Options.Scheme) {
      case UT_CLASSIC_LOCKING: {
        const U32 start = HeaderBlock * MDX_UNIT + MDX_CLASSIC_REGION_START;
        *writer = {start, MDX_TAG_REGION_LENGTH};
        *reader = {start + MDX_TAG_REGION_LENGTH - 1, 1};
        *alloc = {MDX_CLASSIC_ALLOC_BYTE, 1};
        return;
      }
      case UT_VIRTUAL_LOCKING: {
        const U32 start = MDX_VIRTUAL_REGION_BASE + MDX_TAG_REGION_LENGTH * (TagNumber + 1);
        *writer = {start, MDX_TAG_REGION_LENGTH};
        *reader = {start + MDX_TAG_REGION_LENGTH - 1, 1};
        *alloc = {MDX_VIRTUAL_ALLOC_BYTE, 1};
        return;
      }
      default:
        *writer = {MDX_FILE_LOCK_OFFSET, 1};
        *reader = *writer;
        *alloc = {};
        return;
    }
  }
  UtStatus lockRegions(bool shared) {
    Region reader, writer, alloc;
    regions(&reader, &writer, &alloc);
    BosFile* f = File->get();
    if (shared) return dbfLockIndexRegion(f, reader.Offset, reader.Length, true);
    if (dbfLockIndexRegion(f, writer.Offset, writer.Length, false)) return UTFAILURE;
    if (alloc.Length && dbfLockIndexRegion(f, alloc.Offset, alloc.Length, false)) {
      dbfUnlockIndexRegion(f, writer.Offset, writer.Length);
      return UTFAILURE;
    }
    return UTSUCCESS;
  }
  void unlockRegions(bool shared) {
    Region reader, writer, alloc;
    regions(&reader, &writer, &alloc);
    BosFile* f = File->get();
    if (shared) {
      dbfUnlockIndexRegion(f, reader.Offset, reader.Length);
      return;
    }
    if (alloc.Length) dbfUnlockIndexRegion(f, alloc.Offset, alloc.Length);
    dbfUnlockIndexRegion(f, writer.Offset, writer.Length);
  }

  std::shared_ptr<BosFilePtr> File;
  std::string FileName;
  DbfIndexOpenOptions Options;
  MdxTag Tag;
  U32 TagNumber = 0;
  U32 HeaderBlock = 0;
  std::string ForText;
};

}  // namespace

UtStatus dbfOpenMdxIndexes(const std::string& path, const DbfIndexOpenOptions& options, std::string_view tagName,
                           DbfIndexDescList* out) {
  auto file = std::make_shared<BosFilePtr>();
  if (dbfOpenIndexHandle(path, options, file.get())) return UTFAILURE;
  MdxDirectory directory;
  if (directory.read(file->get())) return UTFAILURE;
  for (U32 t = 0; t < directory.Tags.size(); ++t) {
    if (!tagName.empty() && !bosEqualsAsciiCi(directory.Tags[t].TagName, tagName)) continue;
    auto index = std::make_unique<MdxIndex>(file, path, options);
    if (index->open(directory, t)) return UTFAILURE;
    out->push_back(std::move(index));
  }
  return UTSUCCESS;
}
