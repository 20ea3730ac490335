// DbfIndexDesc over FoxPro indexes: an uncompressed or compact .idx (FoxIndexFile) and the
// tags of a .cdx (CdxFile, whose tags share its open file). Keys are the FoxPro forms of
// key_encoding.h, compared byte-wise; a descending tag is stored ascending and walked in
// reverse. Compact leaves leave out trailing bytes equal to the trail byte (blank for
// character keys, 0 for others), so a tree is read again with the right one once the key's
// type is known (keyShape).
//
// Locks. An .idx: a writer takes byte 0x40000000 and the whole reader region after it
// (0x3FFFFFFE bytes from 0x40000001, waiting for the readers present to leave); a reader
// shares byte 0x40000001. A .cdx: all tags share byte 0x3FFFFFFE and, as the Harbour-family
// runtimes lock a structural .cdx, byte 0x7FFFFFFE; a writer holds both exclusively, a reader
// shares them.
#include "dbase/formats/cdx_tag_directory.h"
#include "dbase/formats/fox_index_file.h"
#include "dbase/formats/fox_tree_cursor.h"
#include "dbase/index/open_index_formats.h"
#include "util/error.h"
#include "util/path.h"

namespace {

constexpr U32 FOX_IDX_LOCK_OFFSET = 0x40000000;
constexpr U32 FOX_PHANTOM_START = 0x40000001;
constexpr U32 FOX_PHANTOM_REGION = 0x3FFFFFFE;
constexpr U32 FOX_CDX_LOCK_OFFSET = 0x3FFFFFFE;
constexpr U32 FOX_CDX_PEER_LOCK_OFFSET = 0x7FFFFFFE;

DbfKeyType foxKeyType(const FlatIndexExpr& e) {
  switch (e.getType()) {
    case FlatXbaseType::Character: return DBF_STRING;
    case FlatXbaseType::Date: return FOX_DATE;
    case FlatXbaseType::Timestamp: return FOX_TIMESTAMP;
    case FlatXbaseType::Logical: return DBF_BOOLEAN;
    case FlatXbaseType::Numeric:
      return e.getNativeType() == 'I' ? FOX_INTEGER : e.isCurrency() ? FOX_CURRENCY : FOX_NUM;
  }
  return DBF_STRING;
}

class FoxPosition : public DbfIndexPosition {
 public:
  explicit FoxPosition(FoxIdxDesc& desc) : Cursor(desc) {}
  bool atEnd() const override { return Cursor.atEnd(); }
  std::string_view key() const override { return Cursor.key(); }
  U32 recordNumber() const override { return Cursor.recordNumber(); }
  UtStatus next() override { return Cursor.next(); }
  UtStatus prev() override { return Cursor.previous(); }

  FoxTreeCursor Cursor;
};

class FoxIndex : public DbfIndexDesc {
 public:
  FoxIndex(std::string path, std::shared_ptr<CdxFile> cdx, std::string tag, const DbfIndexOpenOptions& options)
      : Path(std::move(path)), Cdx(std::move(cdx)), Tag(std::move(tag)), Options(options) {
    Locking = options.Locking;
  }
  ~FoxIndex() override { dropAllLocks(); }
  // Opens (again) with the current trail byte; the earlier tree is replaced only on success.
  UtStatus open() {
    if (Cdx) {
      std::unique_ptr<FoxIdxDesc> desc;
      if (Cdx->openTag(Tag, Trail, &desc)) return UTFAILURE;
      TagDesc = std::move(desc);
      Desc = TagDesc.get();
      File = Cdx->file();
    } else {
      std::unique_ptr<FoxIndexFile> file;
      if (FoxIndexFile::open(Path, Options.Writable, Trail, &file)) return UTFAILURE;
      IdxFile = std::move(file);
      Desc = &IdxFile->desc();
      File = IdxFile->file();
    }
    ForText = (Desc->getFlags() & FOX_FOR_CLAUSE) != 0 ? Desc->getForExpr() : std::string();
    return UTSUCCESS;
  }

  std::string describe() const override { return Cdx ? Path + ", tag " + Tag : Path; }
  DbfIndexType getIndexType() const override {
    return Cdx ? FOX_CDX : Desc->isCompact() ? FOX_COMP_IDX : FOX_IDX;
  }
  const std::string& getFileName() const override { return Path; }
  std::string getTagName() const override { return Cdx ? Tag : dbfIndexBaseName(Path); }
  const std::string& keyExpression() const override { return Desc->getKeyExpr(); }
  const std::string& forExpression() const override { return ForText; }
  bool isUnique() const override { return Desc->isDistinct(); }
  bool isCandidate() const override { return (Desc->getFlags() & FOX_UNIQUE_INDEX) != 0; }
  bool isDescending() const override { return Desc->isDescending(); }
  U16 getKeyLength() const override { return Desc->getKeyLength(); }
  bool keyShape(const FlatIndexExpr& key, DbfKeyShape* shape) override {
    shape->Type = foxKeyType(key);
    shape->HasNullFlag = (Desc->getFlags() & FOX_NULL_INDEX) != 0;
    if (Desc->getKeyLength() < (shape->HasNullFlag ? 2 : 1)) return false;
    shape->KeyLength = static_cast<U16>(Desc->getKeyLength() - (shape->HasNullFlag ? 1 : 0));
    TypeKnown = true;
    const U8 trail = shape->Type == DBF_STRING ? ' ' : 0;
    if (trail != Trail && Desc->isCompact()) {
      Trail = trail;
      if (open()) return false;
    }
    return true;
  }
  int compareKeys(std::string_view a, std::string_view b) const override {
    const int c = a.compare(b);
    const int sign = c < 0 ? -1 : c > 0 ? 1 : 0;
    return Desc->isDescending() ? -sign : sign;
  }

  UtStatus seek(std::string_view key, std::unique_ptr<DbfIndexPosition>* position) override {
    auto at = std::make_unique<FoxPosition>(*Desc);
    if (Desc->refresh() || at->Cursor.seek(key)) return UTFAILURE;
    *position = std::move(at);
    return UTSUCCESS;
  }
  UtStatus first(std::unique_ptr<DbfIndexPosition>* position) override {
    auto at = std::make_unique<FoxPosition>(*Desc);
    if (Desc->refresh() || at->Cursor.first()) return UTFAILURE;
    *position = std::move(at);
    return UTSUCCESS;
  }
  UtStatus last(std::unique_ptr<DbfIndexPosition>* position) override {
    auto at = std::make_unique<FoxPosition>(*Desc);
    if (Desc->refresh() || (Desc->isDescending() ? at->Cursor.firstPhysical() : at->Cursor.lastPhysical()))
      return UTFAILURE;
    *position = std::move(at);
    return UTSUCCESS;
  }
  UtStatus verifyStructure(U64* keyCount) override {
    if (Desc->refresh()) return UTFAILURE;
    UtErrorKeeper& errors = utCurrentErrors();
    const size_t before = errors.getCount();
    if (Desc->verify(keyCount) == UTSUCCESS) return UTSUCCESS;
    if (TypeKnown || !Desc->isCompact() || Trail == 0 || errors.getCount() <= before) return UTFAILURE;
    // The key's type is not known yet: a tree of non-character keys read with blanks for their
    // trailing bytes may look out of order. Read it again with zeros before calling it damaged.
    const UtError first = errors.at(errors.getCount() - 1);
    errors.truncate(before);
    Trail = 0;
    if (open() == UTSUCCESS && Desc->verify(keyCount) == UTSUCCESS) return UTSUCCESS;
    errors.truncate(before);
    errors.addErrorWithState(first.State, first.Number, first.Text);
    return UTFAILURE;
  }

 protected:
  UtStatus takeLock(bool write) override { return lockRegions(!write); }
  void dropLock(bool write) override { unlockRegions(!write); }
  BosFile* changedFile() const override { return File; }
  UtStatus addEntry(std::string_view key, U32 recordNumber, bool*) override {
    if (Desc->refresh()) return UTFAILURE;
    return Desc->addKey(key, recordNumber);
  }
  UtStatus removeEntry(std::string_view key, U32 recordNumber, bool*) override {
    if (Desc->refresh()) return UTFAILURE;
    return Desc->deleteKey(key, recordNumber);
  }

 private:
  UtStatus lockRegions(bool shared) {
    if (Cdx) {
      if (dbfLockIndexRegion(File, FOX_CDX_LOCK_OFFSET, 1, shared)) return UTFAILURE;
      if (dbfLockIndexRegion(File, FOX_CDX_PEER_LOCK_OFFSET, 1, shared)) {
        dbfUnlockIndexRegion(File, FOX_CDX_LOCK_OFFSET, 1);
        return UTFAILURE;
      }
      return UTSUCCESS;
    }
    if (shared) return dbfLockIndexRegion(File, FOX_PHANTOM_START, 1, true);
    if (dbfLockIndexRegion(File, FOX_IDX_LOCK_OFFSET, 1, false)) return UTFAILURE;
    if (dbfLockIndexRegion(File, FOX_PHANTOM_START, FOX_PHANTOM_REGION, false)) {
      dbfUnlockIndexRegion(File, FOX_IDX_LOCK_OFFSET, 1);
      return UTFAILURE;
    }
    return UTSUCCESS;
  }
  void unlockRegions(bool shared) {
    if (Cdx) {
      dbfUnlockIndexRegion(File, FOX_CDX_PEER_LOCK_OFFSET, 1);
      dbfUnlockIndexRegion(File, FOX_CDX_LOCK_OFFSET, 1);
    } else if (shared) {
      dbfUnlockIndexRegion(File, FOX_PHANTOM_START, 1);
    } else {
      dbfUnlockIndexRegion(File, FOX_PHANTOM_START, FOX_PHANTOM_REGION);
      dbfUnlockIndexRegion(File, FOX_IDX_LOCK_OFFSET, 1);
    }
  }

  std::string Path;
  std::shared_ptr<CdxFile> Cdx;
  std::string Tag;
  DbfIndexOpenOptions Options;
  std::unique_ptr<FoxIdxDesc> TagDesc;
  std::unique_ptr<FoxIndexFile> IdxFile;
  FoxIdxDesc* Desc = nullptr;
  BosFile* File = nullptr;
  U8 Trail = ' ';
  bool TypeKnown = false;  // keyShape settled the trail byte
  std::string ForText;
};

}  // namespace

UtStatus dbfOpenIdxIndex(const std::string& path, const DbfIndexOpenOptions& options, DbfIndexDescList* out) {
  auto index = std::make_unique<FoxIndex>(path, nullptr, "", options);
  if (index->open()) return UTFAILURE;
  out->push_back(std::move(index));
  return UTSUCCESS;
}

UtStatus dbfOpenCdxIndexes(const std::string& path, const DbfIndexOpenOptions& options, std::string_view tagName,
                           DbfIndexDescList* out) {
  std::unique_ptr<CdxFile> cdx;
  if (CdxFile::open(path, options.Writable, &cdx)) return UTFAILURE;
  std::shared_ptr<CdxFile> shared(std::move(cdx));
  std::vector<CdxTagEntry> entries;
  if (shared->listTags(&entries)) return UTFAILURE;
  for (const CdxTagEntry& e : entries) {
    if (!tagName.empty() && !bosEqualsAsciiCi(e.Name, tagName)) continue;
    auto index = std::make_unique<FoxIndex>(path, shared, e.Name, options);
    if (index->open()) return UTFAILURE;
    out->push_back(std::move(index));
  }
  return UTSUCCESS;
}
