// The planner's view of a table's indexes and the range scan over one (see dbf_index_plan.h).
#include "dbase/table/dbf_index_plan.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include <sys/stat.h>

#include "dbase/ddl/index_table_check.h"
#include "dbase/index/for_condition_text.h"
#include "dbase/index/open_index_formats.h"
#include "dbase/index/index_discovery.h"
#include "dbase/index/key_expression_analysis.h"
#include "dbase/index/key_range.h"
#include "dbase/index/utdbf_ini.h"
#include "dbase/index/xbase_record_adapter.h"
#include "dbase/table/dbf_cursor_settings.h"
#include "dbase/table/dbf_shared_desc.h"
#include "flat/date_time.h"
#include "flat/xbase_expr.h"
#include "util/error.h"
#include "util/file.h"
#include "util/path.h"

namespace {

std::string baseNameOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}


bool isNumericLetter(char t) { return t == 'N' || t == 'F' || t == 'I' || t == 'Y' || t == 'b'; }

// Describes the first key component of `ix` (key compiled as `key`, stored as `shape`) for the
// planner, or says why the index cannot serve.
void describeFirstPart(DbfPlanIndex& ix, const FlatIndexExpr& key, const DbfKeyShape& shape,
                       const DbfTableLayout& layout, const DbfCursorSettings& settings,
                       bool translating) {
  auto unusable = [&ix](const char* why) {
    ix.Usable = false;
    ix.UnusableReason = why;
  };
  if (!ix.ForExpression.empty()) return unusable("it holds keys only for the records its FOR condition selects");
  if (ix.Unique) return unusable("it holds one record of each key value");
  if (ix.Descending) return unusable("its keys are descending");
  if (ix.Parts.empty() || ix.Parts[0].Column < 0) return unusable("its first key component is not a column");
  FlatIndexKeyPart& part = ix.Parts[0];
  const DbfSharedField& field = layout.Fields[static_cast<size_t>(part.Column)];
  ix.ColumnType = static_cast<char>(field.NativeType);
  ix.FullKeyLength = shape.storedLength();
  const std::vector<DbfKeyComponentText> parts =
      dbfKeyComponents(ix.KeyExpression, key.getType() == FlatXbaseType::Character ? 'C' : 'N', settings.PartitionIndexKeys);
  const DbfKeyExprType form = parts.empty() ? DBF_SIMPLE_KEY : parts[0].ExprType;
  DbfKeyShape p = shape;
  if (key.getType() != FlatXbaseType::Character) {
    // A number or date key of exactly the column.
    if (ix.Parts.size() != 1) return unusable("its key is an expression");
    if (isNumericLetter(ix.ColumnType)) part.OrderBy = settings.UseNumericKeyForOB;
    else if (ix.ColumnType == 'D') part.OrderBy = settings.UseDateKeyForOB;
    else return unusable("its key type is not planned");
    part.Equality = part.Range = true;
    part.IsNull = false;
  } else {
    if (settings.IntlSortedIndexes) return unusable("its character keys follow the international collation");
    const bool whole = ix.Parts.size() == 1;
    p.HasNullFlag = whole && shape.HasNullFlag;
    if ((form == DBF_SIMPLE_KEY || form == DBF_UPPER_KEY || form == DBF_LOWER_KEY) && ix.ColumnType == 'C') {
      p.Type = form == DBF_UPPER_KEY ? DBF_UPPER : form == DBF_LOWER_KEY ? DBF_LOWER : DBF_STRING;
      p.KeyLength = static_cast<U16>(std::min<U32>(field.Width, shape.KeyLength));
      part.Equality = true;
      part.IsNull = !p.HasNullFlag || whole;
      if (form == DBF_SIMPLE_KEY) {
        part.Range = true;
        part.OrderBy = !translating;
        part.Like = settings.UseKeyForLike;
      } else {
        part.FoldsUpper = form == DBF_UPPER_KEY;
        part.FoldsLower = form == DBF_LOWER_KEY;
        part.Like = settings.FastInsensitiveLike;
      }
    } else if (form == DBF_DTOS_KEY && ix.ColumnType == 'D') {
      p.Type = DBF_ASCII_DATE;
      p.KeyLength = 8;
      part.Equality = part.Range = part.OrderBy = true;
    } else {
      return unusable("its first key component is an expression this driver does not plan with");
    }
    if (p.storedLength() > ix.FullKeyLength) return unusable("its key is shorter than its expression (1217)");
  }
  ix.PartShape = p;
  ix.Usable = true;
}

// Opens the indexes of one file into `out` (nothing stays open).
void describeFile(const std::string& path, const DbfTableLayout& layout, const std::string& alias,
                  const DbfCursorSettings& settings, bool translating, std::vector<std::unique_ptr<DbfPlanIndex>>& out) {
  UtErrorKeeper& errors = utCurrentErrors();
  const size_t mark = errors.getCount();
  DbfIndexOpenOptions options;
  options.Locking = false;  // only the headers are read here
  options.Scheme = settings.LockingScheme;
  std::vector<std::unique_ptr<DbfIndexDesc>> opened;
  if (dbfOpenIndexFile(path, options, layout, alias, &opened)) {
    auto ix = std::make_unique<DbfPlanIndex>();
    ix->Name = baseNameOf(path);
    ix->FileName = ix->Path = path;
    ix->Type = dbfIndexTypeOfPath(path);
    ix->UnusableReason = errors.getCount() > mark ? errors.at(errors.getCount() - 1).Text : "not an index file";
    errors.truncate(mark);
    out.push_back(std::move(ix));
    return;
  }
  DbfXbaseSchema schema(layout, alias);
  for (auto& index : opened) {
    auto ix = std::make_unique<DbfPlanIndex>();
    ix->Path = ix->FileName = path;
    ix->Type = index->getIndexType();
    ix->Tag = (ix->Type == FOX_CDX || ix->Type == DBF_DB4_MDX) ? index->getTagName() : std::string();
    ix->Name = index->getTagName();
    ix->KeyExpression = index->keyExpression();
    ix->ForExpression = index->forExpression();
    ix->Unique = index->isUnique();
    ix->AnsiUnique = index->isCandidate();
    ix->Descending = index->isDescending();
    const FlatIndexExpr& key = index->getKeyExpr();
    const bool compiled = key.isCompiled();
    // The components and the columns they name (for the catalog even when unusable).
    const std::vector<DbfKeyComponentText> parts = dbfKeyComponents(
        ix->KeyExpression, compiled && key.getType() != FlatXbaseType::Character ? 'N' : 'C', settings.PartitionIndexKeys);
    for (const DbfKeyComponentText& c : parts) {
      FlatIndexKeyPart part;
      part.Text = c.Text;
      FlatXbaseColumn column;
      if (schema.findColumn(c.Text, column)) part.Column = column.Index;
      ix->Parts.push_back(part);
    }
    // A FOR condition that only leaves out deleted records keeps every record a scan shows.
    std::string rest = ix->ForExpression;
    ix->LeavesOutDeleted = !rest.empty() && stripDeletedFromForExpr(rest) && rest.find_first_not_of(" ()") == std::string::npos;
    if (!index->canEvaluate()) {
      ix->UnusableReason = index->getEvaluateProblem();  // 1224, or a key form not known (1218)
    } else {
      ix->Key = key;
      const DbfKeyShape& shape = index->getKeyShape();
      if (key.getType() == FlatXbaseType::Character && key.getPrecision() > shape.KeyLength) {
        ix->UnusableReason = "its key is shorter than its expression (1217)";
      } else {
        const std::string condition = ix->ForExpression;
        if (ix->LeavesOutDeleted) ix->ForExpression.clear();  // for the usability test only
        describeFirstPart(*ix, key, shape, layout, settings, translating);
        ix->ForExpression = condition;
      }
    }
    errors.truncate(mark);
    out.push_back(std::move(ix));
  }
  errors.truncate(mark);
}

// Value of a bound as the key expression sees it; false when it makes no key of the column.
bool boundValue(const DbfPlanIndex& ix, FlatDataValue& value, bool translating, FlatXbaseValue& out) {
  if (value.isValueNull()) return false;
  if (ix.ColumnType == 'C') {
    if (value.getFormat() != INTERNAL_TYPE_STRING) return false;
    std::string_view text(static_cast<const char*>(value.getValueBuffer()), value.getValueLength());
    if (translating)
      for (unsigned char ch : text)
        if (ch >= 0x80) return false;  // the key holds the table's code page
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);  // CHAR compares without them
    out = FlatXbaseValue::character(text);
    return true;
  }
  if (ix.ColumnType == 'D') {
    if (value.getFormat() != INTERNAL_TYPE_STRING) return false;
    BaseDate d;
    if (!flatParseDate(static_cast<const char*>(value.getValueBuffer()), value.getValueLength(), d)) return false;
    out = FlatXbaseValue::date(BaseDateToJulian(d.Year, d.Month, d.Day));
    return true;
  }
  F64 number = 0;
  if (value.getFormat() == INTERNAL_TYPE_STRING) return false;
  if (value.convertData(INTERNAL_TYPE_F64, &number)) return false;
  if (number != number) return false;  // NaN
  out = FlatXbaseValue::number(number);
  return true;
}

// The key of a bound in the component's shape. Character keys are blank-padded while SQL
// compares CHAR values without trailing blanks, so a stored value that goes on with a byte
// below the blank ("ab\x01") sorts before its prefix ("ab") in the index but after it in SQL:
// a lower bound is therefore filled with 0x00 after its text, and an upper bound is cut before
// its first byte below the blank and then filled with 0xFF. The keys between hold every row
// the comparison can select (and some more, which the SQL layer drops).
bool boundKey(const DbfPlanIndex& ix, FlatDataValue& value, bool translating, bool upper, std::vector<U8>& key) {
  FlatXbaseValue v;
  if (!boundValue(ix, value, translating, v)) return false;
  const DbfKeyShape& shape = ix.PartShape;
  key.assign(shape.storedLength(), 0);
  if (dbfEncodeKey(shape, v, key)) return false;
  const bool text = shape.Type == DBF_STRING || shape.Type == DBF_UPPER || shape.Type == DBF_LOWER;
  if (!text || shape.ClipperDescending || v.Type != FlatXbaseType::Character) return true;
  const size_t start = shape.HasNullFlag ? 1 : 0;
  size_t end = start + std::min<size_t>(v.Text.size(), shape.KeyLength);
  bool cut = false;
  if (upper)
    for (size_t i = start; i < end; ++i)
      if (key[i] < ' ') {
        end = i;
        cut = true;
        break;
      }
  if (!upper) std::fill(key.begin() + static_cast<std::ptrdiff_t>(end), key.end(), U8{0});
  else if (cut) std::fill(key.begin() + static_cast<std::ptrdiff_t>(end), key.end(), U8{0xFF});
  return true;
}

// The indexes that UNIQUE<n> of the table's UTDBF.INI section names refuse duplicate keys.
void markAnsiUnique(const std::string& tablePath, std::vector<std::unique_ptr<DbfPlanIndex>>& indexes) {
  BosPathParts parts;
  DbfIni ini;
  if (bosParseName(tablePath, &parts) || ini.open(parts.Directory.empty() ? "." : parts.Directory)) return;
  const std::string section = parts.Extension.empty() ? parts.Name : parts.Name + "." + parts.Extension;
  for (U32 n = 0; n < 1000; ++n) {
    std::string name, tag, path;
    ini.getUnique(section, n, name, tag);
    if (name.empty()) break;
    bool exists = false;
    if (dbfResolveIndexName(tablePath, name, path, exists) || !exists) continue;
    for (auto& ix : indexes)
      if (ix->Path == path && (tag.empty() || bosEqualsAsciiCi(ix->Tag, tag))) ix->AnsiUnique = true;
  }
}

}  // namespace

namespace {

std::string statStamp(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "-";
  return std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec) + ":" + std::to_string(st.st_ino);
}

std::unique_ptr<DbfPlanIndex> copyDescription(const DbfPlanIndex& from) {
  auto to = std::make_unique<DbfPlanIndex>();
  static_cast<FlatFileIndex&>(*to) = static_cast<const FlatFileIndex&>(from);
  to->Path = from.Path;
  to->Type = from.Type;
  to->Tag = from.Tag;
  to->PartShape = from.PartShape;
  to->ColumnType = from.ColumnType;
  to->FullKeyLength = from.FullKeyLength;
  to->Key = from.Key;
  to->LeavesOutDeleted = from.LeavesOutDeleted;
  return to;
}

// What the cursors of this process last found for a table: its index files while its
// directory and association file stay as they were, and the descriptions while those files
// and the switches stay as they were. Finding the files lists the directory and reads
// UTDBF.INI, describing them opens each: a statement run again and again (point lookups)
// does neither again.
struct KnownIndexes {
  std::string DirectoryStamp;
  std::vector<std::string> Paths;
  std::string Signature;
  std::vector<std::unique_ptr<DbfPlanIndex>> Descriptions;
};

std::mutex KnownMutex;
std::map<std::string, KnownIndexes>& knownIndexes() {
  static std::map<std::string, KnownIndexes> known;
  return known;
}

}  // namespace

UtStatus DbfPlanIndexes::list(DbfSharedDesc& desc, const DbfCursorSettings& settings,
                              const std::vector<std::string>& named, std::vector<FlatFileIndex*>& out) {
  out.clear();
  UtErrorKeeper& errors = utCurrentErrors();
  const size_t mark = errors.getCount();
  const std::string& tablePath = desc.getFileName();
  std::string key = tablePath + "|" + std::to_string(static_cast<int>(desc.ProductionIndex));
  for (const std::string& name : named) key += "|" + name;
  const size_t slash = tablePath.find_last_of('/');
  const std::string directory = slash == std::string::npos ? "." : tablePath.substr(0, slash == 0 ? 1 : slash);
  const std::string directoryStamp =
      statStamp(directory) + "|" + statStamp(directory + "/UTDBF.INI") + "|" + statStamp(directory + "/utdbf.ini");
  std::vector<std::string> paths;
  bool knownPaths = false;
  {
    std::lock_guard<std::mutex> guard(KnownMutex);
    auto it = knownIndexes().find(key);
    if (it != knownIndexes().end() && it->second.DirectoryStamp == directoryStamp) {
      paths = it->second.Paths;
      knownPaths = true;
    }
  }
  if (!knownPaths) {
    DbfTableIndexes found;
    if (dbfFindTableIndexes(tablePath, desc.ProductionIndex, found)) {
      errors.truncate(mark);
      found = {};
    }
    for (const DbfFoundIndex& f : found.Indexes) paths.push_back(f.Path);
    for (const std::string& name : named) {
      std::string path;
      bool exists = false;
      if (dbfResolveIndexName(tablePath, name, path, exists) == UTSUCCESS && exists &&
          std::find(paths.begin(), paths.end(), path) == paths.end())
        paths.push_back(path);
    }
    errors.truncate(mark);
  }
  // The set of files as it is now: a change of any of them makes the list again.
  std::string signature = std::to_string(settings.PartitionIndexKeys) + std::to_string(settings.IntlSortedIndexes) +
                          std::to_string(settings.UseKeyForLike) + std::to_string(settings.FastInsensitiveLike) +
                          std::to_string(settings.UseNumericKeyForOB) + std::to_string(settings.UseDateKeyForOB) +
                          std::to_string(desc.isTranslating()) + std::to_string(static_cast<int>(settings.LockingScheme));
  for (const std::string& p : paths) signature += "|" + p + ":" + statStamp(p);
  if (signature != Signature) {
    releaseReadLocks();
    Indexes.clear();
    Signature = signature;
    bool copied = false;
    {
      std::lock_guard<std::mutex> guard(KnownMutex);
      auto it = knownIndexes().find(key);
      if (it != knownIndexes().end() && it->second.Signature == signature) {
        for (const auto& d : it->second.Descriptions) Indexes.push_back(copyDescription(*d));
        copied = true;
      }
    }
    if (!copied) {
      DbfVerifyTable table;
      if (!paths.empty() && table.open(tablePath) == UTSUCCESS) {
        const std::string alias = dbfXbaseAliasOf(tablePath);
        for (const std::string& p : paths) describeFile(p, table.layout(), alias, settings, desc.isTranslating(), Indexes);
        markAnsiUnique(tablePath, Indexes);
      }
      errors.truncate(mark);
      KnownIndexes entry;
      entry.DirectoryStamp = directoryStamp;
      entry.Paths = paths;
      entry.Signature = signature;
      for (const auto& ix : Indexes) entry.Descriptions.push_back(copyDescription(*ix));
      std::lock_guard<std::mutex> guard(KnownMutex);
      knownIndexes()[key] = std::move(entry);
    }
  } else if (!knownPaths) {
    std::lock_guard<std::mutex> guard(KnownMutex);
    auto it = knownIndexes().find(key);
    if (it != knownIndexes().end()) {
      it->second.DirectoryStamp = directoryStamp;
      it->second.Paths = paths;
    }
  }
  for (auto& ix : Indexes) out.push_back(ix.get());
  return UTSUCCESS;
}

DbfPlanIndex* DbfPlanIndexes::find(const FlatFileIndex* index) const {
  for (const auto& ix : Indexes)
    if (ix.get() == index) return ix.get();
  return nullptr;
}

void DbfPlanIndexes::releaseReadLocks() {
  for (auto& ix : Indexes)
    if (ix->ReadLocked && ix->Open) {
      ix->Open->releaseReadLock();
      ix->ReadLocked = false;
    }
}

UtStatus DbfPlanIndexes::scan(DbfPlanIndex& ix, FlatIndexRange& range, const DbfPlanScanOptions& options,
                              std::vector<U32>& records, bool& declined, const DbfComputedKeys* computed) {
  records.clear();
  declined = true;
  if (!computed && (!ix.Usable || (ix.LeavesOutDeleted && options.ShowsDeleted))) return UTSUCCESS;
  UtErrorKeeper& errors = utCurrentErrors();
  const size_t mark = errors.getCount();
  // An index that cannot be read (damage met now) is not used again by this cursor; the
  // table is read in file order and the SQL layer checks every row.
  auto decline = [&]() {
    errors.truncate(mark);
    records.clear();
    declined = true;
    if (computed) return UTSUCCESS;
    if (ix.Open && ix.ReadLocked) ix.Open->releaseReadLock();
    ix.ReadLocked = false;
    ix.Open.reset();
    ix.Usable = false;
    ix.UnusableReason = "it could not be read";
    return UTSUCCESS;
  };
  if (!ix.Open && !computed) {
    std::vector<std::unique_ptr<DbfIndexDesc>> opened;
    if (dbfOpenIndexesOfType(ix.Path, ix.Type, options.Open, ix.Tag, &opened) || opened.empty()) return decline();
    // Compact FoxPro keys are read with the trail byte of the key's type.
    DbfKeyShape stored;
    if (!opened.front()->keyShape(ix.Key, &stored) || stored.storedLength() != ix.FullKeyLength) return decline();
    ix.Open = std::move(opened.front());
  }
  const DbfKeyShape& shape = ix.PartShape;
  const size_t partLength = shape.storedLength();
  // Bounds; every bound is taken inclusively (the SQL layer checks each row again), so a value
  // the key rounds or cuts short never loses a row.
  std::vector<U8> lower, upper;
  std::string likePattern;
  bool like = false;
  if (range.isNullKey()) {
    lower.assign(partLength, shape.HasNullFlag ? 0 : ' ');
    upper = lower;
  }
  // A bound that makes no key leaves that side open (the SQL layer checks every row).
  if (FlatIndexLimit* l = range.getLowerLimit()) {
    if (l->getOperator() == O_LIKE) {
      FlatDataValue& v = l->getValue();
      if (!v.isValueNull() && v.getFormat() == INTERNAL_TYPE_STRING) {
        likePattern.assign(static_cast<const char*>(v.getValueBuffer()), v.getValueLength());
        like = true;
        for (unsigned char ch : likePattern)
          if (ch >= 0x80 || ch == '\\' || ch == '%' || ch == '_') like = false;  // not a prefix the key holds as it is
        likePattern += '%';
      }
    } else if (!boundKey(ix, l->getValue(), options.Translating, false, lower)) {
      lower.clear();
    }
  }
  if (FlatIndexLimit* u = range.getUpperLimit())
    if (!boundKey(ix, u->getValue(), options.Translating, true, upper)) upper.clear();
  errors.truncate(mark);
  // The key the walk starts from, as long as a whole stored key (the rest lowest).
  std::vector<U8> start(std::max(ix.FullKeyLength, partLength), 0);
  std::span<U8> head(start.data(), partLength);
  if (like) dbfLikeStartKey(shape, likePattern, false, head);
  else if (!lower.empty()) std::memcpy(start.data(), lower.data(), partLength);
  else dbfLowestKey(shape, false, head);
  start.resize(ix.FullKeyLength);
  // Keeps the entries inside the bounds; false once the walk is past them.
  auto visit = [&](std::string_view stored, U32 recordNumber, bool& damaged) {
    damaged = stored.size() < partLength || recordNumber == 0;
    if (damaged) return false;
    const U8* key = reinterpret_cast<const U8*>(stored.data());
    if (like) {
      if (dbfLikeCompareToEnd(shape, key, likePattern) > 0) return false;
    } else {
      if (!upper.empty() && dbfCompareKeys(shape, key, upper.data()) > 0) return false;
      if (!lower.empty() && dbfCompareKeys(shape, key, lower.data()) < 0) return true;
    }
    records.push_back(recordNumber);
    return true;
  };
  bool damaged = false;
  if (computed) {
    // Keys made from the records, in index order: the first at or after the start key on.
    const std::string_view from(reinterpret_cast<const char*>(start.data()), partLength);
    auto at = std::lower_bound(computed->begin(), computed->end(), from, [&](const auto& entry, std::string_view k) {
      return dbfCompareKeys(shape, reinterpret_cast<const U8*>(entry.first.data()), reinterpret_cast<const U8*>(k.data())) < 0;
    });
    for (; at != computed->end() && visit(at->first, at->second, damaged);) ++at;
    declined = false;
    return UTSUCCESS;
  }
  DbfIndexDesc& index = *ix.Open;
  if (options.Open.Locking && !ix.ReadLocked && !index.isWriteLocked()) {
    // A writer that keeps the index longer than the lock wait bound fails the statement
    // (3961, as any lock conflict); the application may run it again.
    if (index.readLock()) return UTFAILURE;
    ix.ReadLocked = true;
  }
  std::unique_ptr<DbfIndexPosition> at;
  if (index.seek(std::string_view(reinterpret_cast<const char*>(start.data()), start.size()), &at)) return decline();
  while (!at->atEnd() && visit(at->key(), at->recordNumber(), damaged))
    if (at->next()) return decline();
  if (damaged) return decline();
  at.reset();
  if (ix.ReadLocked && !options.RetainReadLock) {
    index.releaseReadLock();
    ix.ReadLocked = false;
  }
  declined = false;
  return UTSUCCESS;
}

UtStatus DbfPlanIndexes::computeKeys(const DbfPlanIndex& ix, const DbfXbaseRecord& record, U32 recordNumber,
                                     DbfComputedKeys& keys) const {
  FlatXbaseValue value;
  if (ix.Key.evaluate(record, value)) return UTFAILURE;
  std::string key(ix.PartShape.storedLength(), '\0');
  DbfKeyShape shape = ix.PartShape;
  if (value.Type == FlatXbaseType::Character) {
    if (value.Text.size() > shape.KeyLength) value.Text.resize(shape.KeyLength);  // the first component of a longer key
    // The text of a DTOS component is its key as it stands.
    if (shape.Type != DBF_STRING && shape.Type != DBF_UPPER && shape.Type != DBF_LOWER) shape.Type = DBF_STRING;
  }
  if (dbfEncodeKey(shape, value, std::span<U8>(reinterpret_cast<U8*>(key.data()), key.size()))) return UTFAILURE;
  keys.emplace_back(std::move(key), recordNumber);
  return UTSUCCESS;
}

void DbfPlanIndexes::sortKeys(const DbfPlanIndex& ix, DbfComputedKeys& keys) const {
  std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
    return dbfCompareKeys(ix.PartShape, reinterpret_cast<const U8*>(a.first.data()),
                          reinterpret_cast<const U8*>(b.first.data())) < 0;
  });
}
