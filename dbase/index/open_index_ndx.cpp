// DbfIndexDesc over a dBASE III .ndx file (NdxIndexFile, the dBASE B-tree cursor and writer).
// Character keys are blank-padded text; numbers and dates are 8-byte doubles (an empty date
// is 0.0). Locks are the file's own (ndx_index_file.h).
#include "dbase/formats/dbase_btree_verify.h"
#include "dbase/formats/ndx_index_file.h"
#include "dbase/index/open_index_formats.h"

namespace {

// Puts one dBASE B-tree file behind the DbfIndexDesc interface. NdxIndex owns the open handle and
// the store built on it; seek, first and last each refresh the store's header and then hand out an
// NdxPosition with a cursor of its own. Changes go through a DbfBtreeWriter made for the single
// call, again after a header refresh. The positions refer to the store, so they must not outlive
// the descriptor.
bool isNumericOrDate(FlatXbaseType t) { return t == FlatXbaseType::Numeric || t == FlatXbaseType::Date; }

class NdxPosition : public DbfIndexPosition {
 public:
  explicit NdxPosition(DbfBtreeStore& store) : Cursor(store) {}
  // Found, not the cursor, tells the end: each move rewrites it, so key and recordNumber are meant
  // for when it is true.
  bool atEnd() const override { return !Found; }
  std::string_view key() const override { return Cursor.key(); }
  U32 recordNumber() const override { return Cursor.recordNumber(); }
  UtStatus next() override { return Cursor.next(&Found); }
  UtStatus prev() override { return Cursor.previous(&Found); }

  DbfBtreeCursor Cursor;
  bool Found = false;
};

class NdxIndex : public DbfIndexDesc {
 public:
  NdxIndex(BosFilePtr file, std::unique_ptr<NdxIndexFile> store, const DbfIndexOpenOptions& options)
      : File(std::move(file)), Store(std::move(store)), Options(options) {
    Locking = options.Locking;
  }
  // Locks are given back here, while Store and File still exist and dropLock still dispatches to
  // this class; in the base destructor neither would hold.
  ~NdxIndex() override { dropAllLocks(); }

  std::string describe() const override { return Store->getFileName(); }
  DbfIndexType getIndexType() const override { return DBF_DB3_NDX; }
  const std::string& getFileName() const override { return Store->getFileName(); }
  std::string getTagName() const override { return dbfIndexBaseName(Store->getFileName()); }
  const std::string& keyExpression() const override { return Store->getHeader().KeyExpr; }
  const std::string& forExpression() const override { return NoFor; }
  bool isUnique() const override { return Store->isUnique(); }
  bool isDescending() const override { return false; }
  U16 getKeyLength() const override { return Store->getHeader().KeyLength; }
  // The result says whether the expression fits the file, and shape is filled in either way. A
  // numeric expression over a non-character key of length 8 gives DBF_F64_NUM and true; a
  // character expression over the same file gives false.
  bool keyShape(const FlatIndexExpr& key, DbfKeyShape* shape) override {
    const NdxFileHeader& h = Store->getHeader();
    shape->KeyLength = h.KeyLength;
    if (h.keyKind() == NdxKeyKind::Character) {
      shape->Type = DBF_STRING;
      return key.getType() == FlatXbaseType::Character;
    }
    shape->Type = DBF_F64_NUM;
    return isNumericOrDate(key.getType()) && h.KeyLength == 8;
  }
  int compareKeys(std::string_view a, std::string_view b) const override {
    return Store->compareKeys(std::string(a), std::string(b));
  }

  UtStatus seek(std::string_view key, std::unique_ptr<DbfIndexPosition>* position) override {
    auto at = std::make_unique<NdxPosition>(*Store);
    // The refresh has to come first, and its failure skips the search. A search that leaves Found
    // false still succeeds: the caller gets a position whose atEnd is true.
    if (Store->refreshHeader() || at->Cursor.seek(std::string(key), &at->Found)) return UTFAILURE;
    *position = std::move(at);
    return UTSUCCESS;
  }
  UtStatus first(std::unique_ptr<DbfIndexPosition>* position) override {
    auto at = std::make_unique<NdxPosition>(*Store);
    if (Store->refreshHeader() || at->Cursor.first(&at->Found)) return UTFAILURE;
    *position = std::move(at);
    return UTSUCCESS;
  }
  UtStatus last(std::unique_ptr<DbfIndexPosition>* position) override {
    auto at = std::make_unique<NdxPosition>(*Store);
    if (Store->refreshHeader() || at->Cursor.last(&at->Found)) return UTFAILURE;
    *position = std::move(at);
    return UTSUCCESS;
  }
  UtStatus verifyStructure(U64* keyCount) override {
    if (Store->refreshHeader()) return UTFAILURE;
    DbfBtreeVerifyResult result;
    // keyCount is written only when the whole check succeeds.
    if (dbfVerifyBtree(*Store, {}, &result)) return UTFAILURE;
    *keyCount = result.TotalKeys;
    return UTSUCCESS;
  }

 protected:
  UtStatus takeLock(bool write) override {
    // The read lock is handed ReaderByte to fill, and dropLock passes the same value back. One
    // field serves the descriptor, so a read lock must be dropped before another is taken.
    return write ? Store->writeLockIndex(Options.Scheme) : Store->readLockIndex(Options.Scheme, &ReaderByte);
  }
  void dropLock(bool write) override {
    if (write) Store->releaseIndexWriteLock();
    else Store->releaseReadLock(Options.Scheme, ReaderByte);
  }
  BosFile* changedFile() const override { return File.get(); }
  // The dBASE B-tree writer keeps the unique rule itself.
  bool handlesUnique() const override { return true; }
  UtStatus addEntry(std::string_view key, U32 recordNumber, bool* inserted) override {
    if (Store->refreshHeader()) return UTFAILURE;
    DbfBtreeWriter writer(*Store);
    return writer.insert(std::string(key), recordNumber, Store->isUnique(), inserted);
  }
  UtStatus removeEntry(std::string_view key, U32 recordNumber, bool* removed) override {
    if (Store->refreshHeader()) return UTFAILURE;
    DbfBtreeWriter writer(*Store);
    return writer.remove(std::string(key), recordNumber, Store->isUnique(), removed);
  }

 private:
  // Declared before Store, so it is destroyed after it: the store works on this handle.
  BosFilePtr File;
  std::unique_ptr<NdxIndexFile> Store;
  DbfIndexOpenOptions Options;
  U32 ReaderByte = 0;
  // Stays empty; forExpression returns a reference and needs a string that lives as long as the
  // descriptor.
  std::string NoFor;
};

}  // namespace

UtStatus dbfOpenNdxIndex(const std::string& path, const DbfIndexOpenOptions& options, DbfIndexDescList* out) {
  BosFilePtr file;
  std::unique_ptr<NdxIndexFile> store;
  // The store is opened on the raw handle, so the handle comes first. If either step fails, out is
  // left as it was.
  if (dbfOpenIndexHandle(path, options, &file) || NdxIndexFile::open(file.get(), &store)) return UTFAILURE;
  out->push_back(std::make_unique<NdxIndex>(std::move(file), std::move(store), options));
  return UTSUCCESS;
}
