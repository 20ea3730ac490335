// Index building from a table's records; see index_build.h.
#include "dbase/ddl/index_build.h"

#include <cstring>
#include <functional>
#include <memory>
#include <tuple>

#include "dbase/formats/cdx_tag_directory.h"
#include "dbase/formats/fox_index_builder.h"
#include "dbase/formats/fox_index_file.h"
#include "dbase/formats/mdx_builder.h"
#include "dbase/formats/mdx_tags.h"
#include "dbase/formats/mdx_tree.h"
#include "dbase/formats/ndx_builder.h"
#include "dbase/formats/ndx_index_file.h"
#include "dbase/formats/ntx_builder.h"
#include "dbase/formats/ntx_tree.h"
#include "dbase/index/xbase_record_adapter.h"
#include "dbase/table/dbf_format.h"
#include "util/error.h"
#include "util/file.h"
#include "util/path.h"

namespace {

// Builds, extends and rebuilds index files from a table's records. The public functions pick a
// builder by index type; the builder checks and compiles the key, then feedSortedKeys() reads the
// table, sorts the encoded keys and hands them on in index order, either straight to a tree
// builder or into a list for .ntx and .mdx. All output goes to a temporary file that is synced,
// closed and then renamed over the final path, so an existing index stays as it was until the new
// one is complete. dbfIndexKeyShape() is the one place that decides how a key is stored, and the
// headers and the sort both depend on it. Reading definitions back from a file feeds the rebuild,
// which goes through the same builders.
constexpr U32 READ_CHUNK = 1u << 16;
constexpr U16 CLIPPER_MAX_KEY = 250;
constexpr U16 DBASE_MAX_KEY = 100;
constexpr U32 CDX_TAG_LIMIT = 100;
constexpr U32 RECORD_NUMBER_BYTES = 4;

bool isFoxFormat(DbfIndexType t) { return t == FOX_IDX || t == FOX_COMP_IDX || t == FOX_CDX; }

UtStatus keyTypeError(const FlatIndexExpr& key) {
  utAddError(DBF_ERR_KEY_TYPE) << ": " << key.getText();
  return UTFAILURE;
}

// The sort record: the stored key, the record number (machine order), the deletion flag.
class KeySort : public UtSort {
 public:
  explicit KeySort(const DbfKeyShape& shape) : Shape(shape) {}

 protected:
  // Keys are compared by the rules of their shape, not as plain bytes. The result is always the
  // ascending one; a descending sort is asked for with ST_DSEND.
  int userCompareKey(U32, const U8* left, const U8* right, U32) override { return dbfCompareKeys(Shape, left, right); }

 private:
  // Held by reference, so the shape must outlive the sort; feedSortedKeys() declares it first.
  const DbfKeyShape& Shape;
};

// A new index file under its temporary name: deleted unless commit() renames it into place.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string path) : Path(std::move(path)) {}
  // An empty Path means commit() has let go of the file. Errors of the clean-up go to a list of
  // their own, so that the caller still sees the error that made the build fail.
  ~TemporaryFile() {
    if (Path.empty() || !bosexist(Path)) return;
    UtErrorKeeper quiet;
    UtErrorListScope scope(quiet);
    (void)bosFileDelete(Path);
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  // Renames the finished file over `finalPath` (replacing what was there) and keeps it, after
  // the options' BeforeCommit.
  UtStatus commit(const std::string& finalPath, const DbfIndexBuildOptions& options) {
    // If this step fails, Path stays set and the destructor deletes the new file; the old index is
    // not touched.
    if (options.BeforeCommit && options.BeforeCommit()) return UTFAILURE;
    // The caller takes over the finished file under its temporary name, so Path is cleared and
    // nothing is renamed.
    if (options.KeepUnderTemporaryName) {
      Path.clear();
      return UTSUCCESS;
    }
    if (bosrname(Path, finalPath)) return UTFAILURE;
    Path.clear();
    BosPathParts parts;
    // Syncing the directory makes the rename itself durable. Its result is ignored because the new
    // file is already in place by then.
    if (bosParseName(finalPath, &parts) == UTSUCCESS && !parts.Directory.empty())
      (void)bosSyncDirectory(parts.Directory);
    return UTSUCCESS;
  }

 private:
  std::string Path;
};

UtStatus temporaryNameOf(const std::string& path, std::string* temporary) { return bosTemporaryName(path, 1, temporary); }

// The sync comes before the close and so before the rename; otherwise a crash could leave the
// final name on a file whose contents never reached the disk.
UtStatus syncAndClose(BosFilePtr& file) {
  if (bosFileSync(file.get())) return UTFAILURE;
  return bosFileClose(&file);
}

using KeySink = std::function<UtStatus(const std::string& key, U32 record)>;

// The keys of every qualifying record of `table`, sorted, given to `sink` in index order (keys
// descending with `physicallyDescending`, equal keys by record number in the same direction).
// A dBASE-unique index gets the first record of each key only; an SQL-unique index fails with
// 1236 on a key that two live records give.
UtStatus feedSortedKeys(const DbfVerifyTable& table, const DbfIndexDefinition& def, bool clipperStr,
                        bool physicallyDescending, const DbfIndexBuildOptions& options, const KeySink& sink) {
  const DbfTableLayout& layout = table.layout();
  DbfXbaseSchema schema(layout, dbfXbaseAliasOf(table.path()));
  FlatXbaseOptions xopts;
  xopts.ClipperStr = clipperStr;
  FlatIndexExpr key, condition;
  // The expressions are compiled here anew, with the same definition that prepareKey() saw, so the
  // shape used for sorting equals the one written to the header.
  if (key.compile(def.KeyExpr, schema, xopts)) return UTFAILURE;
  const bool filtered = !def.ForExpr.empty();
  if (filtered) {
    if (condition.compile(def.ForExpr, schema, xopts)) return UTFAILURE;
    if (condition.getType() != FlatXbaseType::Logical) {
      utAddError(DBF_ERR_FOR_NOT_LOGICAL) << ": " << def.ForExpr;
      return UTFAILURE;
    }
  }
  DbfKeyShape shape;
  U16 decimals = 0;
  if (dbfIndexKeyShape(def, key, &shape, &decimals)) return UTFAILURE;
  const U32 keyBytes = static_cast<U32>(shape.storedLength());
  KeySort sort(shape);
  const U32 direction = physicallyDescending ? ST_DSEND : 0;
  // A record is the key, four bytes of record number and one flag byte, so a 10-byte key makes 15
  // bytes. The number is the second sort key and settles the order of equal keys; the flag takes
  // no part in the sort.
  if (sort.setRecordLength(keyBytes + RECORD_NUMBER_BYTES + 1) || sort.addKey(ST_USER_COMPARE | direction, 0, keyBytes) ||
      sort.addKey(ST_UNSIGNED | direction, keyBytes, RECORD_NUMBER_BYTES) || sort.setMemoryBudget(options.SortMemory))
    return UTFAILURE;

  DbfXbaseRecord record(layout);
  std::vector<U8> buffer;
  const U32 records = table.recordCount();
  // As many whole records as fit in 64 KB are read at once: a width of 100 gives 65536 / 100 = 655
  // records. A record wider than the chunk is read on its own, as the count never falls below 1.
  const U32 perChunk = std::max<U32>(1, READ_CHUNK / std::max<U32>(1, layout.RecWidth));
  for (U32 first = 1; first <= records; first += perChunk) {
    const U32 count = std::min<U32>(perChunk, records - first + 1);
    buffer.resize(static_cast<size_t>(count) * layout.RecWidth);
    U32 got = 0;
    if (bosFileRead(table.file(), layout.recordOffset(first), buffer.data(), static_cast<U32>(buffer.size()), &got))
      return UTFAILURE;
    // The header promises more records than the file holds, so the build stops instead of indexing
    // a partial record.
    if (got < buffer.size()) {
      utAddError(DBF_ERR_INVALID_FILE) << ": " << table.path() << ": the table ends inside a record";
      return UTFAILURE;
    }
    for (U32 i = 0; i < count; ++i) {
      const U32 number = first + i;
      const std::span<const U8> bytes(&buffer[static_cast<size_t>(i) * layout.RecWidth], layout.RecWidth);
      record.setRecord(bytes, number);
      bool qualifies = true;
      if (filtered && condition.evaluateCondition(record, qualifies)) return UTFAILURE;
      if (!qualifies) continue;
      FlatXbaseValue value;
      U8* slot = nullptr;
      // The key is encoded straight into the slot the sort hands out. If any of the three steps
      // fails, the record number is added to the error already raised.
      if (key.evaluate(record, value) || sort.nextSlot(slot) || dbfEncodeKey(shape, value, std::span<U8>(slot, keyBytes))) {
        if (UtError* e = utCurrentErrors().getLastError()) *e << " (record " << number << ")";
        return UTFAILURE;
      }
      std::memcpy(slot + keyBytes, &number, RECORD_NUMBER_BYTES);
      // Deleted records are indexed like the others; the flag is kept only for the SQL-unique
      // check after the sort.
      slot[keyBytes + RECORD_NUMBER_BYTES] = record.isDeleted() ? 1 : 0;
    }
  }

  std::string previous;
  bool havePrevious = false, liveHolder = false;
  for (;;) {
    const U8* sorted = nullptr;
    if (sort.getSorted(sorted)) return UTFAILURE;
    if (!sorted) break;
    const std::string k(reinterpret_cast<const char*>(sorted), keyBytes);
    U32 number = 0;
    std::memcpy(&number, sorted + keyBytes, RECORD_NUMBER_BYTES);
    const bool deleted = sorted[keyBytes + RECORD_NUMBER_BYTES] != 0;
    const bool same = havePrevious && k == previous;
    // Only the first of equal keys gets through. If records 3 and 7 share a key, an ascending sort
    // keeps 3 and a descending one keeps 7.
    if (same && def.DbaseUnique) continue;
    if (same && def.SqlUnique && liveHolder && !deleted) {
      utAddError(DBF_ERR_DUPLICATE_KEY)
          << ": the key of record " << number << " is already held by another record (" << def.KeyExpr << ")";
      return UTFAILURE;
    }
    // Remembers whether a live record already holds the current key. Take records 2 (deleted), 5
    // and 9 (live) with one key: 2 leaves it false, 5 is accepted and sets it, 9 then fails. A new
    // key starts afresh from its own flag.
    liveHolder = (same && liveHolder) || !deleted;
    previous = k;
    havePrevious = true;
    if (sink(k, number)) return UTFAILURE;
  }
  return UTSUCCESS;
}

// The compiled key's stored form, after the texts' lengths are checked against the format's
// limits (4414 for the key expression, 4415 for the FOR condition, naming the format).
struct KeyInfo {
  DbfKeyShape Shape;
  U16 Decimals = 0;
  FlatXbaseType Type = FlatXbaseType::Character;
};

UtStatus prepareKey(const DbfVerifyTable& table, const DbfIndexDefinition& def, size_t keyLimit, size_t forLimit,
                    const char* format, KeyInfo* info) {
  // The text lengths are checked before anything is compiled, so an overlong expression is
  // reported as such and not as a syntax or key error. A limit of 0 refuses any FOR text.
  for (const auto& [text, limit, number] : {std::tuple{&def.KeyExpr, keyLimit, DBF_ERR_EXPR_TOO_LONG},
                                            std::tuple{&def.ForExpr, forLimit, DBF_ERR_FOR_TOO_LONG}}) {
    if (text->size() <= limit) continue;
    utAddError(number) << ": " << format << " " << limit;
    return UTFAILURE;
  }
  DbfXbaseSchema schema(table.layout(), dbfXbaseAliasOf(table.path()));
  FlatXbaseOptions xopts;
  // Must agree with the clipperStr argument that buildNtx() gives feedSortedKeys(), or the
  // header's key length could differ from that of the keys.
  xopts.ClipperStr = def.Type == DBF_CLIP_NTX;
  FlatIndexExpr key;
  if (key.compile(def.KeyExpr, schema, xopts) || dbfIndexKeyShape(def, key, &info->Shape, &info->Decimals))
    return UTFAILURE;
  info->Type = key.getType();
  return UTSUCCESS;
}

// ---- The formats -------------------------------------------------------------------------------

UtStatus buildNdx(const DbfVerifyTable& table, const std::string& temporary, const DbfIndexDefinition& def,
                  const DbfIndexBuildOptions& options) {
  KeyInfo info;
  // The FOR limit of 0 means that an .ndx with a condition is refused here.
  if (prepareKey(table, def, 221, 0, "dBASE III NDX", &info)) return UTFAILURE;
  const DbfKeyShape& shape = info.Shape;
  const FlatXbaseType type = info.Type;
  BosFilePtr file;
  if (bosFileOpen(temporary, BOS_OPEN_CREATE_READ_WRITE, &file)) return UTFAILURE;
  // Dates count as numeric too: dbfIndexKeyShape() gives both the same 8-byte form for .ndx.
  const NdxKeyKind kind = type == FlatXbaseType::Character ? NdxKeyKind::Character : NdxKeyKind::Numeric;
  // The header is written first, because open() below sets up the store from the file and the
  // builder then adds to that store.
  if (NdxIndexFile::create(file.get(), ndxNewHeader(shape.KeyLength, kind, def.DbaseUnique, def.KeyExpr)))
    return UTFAILURE;
  std::unique_ptr<NdxIndexFile> store;
  if (NdxIndexFile::open(file.get(), &store)) return UTFAILURE;
  NdxBuilder builder(*store, def.DbaseUnique);
  if (feedSortedKeys(table, def, false, false, options,
                     [&](const std::string& k, U32 r) { return builder.add(k, r); }) ||
      builder.finish())
    return UTFAILURE;
  // The store works on the handle owned by `file`, so it goes before the handle is closed.
  store.reset();
  return syncAndClose(file);
}

FoxTreeOptions foxOptions(const DbfIndexDefinition& def, const DbfKeyShape& shape, FlatXbaseType type) {
  FoxTreeOptions o;
  // The tree's key length is the stored length, the same count of bytes that feedSortedKeys() puts
  // into each key.
  o.KeyLength = static_cast<U16>(shape.storedLength());
  // The two unique flags are separate: FOX_DISTINCT_INDEX goes with leaving out repeated keys,
  // while FOX_UNIQUE_INDEX only records in the file what UniqueFlagInFile says.
  o.Flags = static_cast<U8>((def.DbaseUnique ? FOX_DISTINCT_INDEX : 0) | (def.UniqueFlagInFile ? FOX_UNIQUE_INDEX : 0) |
                            (shape.HasNullFlag ? FOX_NULL_INDEX : 0));
  // Descending is only a property of the tree here; fillFoxTree() always asks for the keys in
  // ascending order.
  o.Descending = def.Descending;
  o.KeyExpr = def.KeyExpr;
  o.ForExpr = def.ForExpr;
  o.TrailByte = type == FlatXbaseType::Character ? ' ' : 0;
  return o;
}

UtStatus fillFoxTree(const DbfVerifyTable& table, FoxIdxDesc& desc, const DbfIndexDefinition& def,
                     const DbfIndexBuildOptions& options) {
  FoxIndexBuilder builder(desc);
  if (feedSortedKeys(table, def, false, false, options, [&](const std::string& k, U32 r) { return builder.add(k, r); }))
    return UTFAILURE;
  return builder.finish();
}

UtStatus buildIdx(const DbfVerifyTable& table, const std::string& temporary, const DbfIndexDefinition& def,
                  const DbfIndexBuildOptions& options) {
  const bool compact = def.Type == FOX_COMP_IDX;
  KeyInfo info;
  if (prepareKey(table, def, compact ? 255 : 219, compact ? 255 : 219, "IDX", &info)) return UTFAILURE;
  std::unique_ptr<FoxIndexFile> file;
  if (FoxIndexFile::create(temporary, compact, foxOptions(def, info.Shape, info.Type), &file)) return UTFAILURE;
  if (fillFoxTree(table, file->desc(), def, options)) return UTFAILURE;
  // The index object must let go of the file before it is opened again by name, which is done only
  // to sync it ahead of the rename.
  file.reset();
  BosFilePtr handle;
  if (bosFileOpen(temporary, BOS_OPEN_READ_WRITE, &handle)) return UTFAILURE;
  return syncAndClose(handle);
}

UtStatus buildNtx(const DbfVerifyTable& table, const std::string& temporary, const DbfIndexDefinition& def,
                  const DbfIndexBuildOptions& options) {
  // A descending index without FOR keeps DESCEND(expression) as its key; with FOR it keeps the
  // expression and is marked descending, its keys stored from the greatest down.
  const bool markedDescending = def.Descending && !def.ForExpr.empty();
  DbfIndexDefinition stored = def;
  // A descending key UPPER(NAME) is stored as DESCEND(UPPER(NAME)). The function turns the key
  // values round, so they are then sorted ascending. A text that already begins with DESCEND( is
  // not wrapped a second time. The length limit below applies to the wrapped text.
  if (def.Descending && def.ForExpr.empty() && def.KeyExpr.rfind("DESCEND(", 0) != 0)
    stored.KeyExpr = "DESCEND(" + def.KeyExpr + ")";
  KeyInfo info;
  if (prepareKey(table, stored, 255, 255, "NTX", &info)) return UTFAILURE;
  // ntxBuildIndex() takes the whole list at once, so all keys are held in memory here, beyond the
  // sort's own memory budget.
  std::vector<NtxEntry> sorted;
  if (feedSortedKeys(table, stored, true, markedDescending, options, [&](const std::string& k, U32 r) {
        sorted.push_back({0, r, k});
        return UTSUCCESS;
      }))
    return UTFAILURE;
  BosFilePtr file;
  if (bosFileOpen(temporary, BOS_OPEN_CREATE_READ_WRITE, &file) || bosFileSetSize(file.get(), 0)) return UTFAILURE;
  // The header gets the stored expression, wrapped or not, and the decimals that
  // dbfIndexKeyShape() worked out, so that it describes the keys as they were encoded.
  const NtxFileHeader header =
      ntxNewHeader(info.Shape.KeyLength, info.Decimals, stored.KeyExpr, def.DbaseUnique, markedDescending, def.ForExpr);
  if (ntxBuildIndex(file.get(), header, sorted)) return UTFAILURE;
  return syncAndClose(file);
}

// ---- .mdx --------------------------------------------------------------------------------------

UtStatus mdxNewTagFor(const DbfVerifyTable& table, const DbfIndexDefinition& def, const DbfIndexBuildOptions& options,
                    MdxNewTag* newTag) {
  KeyInfo info;
  if (prepareKey(table, def, 220, 261, "MDX", &info)) return UTFAILURE;
  const FlatXbaseType type = info.Type;
  newTag->Name = def.Tag;
  newTag->KeyType = type == FlatXbaseType::Character ? 'C' : type == FlatXbaseType::Date ? 'D' : 'N';
  newTag->KeyLength = info.Shape.KeyLength;
  newTag->KeyExpr = def.KeyExpr;
  newTag->ForExpr = def.ForExpr;
  DbfXbaseSchema schema(table.layout(), dbfXbaseAliasOf(table.path()));
  FlatXbaseColumn column;
  // True only when the whole key expression is the name of a column: NAME sets MDX_SIMPLE,
  // UPPER(NAME) does not.
  const bool simple = schema.findColumn(def.KeyExpr, column);
  newTag->Flags = static_cast<U8>((def.Descending ? MDX_DESC : 0) | (def.DbaseUnique ? MDX_UNIQUE : 0) |
                                (simple ? MDX_SIMPLE : 0));
  newTag->Sorted.clear();
  // Unlike the Fox trees, a descending .mdx tag gets its entries sorted from the greatest key
  // down, equal keys from the highest record number down.
  return feedSortedKeys(table, def, false, def.Descending, options, [&](const std::string& k, U32 r) {
    newTag->Sorted.push_back({r, k});
    return UTSUCCESS;
  });
}

// The tags of an existing .mdx with their entries as the file holds them.
UtStatus readMdxTags(const std::string& path, std::vector<MdxNewTag>* newTags, std::vector<DbfIndexDefinition>* defs) {
  BosFilePtr file;
  if (bosFileOpen(path, BOS_OPEN_READ, &file)) return UTFAILURE;
  MdxDirectory directory;
  if (directory.read(file.get())) return UTFAILURE;
  for (U32 t = 0; t < directory.Tags.size(); ++t) {
    MdxTag tag;
    if (tag.open(file.get(), directory, t)) return UTFAILURE;
    const MdxTagHeader& h = tag.header();
    MdxNewTag newTag;
    newTag.Name = tag.name();
    newTag.KeyType = h.KeyType;
    newTag.KeyLength = h.KeyLength;
    newTag.KeyExpr = h.KeyExpr;
    newTag.Flags = h.Flags;
    if (h.ForExpr) {
      std::vector<U8> text(MDX_FOR_EXPR_LENGTH);
      U32 got = 0;
      // NdxNode counts units of MDX_UNIT bytes; it is widened to 64 bits before the multiplication
      // so that a large file does not overflow the offset.
      const U64 at = static_cast<U64>(directory.Tags[t].NdxNode) * MDX_UNIT + MDX_FOR_EXPR_OFFSET;
      if (bosFileRead(file.get(), at, text.data(), MDX_FOR_EXPR_LENGTH, &got)) return UTFAILURE;
      // The text ends at the first zero byte or at the end of what was read; trailing blanks are
      // then cut.
      for (U32 i = 0; i < got && text[i]; ++i) newTag.ForExpr += static_cast<char>(text[i]);
      while (!newTag.ForExpr.empty() && newTag.ForExpr.back() == ' ') newTag.ForExpr.pop_back();
    }
    if (defs) {
      DbfIndexDefinition d;
      d.Type = DBF_DB4_MDX;
      d.Tag = newTag.Name;
      d.KeyExpr = newTag.KeyExpr;
      d.ForExpr = newTag.ForExpr;
      d.Descending = h.isDescending();
      d.DbaseUnique = h.isUnique();
      defs->push_back(d);
    }
    if (newTags) {
      MdxTagCursor cursor;
      if (tag.first(&cursor)) return UTFAILURE;
      while (!cursor.atEnd()) {
        // The keys are copied in the form the file holds, with no new evaluation, so the existing
        // tags don't depend on the table's records here.
        newTag.Sorted.push_back({cursor.recno(), std::string(cursor.key())});
        if (tag.next(&cursor)) return UTFAILURE;
      }
      newTags->push_back(std::move(newTag));
    }
  }
  return UTSUCCESS;
}

UtStatus writeMdx(const std::string& indexPath, const std::vector<MdxNewTag>& newTags,
                  const DbfIndexBuildOptions& options) {
  std::string temporaryName;
  if (temporaryNameOf(indexPath, &temporaryName)) return UTFAILURE;
  // Declared before the file handle, so on a failure the handle is closed first and the file
  // deleted after it.
  TemporaryFile temporary(temporaryName);
  BosFilePtr file;
  // The size is set to 0 so that nothing from an earlier file of that name remains. The base name
  // is cut to its first 15 characters for the header.
  if (bosFileOpen(temporaryName, BOS_OPEN_CREATE_READ_WRITE, &file) || bosFileSetSize(file.get(), 0) ||
      mdxBuildFile(file.get(), options.TableBaseName.substr(0, 15), options.Production, newTags) || syncAndClose(file))
    return UTFAILURE;
  return temporary.commit(indexPath, options);
}

// ---- .cdx --------------------------------------------------------------------------------------

UtStatus addCdxTag(CdxFile& cdx, const DbfVerifyTable& table, const DbfIndexDefinition& def,
                   const DbfIndexBuildOptions& options) {
  std::vector<CdxTagEntry> tags;
  if (cdx.listTags(&tags)) return UTFAILURE;
  // Checked before the tag is added: with 99 tags one more is accepted, with 100 the call fails.
  if (tags.size() >= CDX_TAG_LIMIT) {
    utAddError(DBF_ERR_TOO_MANY_TAGS) << ": CDX " << CDX_TAG_LIMIT;
    return UTFAILURE;
  }
  KeyInfo info;
  if (prepareKey(table, def, 255, 255, "CDX", &info)) return UTFAILURE;
  std::unique_ptr<FoxIdxDesc> desc;
  // The tag is entered in the file before its keys are sorted, so a failure in between leaves an
  // empty or partial tag. That is why the callers only pass a file under a temporary name.
  if (cdx.addTag(def.Tag, foxOptions(def, info.Shape, info.Type), &desc)) return UTFAILURE;
  return fillFoxTree(table, *desc, def, options);
}

UtStatus syncPath(const std::string& path) {
  BosFilePtr handle;
  if (bosFileOpen(path, BOS_OPEN_READ_WRITE, &handle)) return UTFAILURE;
  return syncAndClose(handle);
}

}  // namespace

// Copies the file and syncs it. `to` is cut to length 0 first, so a longer file there leaves no
// tail behind.
UtStatus dbfCopyIndexFile(const std::string& from, const std::string& to) {
  BosFilePtr in, out;
  if (bosFileOpen(from, BOS_OPEN_READ, &in) || bosFileOpen(to, BOS_OPEN_CREATE_READ_WRITE, &out) ||
      bosFileSetSize(out.get(), 0))
    return UTFAILURE;
  std::vector<U8> buffer(READ_CHUNK);
  for (U64 at = 0;; at += READ_CHUNK) {
    U32 got = 0;
    if (bosFileRead(in.get(), at, buffer.data(), READ_CHUNK, &got)) return UTFAILURE;
    if (got == 0) break;
    if (bosFileWrite(out.get(), at, buffer.data(), got)) return UTFAILURE;
    // A short read marks the end: 150,000 bytes are copied as 65,536, 65,536 and 18,928. A file
    // that is an exact multiple of the chunk ends with the empty read above instead.
    if (got < READ_CHUNK) break;
  }
  if (bosFileSync(out.get())) return UTFAILURE;
  return bosFileClose(&out);
}

// Chooses the stored type and length of a key from the index type and the expression's type. It is
// the common source for the headers and the sort, so a change here alters the file format.
// `decimals` stays 0 except for numeric Clipper keys.
UtStatus dbfIndexKeyShape(const DbfIndexDefinition& def, const FlatIndexExpr& key, DbfKeyShape* shape, U16* decimals) {
  *decimals = 0;
  const FlatXbaseType type = key.getType();
  const bool clipper = def.Type == DBF_CLIP_NTX;
  if (type == FlatXbaseType::Character) {
    shape->HasNullFlag = isFoxFormat(def.Type) && def.NullFlag;
    // A length in the definition wins over the expression's own. dbfReadIndexDefinitions() sets it
    // for character .ndx keys, so that a rebuild keeps the width in the file.
    U32 length = def.KeyLength ? def.KeyLength : key.getPrecision();
    const U32 limit = clipper ? CLIPPER_MAX_KEY : (def.Type == FOX_COMP_IDX || def.Type == FOX_CDX) ? FOX_CDX_MAX_KEY : DBASE_MAX_KEY;
    if (length == 0 || length > limit) {
      utAddError(clipper ? DBF_ERR_NTX_KEY_TOO_LONG : DBF_ERR_KEY_TOO_LONG)
          << ": the key of " << key.getText() << " takes " << length << " bytes; at most " << limit;
      return UTFAILURE;
    }
    shape->Type = DBF_STRING;
    shape->KeyLength = static_cast<U16>(length);
    return UTSUCCESS;
  }
  if (isFoxFormat(def.Type)) {
    shape->HasNullFlag = def.NullFlag;
    switch (type) {
      case FlatXbaseType::Date: shape->Type = FOX_DATE; shape->KeyLength = 8; return UTSUCCESS;
      case FlatXbaseType::Timestamp: shape->Type = FOX_TIMESTAMP; shape->KeyLength = 8; return UTSUCCESS;
      case FlatXbaseType::Logical: shape->Type = DBF_BOOLEAN; shape->KeyLength = 1; return UTSUCCESS;
      case FlatXbaseType::Numeric:
        // A native integer gets a 4-byte key; every other number takes 8 bytes, with currency kept
        // apart from the rest by its type.
        if (key.getNativeType() == 'I') {
          shape->Type = FOX_INTEGER;
          shape->KeyLength = 4;
        } else {
          shape->Type = key.isCurrency() ? FOX_CURRENCY : FOX_NUM;
          shape->KeyLength = 8;
        }
        return UTSUCCESS;
      default: return keyTypeError(key);
    }
  }
  if (clipper) {
    switch (type) {
      case FlatXbaseType::Date: shape->Type = DBF_ASCII_DATE; shape->KeyLength = 8; return UTSUCCESS;
      case FlatXbaseType::Logical: shape->Type = DBF_BOOLEAN; shape->KeyLength = 1; return UTSUCCESS;
      case FlatXbaseType::Numeric: {
        const bool dbl = key.getSqlType() == 8 /* SQL_DOUBLE */;
        const U16 scale = dbl ? 9 : static_cast<U16>(std::max<S16>(0, key.getScale()));
        // Clipper numbers are stored as text, so the width needs a place for the decimal point:
        // precision 8 with scale 2 gives 9, precision 5 with scale 0 gives 5. A double has no
        // fixed scale and takes 20 characters with 9 decimals. A length in the definition replaces
        // the computed one.
        U32 length = def.KeyLength ? def.KeyLength : dbl ? 20 : key.getPrecision() + (scale ? 1 : 0);
        if (length == 0 || length > CLIPPER_MAX_KEY) {
          utAddError(DBF_ERR_NTX_KEY_TOO_LONG) << ": " << key.getText();
          return UTFAILURE;
        }
        shape->Type = CLP_NUM;
        shape->KeyLength = static_cast<U16>(length);
        shape->Param[0] = scale;
        *decimals = scale;
        return UTSUCCESS;
      }
      default: return keyTypeError(key);
    }
  }
  // .ndx and .mdx
  if (def.Type == DBF_DB4_MDX) {
    // In .mdx numbers are BCD and dates are 8-byte floating values, so the two need separate
    // shapes; in .ndx below they share one.
    if (type == FlatXbaseType::Numeric) {
      shape->Type = DBF_BCD_NUM;
      shape->KeyLength = DBF_BCD_KEY_LENGTH;
      return UTSUCCESS;
    }
    if (type == FlatXbaseType::Date) {
      shape->Type = DBF_F64_DATE;
      shape->KeyLength = 8;
      return UTSUCCESS;
    }
    return keyTypeError(key);
  }
  if (type == FlatXbaseType::Numeric || type == FlatXbaseType::Date) {
    shape->Type = DBF_F64_NUM;
    shape->KeyLength = 8;
    return UTSUCCESS;
  }
  return keyTypeError(key);
}

UtStatus dbfBuildIndexFile(const DbfVerifyTable& table, const std::string& indexPath, const DbfIndexDefinition& def,
                           const DbfIndexBuildOptions& options) {
  std::string temporaryName;
  if (temporaryNameOf(indexPath, &temporaryName)) return UTFAILURE;
  // Outlives the builders called below, which close their handles before they return, so the
  // clean-up finds the file closed.
  TemporaryFile temporary(temporaryName);
  UtStatus st = UTFAILURE;
  switch (def.Type) {
    case DBF_DB3_NDX: st = buildNdx(table, temporaryName, def, options); break;
    case FOX_IDX:
    case FOX_COMP_IDX: st = buildIdx(table, temporaryName, def, options); break;
    case DBF_CLIP_NTX: st = buildNtx(table, temporaryName, def, options); break;
    // Compound types end up here; their tags are added with dbfAddIndexTag().
    default:
      utAddError(UT_ERR_BAD_ARGUMENT) << ": " << indexPath << " is not a single-index file";
      return UTFAILURE;
  }
  if (st) return UTFAILURE;
  return temporary.commit(indexPath, options);
}

// Adds one tag to a compound file, creating the file if there is none. An .mdx is written anew
// from the entries of its old tags plus the new one; a .cdx is copied and the tag added to the
// copy. Either way the old file is replaced only at the end.
UtStatus dbfAddIndexTag(const DbfVerifyTable& table, const std::string& indexPath, const DbfIndexDefinition& def,
                        const DbfIndexBuildOptions& options) {
  const bool exists = bosexist(indexPath);
  if (def.Type == DBF_DB4_MDX) {
    std::vector<MdxNewTag> newTags;
    if (exists && readMdxTags(indexPath, &newTags, nullptr)) return UTFAILURE;
    // The count is that of the old tags, so a file already at the limit is refused before the
    // table is read.
    if (newTags.size() >= MDX_MAX_TAGS) {
      utAddError(DBF_ERR_TOO_MANY_TAGS) << ": MDX " << MDX_MAX_TAGS;
      return UTFAILURE;
    }
    MdxNewTag newTag;
    if (mdxNewTagFor(table, def, options, &newTag)) return UTFAILURE;
    newTags.push_back(std::move(newTag));
    return writeMdx(indexPath, newTags, options);
  }
  if (def.Type != FOX_CDX) {
    utAddError(UT_ERR_BAD_ARGUMENT) << ": " << indexPath << " is not a compound index file";
    return UTFAILURE;
  }
  // The new tag goes into a copy, which replaces the file once the tag is complete.
  std::string temporaryName;
  if (temporaryNameOf(indexPath, &temporaryName)) return UTFAILURE;
  TemporaryFile temporary(temporaryName);
  std::unique_ptr<CdxFile> cdx;
  // An existing file is copied and opened for writing; otherwise an empty compound file is created
  // under the temporary name.
  const bool opened = exists ? dbfCopyIndexFile(indexPath, temporaryName) == UTSUCCESS &&
                                   CdxFile::open(temporaryName, true, &cdx) == UTSUCCESS
                            : CdxFile::create(temporaryName, &cdx) == UTSUCCESS;
  if (!opened) return UTFAILURE;
  if (addCdxTag(*cdx, table, def, options)) return UTFAILURE;
  // The compound file must be closed before it is synced and renamed, so that all it wrote is
  // included.
  cdx.reset();
  if (syncPath(temporaryName)) return UTFAILURE;
  return temporary.commit(indexPath, options);
}

// Appends to `defs` what is needed to build each index in the file again. The path decides which
// reader is used; `defs` is not cleared, and after a failure it may hold part of the tags.
UtStatus dbfReadIndexDefinitions(const std::string& path, std::vector<DbfIndexDefinition>* defs) {
  const DbfIndexType type = dbfIndexTypeOfPath(path);
  switch (type) {
    case DBF_DB3_NDX: {
      BosFilePtr file;
      std::unique_ptr<NdxIndexFile> store;
      if (bosFileOpen(path, BOS_OPEN_READ, &file) || NdxIndexFile::open(file.get(), &store)) return UTFAILURE;
      DbfIndexDefinition d;
      d.Type = DBF_DB3_NDX;
      d.KeyExpr = store->getHeader().KeyExpr;
      d.DbaseUnique = store->isUnique();
      // Only character keys can vary in length; for the others dbfIndexKeyShape() sets a fixed 8
      // bytes and ignores this field.
      if (store->getHeader().keyKind() == NdxKeyKind::Character) d.KeyLength = store->getHeader().KeyLength;
      defs->push_back(d);
      return UTSUCCESS;
    }
    case DBF_CLIP_NTX: {
      BosFilePtr file;
      NtxTree tree;
      if (bosFileOpen(path, BOS_OPEN_READ, &file) || tree.open(file.get())) return UTFAILURE;
      const NtxFileHeader& h = tree.header();
      DbfIndexDefinition d;
      d.Type = DBF_CLIP_NTX;
      d.KeyExpr = h.KeyExpr;
      // The flag covers both FOR and descending, so a file marked only as descending comes through
      // here as well.
      if ((h.Flags & NTX_FOR_OR_DESCEND) != 0) d.ForExpr = h.ForExpr;
      d.Descending = h.isDescending();
      d.DbaseUnique = h.Unique != 0;
      defs->push_back(d);
      return UTSUCCESS;
    }
    case FOX_IDX:
    case FOX_COMP_IDX: {
      std::unique_ptr<FoxIndexFile> file;
      if (FoxIndexFile::open(path, false, ' ', &file)) return UTFAILURE;
      FoxIdxDesc& desc = file->desc();
      DbfIndexDefinition d;
      // The path can't tell the two .idx kinds apart with certainty; the opened file decides, so a
      // rebuild keeps the kind it finds.
      d.Type = desc.isCompact() ? FOX_COMP_IDX : FOX_IDX;
      d.KeyExpr = desc.getKeyExpr();
      if ((desc.getFlags() & FOX_FOR_CLAUSE) != 0) d.ForExpr = desc.getForExpr();
      d.Descending = desc.isDescending();
      d.DbaseUnique = (desc.getFlags() & FOX_DISTINCT_INDEX) != 0;
      // The one flag in the file sets both fields, so a rebuild checks the keys for duplicates
      // again and writes the flag back.
      d.SqlUnique = d.UniqueFlagInFile = (desc.getFlags() & FOX_UNIQUE_INDEX) != 0;
      d.NullFlag = (desc.getFlags() & FOX_NULL_INDEX) != 0;
      defs->push_back(d);
      return UTSUCCESS;
    }
    case FOX_CDX: {
      std::unique_ptr<CdxFile> cdx;
      if (CdxFile::open(path, false, &cdx)) return UTFAILURE;
      std::vector<CdxTagEntry> tags;
      if (cdx->listTags(&tags)) return UTFAILURE;
      for (const CdxTagEntry& e : tags) {
        std::unique_ptr<FoxIdxDesc> desc;
        if (cdx->openTag(e.Name, ' ', &desc)) return UTFAILURE;
        DbfIndexDefinition d;
        d.Type = FOX_CDX;
        d.Tag = e.Name;
        d.KeyExpr = desc->getKeyExpr();
        if ((desc->getFlags() & FOX_FOR_CLAUSE) != 0) d.ForExpr = desc->getForExpr();
        d.Descending = desc->isDescending();
        d.DbaseUnique = (desc->getFlags() & FOX_DISTINCT_INDEX) != 0;
        d.SqlUnique = d.UniqueFlagInFile = (desc->getFlags() & FOX_UNIQUE_INDEX) != 0;
      d.NullFlag = (desc->getFlags() & FOX_NULL_INDEX) != 0;
        defs->push_back(d);
      }
      return UTSUCCESS;
    }
    case DBF_DB4_MDX: return readMdxTags(path, nullptr, defs);
  }
  return UTFAILURE;
}

// Rebuilds every index in the file from the table alone. Only the definitions are taken from the
// old file, not its entries, and it stays in place until the commit, so a failed rebuild leaves it
// as it was.
UtStatus dbfRebuildIndexFile(const DbfVerifyTable& table, const std::string& path, const DbfIndexBuildOptions& options) {
  std::vector<DbfIndexDefinition> defs;
  if (dbfReadIndexDefinitions(path, &defs)) return UTFAILURE;
  const DbfIndexType type = dbfIndexTypeOfPath(path);
  if (type == DBF_DB4_MDX) {
    std::vector<MdxNewTag> newTags;
    // Each tag's keys are evaluated from the records again, whereas dbfAddIndexTag() carries the
    // old tags' entries over.
    for (const DbfIndexDefinition& d : defs) {
      MdxNewTag newTag;
      if (mdxNewTagFor(table, d, options, &newTag)) return UTFAILURE;
      newTags.push_back(std::move(newTag));
    }
    return writeMdx(path, newTags, options);
  }
  if (type == FOX_CDX) {
    std::string temporaryName;
    if (temporaryNameOf(path, &temporaryName)) return UTFAILURE;
    TemporaryFile temporary(temporaryName);
    std::unique_ptr<CdxFile> cdx;
    // Starts from an empty file, not from a copy, so nothing of the old trees is carried along.
    // The tags go in one by one in the order in which they were listed.
    if (CdxFile::create(temporaryName, &cdx)) return UTFAILURE;
    for (const DbfIndexDefinition& d : defs)
      if (addCdxTag(*cdx, table, d, options)) return UTFAILURE;
    cdx.reset();
    if (syncPath(temporaryName)) return UTFAILURE;
    return temporary.commit(path, options);
  }
  // A single-index file gives exactly one definition. Its type, not the one derived from the path,
  // selects the builder, which matters for compact .idx files.
  if (defs.size() != 1) return UTFAILURE;
  return dbfBuildIndexFile(table, path, defs.front(), options);
}
