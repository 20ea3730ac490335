// Index-ordered scans of the table cursor: the indexes offered to the planner, and the range
// scan that gathers the qualifying record numbers in key order first and then reads each
// record by number, showing exactly the records a file-order scan would show.
#include "dbase/table/dbf_cursor.h"
#include "dbase/ddl/index_table_check.h"
#include "dbase/table/dbf_shared_desc.h"
#include "dbase/table/dbf_table_source.h"
#include "util/error.h"
#include "util/path.h"

UtStatus DbfCursor::listIndexes(std::vector<FlatFileIndex*>& indexes) {
  indexes.clear();
  if (!Desc || !Source) return UTSUCCESS;
  if (!PlanIndexes) PlanIndexes = std::make_unique<DbfPlanIndexes>();
  std::vector<std::string> named;
  for (const DbfIndexName& n : IndexNames)
    if (!n.UseIndex) named.push_back(n.IndexName);
  return PlanIndexes->list(*Desc, Source->getSettings(), named, indexes);
}

UtStatus DbfCursor::startIndexScan(FlatIndexRange& range, bool& served) {
  served = false;
  IndexOrder = false;
  IndexRecords.clear();
  IndexSlot = 0;
  DbfPlanIndex* index = PlanIndexes ? PlanIndexes->find(range.getFileIndex()) : nullptr;
  if (!index) return UTSUCCESS;
  // Records other programs appended since the last scan are in the index too.
  if (getNumRecords(nullptr)) return UTFAILURE;
  DbfPlanScanOptions options;
  options.Open.Locking = isLocking();
  options.Open.Scheme = Source->getSettings().LockingScheme;
  options.Translating = Desc->isTranslating();
  options.ShowsDeleted = ShowDel;
  options.RetainReadLock = RetainIndexLock;
  bool declined = true;
  if (PlanIndexes->scan(*index, range, options, IndexRecords, declined)) return UTFAILURE;
  if (declined && range.isOrdered() && index->Key.isCompiled()) {
    // The index cannot be read, and the SQL layer counts on its order: the records' own keys,
    // sorted, give it.
    DbfComputedKeys keys;
    if (computeOrderKeys(*index, keys)) return UTFAILURE;
    if (PlanIndexes->scan(*index, range, options, IndexRecords, declined, &keys)) return UTFAILURE;
  }
  if (declined) return UTSUCCESS;
  served = true;
  IndexOrder = true;
  return UTSUCCESS;
}

UtStatus DbfCursor::computeOrderKeys(const DbfPlanIndex& index, DbfComputedKeys& keys) {
  keys.clear();
  DbfVerifyTable table;  // the columns as expressions see them
  if (table.open(Desc->getFileName())) return UTFAILURE;
  DbfXbaseRecord record(table.layout());
  for (U32 n = 1; n <= Desc->MaxNumRecs; ++n) {
    U8 status = DBF_READ_NO_RECORD;
    if (readRecord(n, status, VM_READ_SEQUENTIAL)) return UTFAILURE;
    if (status == DBF_READ_NO_RECORD) break;
    const U8 flag = currentRecord()[0];
    if (!((ShowUnDel && flag == DB_UNDELETED) || (ShowDel && flag == DB_DELETED))) continue;
    record.setRecord(std::span<const U8>(currentRecord(), Desc->RecWidth), n);
    if (PlanIndexes->computeKeys(index, record, n, keys)) return UTFAILURE;
  }
  PlanIndexes->sortKeys(index, keys);
  setRecordNumber(0);
  return UTSUCCESS;
}

UtStatus DbfCursor::nextIndexRecord(bool& atEnd) {
  atEnd = true;
  while (IndexSlot < IndexRecords.size()) {
    const U32 n = IndexRecords[IndexSlot++];
    LastRecNum = n;
    if (n > Desc->MaxNumRecs && getNumRecords(nullptr)) return UTFAILURE;
    U8 status = DBF_READ_NO_RECORD;
    if (readRecord(n, status, VM_READ_RANDOM)) return UTFAILURE;
    if (status == DBF_READ_NO_RECORD) continue;  // an entry past the table's end names no record
    const U8 flag = currentRecord()[0];
    if ((ShowUnDel && flag == DB_UNDELETED) || (ShowDel && flag == DB_DELETED)) {
      atEnd = false;
      return UTSUCCESS;
    }
  }
  setRecordNumber(0);
  return UTSUCCESS;
}

namespace {

const DbfIndexName* orderName(const std::vector<DbfIndexName>& names) {
  const DbfIndexName* order = nullptr;
  for (const DbfIndexName& n : names)
    if (n.UseIndex) order = &n;  // the last one named decides
  return order;
}

}  // namespace

UtStatus DbfCursor::findOrderIndex(std::string_view name, FlatFileIndex*& index) {
  index = nullptr;
  std::vector<FlatFileIndex*> indexes;
  if (listIndexes(indexes)) return UTFAILURE;
  while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
  for (FlatFileIndex* ix : indexes)
    if (ix->Usable && bosEqualsAsciiCi(ix->Name, name)) {
      index = ix;
      break;
    }
  return UTSUCCESS;
}

UtStatus DbfCursor::warnUnknownOrders() {
  const DbfIndexName* order = orderName(IndexNames);
  if (!order || OrderWarned) return UTSUCCESS;
  FlatFileIndex* index = nullptr;
  if (findOrderIndex(order->IndexName, index)) return UTFAILURE;
  if (index) return UTSUCCESS;
  OrderWarned = true;
  utCurrentErrors().addErrorWithState("01000", DBF_WARN_INDEXES_NOT_SUPPORTED,
                                      "no index this driver can read orders the scan; file order is used (",
                                      UtErrorKind::Warning)
      << order->IndexName << ")";
  return UTSUCCESS;
}

UtStatus DbfCursor::startOrderScan(bool& served) {
  served = false;
  const DbfIndexName* order = orderName(IndexNames);
  if (!order || !Desc) return UTSUCCESS;
  FlatFileIndex* index = nullptr;
  if (findOrderIndex(order->IndexName, index)) return UTFAILURE;
  if (index) {
    FlatIndexRange range(index);
    if (startIndexScan(range, served)) return UTFAILURE;
  }
  return UTSUCCESS;
}
