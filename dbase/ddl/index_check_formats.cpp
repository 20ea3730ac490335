// DbfIndexCheck (index_check.h) over the open index interface (dbase/index/open_index.h), so
// that VERIFY INDEX reads every format, and stores keys, exactly as record writing does: each
// check is one DbfIndexDesc opened read-only without locks.
#include "dbase/ddl/index_check.h"
#include "dbase/formats/cdx_tag_directory.h"
#include "dbase/index/open_index.h"
#include "util/error.h"
#include "util/path.h"

namespace {

constexpr U32 ERR_INDEX_DAMAGED = 1238;

// Owns one open index and hands nearly every question straight to it; only the walk in readEntries
// has logic of its own.
class DescCheck : public DbfIndexCheck {
 public:
  explicit DescCheck(std::unique_ptr<DbfIndexDesc> index) : Index(std::move(index)) {}
  std::string describe() const override { return Index->describe(); }
  const std::string& keyExpression() const override { return Index->keyExpression(); }
  const std::string& forExpression() const override { return Index->forExpression(); }
  bool usesClipperStr() const override { return Index->usesClipperStr(); }
  bool isUnique() const override { return Index->isUnique(); }
  bool keyShape(const FlatIndexExpr& key, DbfKeyShape* shape) override { return Index->keyShape(key, shape); }
  UtStatus verifyStructure(U64* keyCount) override { return Index->verifyStructure(keyCount); }
  // Appends to `entries` without clearing it, so entries already in the list count towards
  // `limit`. Each key is copied into its own string before the position moves on.
  UtStatus readEntries(U64 limit, std::vector<DbfIndexEntry>* entries) override {
    std::unique_ptr<DbfIndexPosition> at;
    if (Index->first(&at)) return UTFAILURE;
    while (!at->atEnd()) {
      // Tested only while another entry is at hand: with a limit of 3, a walk of exactly three
      // entries ends normally and a fourth one fails. This also ends a walk whose damaged links
      // lead back to earlier entries.
      if (entries->size() >= limit)
        return dbfIndexCheckFailed(*this, "the walk meets more entries than the verification counted");
      entries->push_back({std::string(at->key()), at->recordNumber()});
      if (at->next()) return UTFAILURE;
    }
    return UTSUCCESS;
  }

 private:
  std::unique_ptr<DbfIndexDesc> Index;
};

// None shares the .ndx result only to complete the switch; dbfOpenIndexChecks turns it away before
// calling here.
DbfIndexType typeOfKind(DbfIndexFileKind kind) {
  switch (kind) {
    case DbfIndexFileKind::Idx: return FOX_IDX;
    case DbfIndexFileKind::Cdx: return FOX_CDX;
    case DbfIndexFileKind::Ntx: return DBF_CLIP_NTX;
    case DbfIndexFileKind::Mdx: return DBF_DB4_MDX;
    case DbfIndexFileKind::Ndx:
    case DbfIndexFileKind::None: break;
  }
  return DBF_DB3_NDX;
}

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
  if (kind == DbfIndexFileKind::None) return UTFAILURE;
  if (kind == DbfIndexFileKind::Cdx) {
    // The tag directory is itself a tree: it is verified before its tags are opened.
    std::unique_ptr<CdxFile> cdx;
    U64 tags = 0;
    // The count in `tags` is not used, only the verdict. `cdx` lives just for this block, so this
    // CdxFile is gone before the same path is opened again below.
    if (CdxFile::open(path, false, &cdx) || cdx->directory().verify(&tags)) return UTFAILURE;
  }
  DbfIndexOpenOptions options;
  options.Writable = false;
  options.Locking = false;
  std::vector<std::unique_ptr<DbfIndexDesc>> indexes;
  if (dbfOpenIndexesOfType(path, typeOfKind(kind), options, tagName, &indexes)) return UTFAILURE;
  // Reached only when the open as a whole succeeded, so a failure leaves the caller's list as it
  // was. Each check takes over ownership of its index.
  for (auto& index : indexes) checks->push_back(std::make_unique<DescCheck>(std::move(index)));
  return UTSUCCESS;
}
