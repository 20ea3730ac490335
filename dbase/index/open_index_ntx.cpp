// DbfIndexDesc over a Clipper .ntx file (NtxTree). Keys are text: character values
// blank-padded, numbers as Clipper digit text, dates as DTOS text. The lock is the file's one
// byte (ntx_lock.h), shared while reading and exclusive while changing; the tree re-reads its
// header at every call.
#include "dbase/formats/ntx_lock.h"
#include "dbase/formats/ntx_tree.h"
#include "dbase/index/open_index_formats.h"

namespace {

// Puts one NtxTree behind the DbfIndexDesc interface. The descriptor owns the file handle, the
// tree attached to it and two lock objects; open must succeed before other calls, since it
// attaches the tree and fills the header they read. Each position pairs a reference to that shared
// tree with its own cursor, so several can walk at once, but none may outlive the descriptor.
// Searches, moves, checks and changes are passed straight to the tree.
class NtxPosition : public DbfIndexPosition {
 public:
  explicit NtxPosition(NtxTree& tree) : Tree(tree) {}
  bool atEnd() const override { return Cursor.atEnd(); }
  std::string_view key() const override { return Cursor.current().Key; }
  U32 recordNumber() const override { return Cursor.current().Recno; }
  UtStatus next() override { return Tree.next(&Cursor); }
  UtStatus prev() override { return Tree.prev(&Cursor); }

  NtxTree& Tree;
  NtxCursor Cursor;
};

class NtxIndex : public DbfIndexDesc {
 public:
  NtxIndex(BosFilePtr file, const DbfIndexOpenOptions& options) : File(std::move(file)), Options(options) {
    Locking = options.Locking;
  }
  // The locks must go before the members do: release runs on ReadLock and WriteLock, which are
  // gone once the base destructor starts.
  ~NtxIndex() override { dropAllLocks(); }
  UtStatus open() {
    if (Tree.open(File.get())) return UTFAILURE;
    // The header's ForExpr counts only when a bit of NTX_FOR_OR_DESCEND is set; otherwise ForText
    // stays empty and no condition is reported.
    if ((Tree.header().Flags & NTX_FOR_OR_DESCEND) != 0) ForText = Tree.header().ForExpr;
    return UTSUCCESS;
  }

  std::string describe() const override { return Tree.fileName(); }
  DbfIndexType getIndexType() const override { return DBF_CLIP_NTX; }
  const std::string& getFileName() const override { return Tree.fileName(); }
  std::string getTagName() const override { return dbfIndexBaseName(Tree.fileName()); }
  const std::string& keyExpression() const override { return Tree.header().KeyExpr; }
  const std::string& forExpression() const override { return ForText; }
  bool isUnique() const override { return Tree.header().Unique != 0; }
  bool isDescending() const override { return Tree.header().isDescending(); }
  U16 getKeyLength() const override { return Tree.header().KeyLength; }
  bool usesClipperStr() const override { return true; }
  // The expression's type alone picks the key form; the header adds only the length and, for
  // numbers, the decimals. A numeric key with KeyLength 10 and KeyDec 2 gives CLP_NUM, length 10
  // and Param[0] 2. A timestamp has no form here and is refused.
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
  int compareKeys(std::string_view a, std::string_view b) const override { return Tree.compareKeys(a, b); }

  UtStatus seek(std::string_view key, std::unique_ptr<DbfIndexPosition>* position) override {
    auto at = std::make_unique<NtxPosition>(Tree);
    // On failure the caller's position is left untouched, because it is assigned only after the
    // search has succeeded.
    if (Tree.seek(&at->Cursor, key)) return UTFAILURE;
    *position = std::move(at);
    return UTSUCCESS;
  }
  UtStatus first(std::unique_ptr<DbfIndexPosition>* position) override {
    auto at = std::make_unique<NtxPosition>(Tree);
    if (Tree.first(&at->Cursor)) return UTFAILURE;
    *position = std::move(at);
    return UTSUCCESS;
  }
  UtStatus last(std::unique_ptr<DbfIndexPosition>* position) override {
    auto at = std::make_unique<NtxPosition>(Tree);
    if (Tree.last(&at->Cursor)) return UTFAILURE;
    *position = std::move(at);
    return UTSUCCESS;
  }
  UtStatus verifyStructure(U64* keyCount) override { return Tree.verify(keyCount); }

 protected:
  // Reading and writing have a lock object each, so dropLock can release one without disturbing
  // the other. The tree's header is passed in, which is another reason open must come first.
  UtStatus takeLock(bool write) override { return (write ? WriteLock : ReadLock).acquire(File.get(), Tree.header(), write); }
  void dropLock(bool write) override { (write ? WriteLock : ReadLock).release(); }
  BosFile* changedFile() const override { return File.get(); }
  // The unnamed flag is not written; the status is all the caller gets.
  UtStatus addEntry(std::string_view key, U32 recordNumber, bool*) override { return Tree.insert(key, recordNumber); }
  UtStatus removeEntry(std::string_view key, U32 recordNumber, bool*) override { return Tree.remove(key, recordNumber); }

 private:
  // Declared before Tree and the locks, so the handle outlives them on destruction.
  BosFilePtr File;
  DbfIndexOpenOptions Options;
  NtxTree Tree;
  NtxIndexLock ReadLock, WriteLock;
  std::string ForText;
};

}  // namespace

UtStatus dbfOpenNtxIndex(const std::string& path, const DbfIndexOpenOptions& options, DbfIndexDescList* out) {
  BosFilePtr file;
  if (dbfOpenIndexHandle(path, options, &file)) return UTFAILURE;
  auto index = std::make_unique<NtxIndex>(std::move(file), options);
  // The index already owns the handle here, so a failed open discards both and adds nothing to
  // out.
  if (index->open()) return UTFAILURE;
  out->push_back(std::move(index));
  return UTSUCCESS;
}
