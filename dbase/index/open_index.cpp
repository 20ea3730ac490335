// The format-independent part of DbfIndexDesc: compiling its key and FOR expressions against
// the table, the key of a record, and the entry lookup built on seek.
#include "dbase/index/open_index.h"

#include "dbase/index/for_condition_text.h"
#include "dbase/index/index_change_guard.h"
#include "util/error.h"

namespace {

// Turns an index's key and FOR expressions into compiled form and uses them to compute a record's
// stored key and test its condition. compileKey has to succeed in full before keys can be
// computed; until then the key methods fail with the text kept in Problem. Lookups walk equal keys
// from where the format's seek lands, and insertKey and removeKey use that lookup to keep the
// unique rule for formats that do not keep it themselves. Lock counts let nested calls share one
// lock on the file.
void markColumns(const FlatIndexExpr& e, std::vector<bool>& columns) {
  for (const FlatXbaseNode& n : e.nodes()) {
    if (n.Op != FlatXbaseOp::Column) continue;
    if (n.Column >= columns.size()) columns.resize(n.Column + 1u, false);
    columns[n.Column] = true;
  }
}

// Compiles quietly: a failure becomes the problem text, nothing stays on the error list.
bool compileQuietly(FlatIndexExpr& e, const std::string& text, const FlatXbaseSchema& schema,
                    const FlatXbaseOptions& options, std::string* problem) {
  // The caller passes `problem` empty: the general text is only filled in when the compiler
  // recorded no error of its own.
  UtErrorKeeper& errors = utCurrentErrors();
  const size_t mark = errors.getCount();
  if (e.compile(text, schema, options) == UTSUCCESS) return true;
  if (errors.getCount() > mark) *problem = errors.at(errors.getCount() - 1).Text;
  if (problem->empty()) *problem = "the expression cannot be evaluated: " + text;
  errors.truncate(mark);
  return false;
}

}  // namespace

UtStatus DbfIndexDesc::compileKey(const DbfTableLayout& layout, std::string_view alias) {
  // Set to true only at the very end, so each early return below leaves the index unusable for
  // keys, even those that return UTSUCCESS.
  Evaluable = false;
  Problem.clear();
  Columns.assign(layout.Fields.size(), false);
  DbfXbaseSchema schema(layout, std::string(alias));
  FlatXbaseOptions options;
  options.ClipperStr = usesClipperStr();
  if (!compileQuietly(Key, keyExpression(), schema, options, &Problem)) return UTSUCCESS;
  markColumns(Key, Columns);
  Filtered = !forExpression().empty();
  NoDeleted = false;
  HasFilter = false;
  if (Filtered) {
    if (!compileQuietly(Condition, forExpression(), schema, options, &Problem)) return UTSUCCESS;
    // Columns of the whole condition count as well as the key's, since a change to either can move
    // a record into or out of the index.
    markColumns(Condition, Columns);
    std::string rest = forExpression();
    NoDeleted = stripDeletedFromForExpr(rest);
    // For a condition that is just NOT DELETED() nothing but blanks is left, so HasFilter stays
    // false and passesCondition lets every record through when deletion is left out.
    HasFilter = rest.find_first_not_of(' ') != std::string::npos;
    if (HasFilter && !compileQuietly(Filter, rest, schema, options, &Problem)) return UTSUCCESS;
    if (HasFilter && Filter.usesDeleted()) {
      // Deleting or recalling a record would change whether it belongs to the index in a way
      // record writing does not follow.
      Problem = "the FOR condition " + forExpression() + " reads DELETED() other than as a NOT DELETED() condition";
      return UTSUCCESS;
    }
  }
  UtErrorKeeper& errors = utCurrentErrors();
  const size_t mark = errors.getCount();
  if (!keyShape(Key, &Shape)) {
    // keyShape returns false both for an unknown form and for a failed read; only the read records
    // an error, so the error count tells them apart.
    if (errors.getCount() > mark) return UTFAILURE;  // reading the index again failed
    Problem = "the stored form of the key " + keyExpression() + " is not known";
    return UTSUCCESS;
  }
  Evaluable = true;
  return UTSUCCESS;
}

bool DbfIndexDesc::usesColumn(U16 column) const { return column < Columns.size() && Columns[column]; }

UtStatus DbfIndexDesc::keyOfRecord(const DbfXbaseRecord& record, std::string* key, bool* qualifies) const {
  *qualifies = true;
  if (!Evaluable) {
    utAddError(FLAT_ERR_XBASE_CANNOT_EVALUATE) << ": " << describe() << ": " << Problem;
    return UTFAILURE;
  }
  // This is the complete condition, deletion test included, unlike the reduced Filter that
  // passesCondition can use. When it fails, `key` keeps its old content.
  if (Filtered && Condition.evaluateCondition(record, *qualifies)) return UTFAILURE;
  if (!*qualifies) return UTSUCCESS;
  return keyOfRecordOnly(record, key);
}

UtStatus DbfIndexDesc::keyOfRecordOnly(const DbfXbaseRecord& record, std::string* key) const {
  if (!Evaluable) {
    utAddError(FLAT_ERR_XBASE_CANNOT_EVALUATE) << ": " << describe() << ": " << Problem;
    return UTFAILURE;
  }
  FlatXbaseValue value;
  if (Key.evaluate(record, value)) return UTFAILURE;
  // The key gets its full stored length first, because dbfEncodeKey writes into the span and
  // cannot make the string grow.
  key->assign(Shape.storedLength(), '\0');
  return dbfEncodeKey(Shape, value, std::span<U8>(reinterpret_cast<U8*>(key->data()), key->size()));
}

UtStatus DbfIndexDesc::passesCondition(const DbfXbaseRecord& record, bool withoutDeleted, bool* passes) const {
  *passes = true;
  if (!Filtered) return UTSUCCESS;
  if (!withoutDeleted) return Condition.evaluateCondition(record, *passes);
  if (!HasFilter) return UTSUCCESS;
  return Filter.evaluateCondition(record, *passes);
}

UtStatus DbfIndexDesc::findEntry(std::string_view key, U32 recordNumber, bool* present, U32* holder) {
  *present = false;
  *holder = 0;
  std::unique_ptr<DbfIndexPosition> at;
  if (seek(key, &at)) return UTFAILURE;
  // Equal keys may run over many entries; they are walked until the record or the key's end.
  bool firstOfKey = true;
  while (!at->atEnd() && compareKeys(at->key(), key) == 0) {
    // Only the first entry of the key gives the holder. If a non-unique index has a key at records
    // 4, 9 and 12 in that order, looking for 9 gives holder 4 and finds the record after one step.
    if (firstOfKey) *holder = at->recordNumber();
    firstOfKey = false;
    if (at->recordNumber() == recordNumber) {
      *present = true;
      return UTSUCCESS;
    }
    // A unique index has one entry for each key, so the first one settles the answer.
    if (isUnique()) return UTSUCCESS;
    if (at->next()) return UTFAILURE;
  }
  return UTSUCCESS;
}

UtStatus DbfIndexDesc::readLock() {
  // Inside a write lock only the count moves and ReadHeld stays false, which keeps releaseReadLock
  // from dropping a file lock that was never taken.
  if (Locking && WriteLocks == 0 && ReadLocks == 0) {
    if (takeLock(false)) return UTFAILURE;
    ReadHeld = true;
  }
  ++ReadLocks;
  return UTSUCCESS;
}

void DbfIndexDesc::releaseReadLock() {
  if (ReadLocks == 0) return;
  if (--ReadLocks == 0 && ReadHeld) {
    dropLock(false);
    ReadHeld = false;
  }
}

UtStatus DbfIndexDesc::writeLock() {
  // The count goes up only after the lock is taken, so a failed call must not be paired with
  // releaseWriteLock.
  if (Locking && WriteLocks == 0 && takeLock(true)) return UTFAILURE;
  ++WriteLocks;
  return UTSUCCESS;
}

void DbfIndexDesc::releaseWriteLock() {
  if (WriteLocks == 0) return;
  if (--WriteLocks == 0 && Locking) dropLock(true);
}

void DbfIndexDesc::dropAllLocks() {
  while (WriteLocks) releaseWriteLock();
  while (ReadLocks) releaseReadLock();
}

UtStatus DbfIndexDesc::insertKey(std::string_view key, U32 recordNumber, bool* inserted) {
  *inserted = true;
  // The guard is set up before the entry is changed and gets the result through finish, so a
  // change that fails part way can be undone.
  DbfIndexChangeGuard guard(changedFile());
  if (isUnique() && !handlesUnique()) {
    bool present = false;
    U32 holder = 0;
    if (findEntry(key, recordNumber, &present, &holder)) return UTFAILURE;
    // Any holder blocks the insert, even `recordNumber` itself; the caller sees success with
    // `inserted` false. To move a key to another record, remove it first, as
    // DbfMaintainedIndex::addKey does.
    if (holder != 0) {
      *inserted = false;
      return UTSUCCESS;
    }
  }
  return guard.finish(addEntry(key, recordNumber, inserted));
}

UtStatus DbfIndexDesc::removeKey(std::string_view key, U32 recordNumber, bool* removed) {
  *removed = true;
  DbfIndexChangeGuard guard(changedFile());
  // The lookup turns a missing entry into `removed` false, so removeEntry is only called for an
  // entry that is there. Formats with handlesUnique do this on their own.
  if (isUnique() && !handlesUnique()) {
    bool present = false;
    U32 holder = 0;
    if (findEntry(key, recordNumber, &present, &holder)) return UTFAILURE;
    if (!present) {
      *removed = false;
      return UTSUCCESS;
    }
  }
  return guard.finish(removeEntry(key, recordNumber, removed));
}
