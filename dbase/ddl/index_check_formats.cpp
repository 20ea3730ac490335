// The per-format adapters of DbfIndexCheck (index_check.h): each opens its file read-only and
// forwards to the format's own verifier and tree cursor.
#include "dbase/ddl/index_check.h"
#include "dbase/formats/cdx_tag_directory.h"
#include "dbase/formats/dbase_btree_verify.h"
#include "dbase/formats/fox_index_file.h"
#include "dbase/formats/fox_tree_cursor.h"
#include "dbase/formats/mdx_tags.h"
#include "dbase/formats/mdx_tree.h"
#include "dbase/formats/ndx_index_file.h"
#include "dbase/formats/ntx_tree.h"
#include "util/error.h"
#include "util/path.h"

namespace {

constexpr U32 ERR_INDEX_DAMAGED = 1238;

bool isNumericOrDate(FlatXbaseType t) { return t == FlatXbaseType::Numeric || t == FlatXbaseType::Date; }

UtStatus tooManyEntries(const DbfIndexCheck& check) {
  return dbfIndexCheckFailed(check, "the walk meets more entries than the verification counted");
}

// ---- dBASE III .ndx ---------------------------------------------------------------------------

class NdxCheck : public DbfIndexCheck {
 public:
  NdxCheck(BosFilePtr file, std::unique_ptr<NdxIndexFile> store) : File(std::move(file)), Store(std::move(store)) {}
  std::string describe() const override { return Store->getFileName(); }
  const std::string& keyExpression() const override { return Store->getHeader().KeyExpr; }
  const std::string& forExpression() const override { return NoFor; }
  bool isUnique() const override { return Store->isUnique(); }
  bool keyShape(const FlatIndexExpr& key, DbfKeyShape* shape) override {
    const NdxFileHeader& h = Store->getHeader();
    shape->KeyLength = h.KeyLength;
    if (h.keyKind() == NdxKeyKind::Character) {
      shape->Type = DBF_STRING;
      return key.getType() == FlatXbaseType::Character;
    }
    // Numbers and dates are 8-byte doubles; an empty date is 0.0.
    shape->Type = DBF_F64_NUM;
    return isNumericOrDate(key.getType());
  }
  UtStatus verifyStructure(U64* keyCount) override {
    DbfBtreeVerifyResult result;
    if (dbfVerifyBtree(*Store, {}, &result)) return UTFAILURE;
    *keyCount = result.TotalKeys;
    return UTSUCCESS;
  }
  UtStatus readEntries(U64 limit, std::vector<DbfIndexEntry>* entries) override {
    DbfBtreeCursor cursor(*Store);
    bool found = false;
    if (cursor.first(&found)) return UTFAILURE;
    while (found) {
      if (entries->size() >= limit) return tooManyEntries(*this);
      entries->push_back({cursor.key(), cursor.recordNumber()});
      if (cursor.next(&found)) return UTFAILURE;
    }
    return UTSUCCESS;
  }

 private:
  BosFilePtr File;
  std::unique_ptr<NdxIndexFile> Store;
  std::string NoFor;
};

// ---- FoxPro .idx (both kinds) and .cdx tags --------------------------------------------------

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

// Compact leaves leave out trailing key bytes equal to the trail byte (blank for character
// keys, 0 for the others), so the tree is read again with the other byte once the key's type
// is known; until then blank is assumed. A .cdx tag borrows the open compound file; an .idx
// check owns its file.
class FoxCheck : public DbfIndexCheck {
 public:
  FoxCheck(std::string path, std::shared_ptr<CdxFile> cdx, std::string tag)
      : Path(std::move(path)), Cdx(std::move(cdx)), Tag(std::move(tag)) {}
  // Opens (again) with the current trail byte; the earlier tree is replaced only on success.
  UtStatus open() {
    if (Cdx) {
      std::unique_ptr<FoxIdxDesc> desc;
      if (Cdx->openTag(Tag, Trail, &desc)) return UTFAILURE;
      TagDesc = std::move(desc);
      Desc = TagDesc.get();
    } else {
      std::unique_ptr<FoxIndexFile> file;
      if (FoxIndexFile::open(Path, false, Trail, &file)) return UTFAILURE;
      IdxFile = std::move(file);
      Desc = &IdxFile->desc();
    }
    ForText = (Desc->getFlags() & FOX_FOR_CLAUSE) != 0 ? Desc->getForExpr() : std::string();
    return UTSUCCESS;
  }
  std::string describe() const override { return Cdx ? Path + ", tag " + Tag : Path; }
  const std::string& keyExpression() const override { return Desc->getKeyExpr(); }
  const std::string& forExpression() const override { return ForText; }
  bool isUnique() const override { return Desc->isDistinct(); }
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
  UtStatus verifyStructure(U64* keyCount) override {
    UtErrorKeeper& errors = utCurrentErrors();
    const size_t before = errors.getCount();
    if (Desc->verify(keyCount) == UTSUCCESS) return UTSUCCESS;
    if (TypeKnown || !Desc->isCompact() || errors.getCount() <= before) return UTFAILURE;
    // The key's type is not known: a tree of non-character keys read with blanks for their
    // trailing bytes may look out of order. Read it again with zeros before calling it damaged.
    const UtError first = errors.at(errors.getCount() - 1);
    errors.truncate(before);
    Trail = 0;
    if (open() == UTSUCCESS && Desc->verify(keyCount) == UTSUCCESS) return UTSUCCESS;
    errors.truncate(before);
    errors.addErrorWithState(first.State, first.Number, first.Text);
    return UTFAILURE;
  }
  UtStatus readEntries(U64 limit, std::vector<DbfIndexEntry>* entries) override {
    FoxTreeCursor cursor(*Desc);
    if (cursor.firstPhysical()) return UTFAILURE;
    while (!cursor.atEnd()) {
      if (entries->size() >= limit) return tooManyEntries(*this);
      entries->push_back({cursor.key(), cursor.recordNumber()});
      if (cursor.stepForward()) return UTFAILURE;
    }
    return UTSUCCESS;
  }

 private:
  std::string Path;
  std::shared_ptr<CdxFile> Cdx;
  std::string Tag;
  std::unique_ptr<FoxIdxDesc> TagDesc;
  std::unique_ptr<FoxIndexFile> IdxFile;
  FoxIdxDesc* Desc = nullptr;
  U8 Trail = ' ';
  bool TypeKnown = false;
  std::string ForText;
};

// ---- Clipper .ntx -----------------------------------------------------------------------------

class NtxCheck : public DbfIndexCheck {
 public:
  explicit NtxCheck(BosFilePtr file) : File(std::move(file)) {}
  UtStatus open() {
    if (Tree.open(File.get())) return UTFAILURE;
    if ((Tree.header().Flags & NTX_FOR_OR_DESCEND) != 0) ForText = Tree.header().ForExpr;
    return UTSUCCESS;
  }
  std::string describe() const override { return Tree.fileName(); }
  const std::string& keyExpression() const override { return Tree.header().KeyExpr; }
  const std::string& forExpression() const override { return ForText; }
  bool isUnique() const override { return Tree.header().Unique != 0; }
  bool usesClipperStr() const override { return true; }
  bool keyShape(const FlatIndexExpr& key, DbfKeyShape* shape) override {
    shape->KeyLength = Tree.header().KeyLength;
    switch (key.getType()) {
      case FlatXbaseType::Character: shape->Type = DBF_STRING; return true;
      case FlatXbaseType::Date: shape->Type = DBF_ASCII_DATE; return true;
      case FlatXbaseType::Numeric:
        shape->Type = CLP_NUM;
        shape->Param[0] = Tree.header().KeyDec;
        return true;
      case FlatXbaseType::Logical: shape->Type = DBF_BOOLEAN; return true;
      case FlatXbaseType::Timestamp: return false;
    }
    return false;
  }
  UtStatus verifyStructure(U64* keyCount) override { return Tree.verify(keyCount); }
  UtStatus readEntries(U64 limit, std::vector<DbfIndexEntry>* entries) override {
    NtxCursor cursor;
    if (Tree.first(&cursor)) return UTFAILURE;
    while (!cursor.atEnd()) {
      if (entries->size() >= limit) return tooManyEntries(*this);
      entries->push_back({cursor.current().Key, cursor.current().Recno});
      if (Tree.next(&cursor)) return UTFAILURE;
    }
    return UTSUCCESS;
  }

 private:
  BosFilePtr File;
  NtxTree Tree;
  std::string ForText;
};

// ---- dBASE IV .mdx tags -------------------------------------------------------------------------

class MdxCheck : public DbfIndexCheck {
 public:
  MdxCheck(std::shared_ptr<BosFilePtr> file, std::string fileName) : File(std::move(file)), FileName(std::move(fileName)) {}
  UtStatus open(const MdxDirectory& directory, U32 tagNumber) {
    if (Tag.open(File->get(), directory, tagNumber)) return UTFAILURE;
    if (Tag.header().ForExpr == 0) return UTSUCCESS;
    // The FOR text lies after the tag header, in the same block run.
    std::vector<U8> text(MDX_FOR_EXPR_LENGTH);
    U32 got = 0;
    const U64 at = static_cast<U64>(directory.Tags[tagNumber].NdxNode) * MDX_UNIT + MDX_FOR_EXPR_OFFSET;
    if (bosFileRead(File->get(), at, text.data(), MDX_FOR_EXPR_LENGTH, &got)) return UTFAILURE;
    for (U32 i = 0; i < got && text[i]; ++i) ForText += static_cast<char>(text[i]);
    while (!ForText.empty() && ForText.back() == ' ') ForText.pop_back();
    if (ForText.empty()) return dbfIndexCheckFailed(*this, "the tag has a FOR condition without its text");
    return UTSUCCESS;
  }
  std::string describe() const override { return FileName + ", tag " + Tag.name(); }
  const std::string& keyExpression() const override { return Tag.header().KeyExpr; }
  const std::string& forExpression() const override { return ForText; }
  bool isUnique() const override { return Tag.header().isUnique(); }
  bool keyShape(const FlatIndexExpr& key, DbfKeyShape* shape) override {
    shape->KeyLength = Tag.header().KeyLength;
    switch (Tag.header().KeyType) {
      case 'C': shape->Type = DBF_STRING; return key.getType() == FlatXbaseType::Character;
      case 'N': shape->Type = DBF_BCD_NUM; return key.getType() == FlatXbaseType::Numeric;
      case 'D': shape->Type = DBF_F64_DATE; return key.getType() == FlatXbaseType::Date;
    }
    return false;
  }
  UtStatus verifyStructure(U64* keyCount) override { return Tag.verify(keyCount); }
  UtStatus readEntries(U64 limit, std::vector<DbfIndexEntry>* entries) override {
    MdxTagCursor cursor;
    if (Tag.first(&cursor)) return UTFAILURE;
    while (!cursor.atEnd()) {
      if (entries->size() >= limit) return tooManyEntries(*this);
      entries->push_back({std::string(cursor.key()), cursor.recno()});
      if (Tag.next(&cursor)) return UTFAILURE;
    }
    return UTSUCCESS;
  }

 private:
  std::shared_ptr<BosFilePtr> File;
  std::string FileName;
  MdxTag Tag;
  std::string ForText;
};

UtStatus openFile(const std::string& path, BosFilePtr* file) { return bosFileOpen(path, BOS_OPEN_READ, file); }

}  // namespace

DbfIndexFileKind dbfIndexKindOfExtension(std::string_view extension) {
  if (bosEqualsAsciiCi(extension, "ndx")) return DbfIndexFileKind::Ndx;
  if (bosEqualsAsciiCi(extension, "idx")) return DbfIndexFileKind::Idx;
  if (bosEqualsAsciiCi(extension, "cdx")) return DbfIndexFileKind::Cdx;
  if (bosEqualsAsciiCi(extension, "ntx")) return DbfIndexFileKind::Ntx;
  if (bosEqualsAsciiCi(extension, "mdx")) return DbfIndexFileKind::Mdx;
  return DbfIndexFileKind::None;
}

UtStatus dbfIndexCheckFailed(const DbfIndexCheck& check, std::string_view what) {
  utAddError(ERR_INDEX_DAMAGED) << ": " << check.describe() << ": " << what;
  return UTFAILURE;
}

UtStatus dbfOpenIndexChecks(const std::string& path, DbfIndexFileKind kind, std::string_view tagName,
                            std::vector<std::unique_ptr<DbfIndexCheck>>* checks) {
  switch (kind) {
    case DbfIndexFileKind::None: return UTFAILURE;
    case DbfIndexFileKind::Ndx: {
      BosFilePtr file;
      std::unique_ptr<NdxIndexFile> store;
      if (openFile(path, &file) || NdxIndexFile::open(file.get(), &store)) return UTFAILURE;
      checks->push_back(std::make_unique<NdxCheck>(std::move(file), std::move(store)));
      return UTSUCCESS;
    }
    case DbfIndexFileKind::Ntx: {
      BosFilePtr file;
      if (openFile(path, &file)) return UTFAILURE;
      auto check = std::make_unique<NtxCheck>(std::move(file));
      if (check->open()) return UTFAILURE;
      checks->push_back(std::move(check));
      return UTSUCCESS;
    }
    case DbfIndexFileKind::Idx: {
      auto check = std::make_unique<FoxCheck>(path, nullptr, "");
      if (check->open()) return UTFAILURE;
      checks->push_back(std::move(check));
      return UTSUCCESS;
    }
    case DbfIndexFileKind::Cdx: {
      std::unique_ptr<CdxFile> cdx;
      if (CdxFile::open(path, false, &cdx)) return UTFAILURE;
      std::shared_ptr<CdxFile> shared(std::move(cdx));
      U64 tags = 0;
      if (shared->directory().verify(&tags)) return UTFAILURE;
      std::vector<CdxTagEntry> entries;
      if (shared->listTags(&entries)) return UTFAILURE;
      for (const CdxTagEntry& e : entries) {
        if (!tagName.empty() && !bosEqualsAsciiCi(e.Name, tagName)) continue;
        auto check = std::make_unique<FoxCheck>(path, shared, e.Name);
        if (check->open()) return UTFAILURE;
        checks->push_back(std::move(check));
      }
      return UTSUCCESS;
    }
    case DbfIndexFileKind::Mdx: {
      auto file = std::make_shared<BosFilePtr>();
      if (openFile(path, file.get())) return UTFAILURE;
      MdxDirectory directory;
      if (directory.read(file->get())) return UTFAILURE;
      for (U32 t = 0; t < directory.Tags.size(); ++t) {
        if (!tagName.empty() && !bosEqualsAsciiCi(directory.Tags[t].TagName, tagName)) continue;
        auto check = std::make_unique<MdxCheck>(file, path);
        if (check->open(directory, t)) return UTFAILURE;
        checks->push_back(std::move(check));
      }
      return UTSUCCESS;
    }
  }
  return UTFAILURE;
}
