// Read-only table access: header validation, record reads, value decoding.
#include "dbase/table/dbf_table_reader.h"

#include <algorithm>

#include "util/endian.h"
#include "util/error.h"

// The header is read twice: a fixed-size prefix gives the header length, then the whole header
// goes to dbfParseTableLayout. Memo and RecordNumber are cleared first, so getFieldValue fails
// until readRecord has loaded a record of the new file.
UtStatus DbfTableReader::open(std::string_view path, const DbfLayoutOptions& options, bool upperCaseExtensions) {
  UpperCaseExtensions = upperCaseExtensions;
  Memo.reset();
  RecordNumber = 0;
  if (utFailed(File.open(path, true))) return UTFAILURE;
  U8 first[DBF_HEADER_SIZE] = {};
  size_t count = 0;
  if (utFailed(File.read(0, first, count))) return UTFAILURE;
  DbfFileHeader fh;
  size_t wanted = DBF_HEADER_SIZE;
  if (fh.decode(std::span<const U8>(first, count))) wanted = std::max<size_t>(fh.HeaderLength, DBF_HEADER_SIZE);
  std::vector<U8> header(wanted);
  if (utFailed(File.read(0, header, count))) return UTFAILURE;
  // A file shorter than its stated header length hands the parser only the bytes that exist, not
  // the vector's zero fill.
  header.resize(count);
  DbfLayoutOptions opts = options;
  opts.ReadOnly = true;
  if (utFailed(dbfParseTableLayout(File.getPath(), header, opts, Layout))) return UTFAILURE;
  RecordBuffer.assign(Layout.getRecordBufferAllocLength(), ' ');
  // An end mark and a zero follow the record, so the allocation must exceed RecWidth by at least
  // two bytes.
  RecordBuffer[Layout.RecWidth] = DB_D3EOF;
  RecordBuffer[Layout.RecWidth + 1] = 0;
  return UTSUCCESS;
}

UtStatus DbfTableReader::refreshRecordCount() {
  U8 raw[4];
  size_t count = 0;
  if (utFailed(File.read(DBF_HEADER_NUM_RECORDS_OFFSET, raw, count))) return UTFAILURE;
  // A short read leaves the previous count in place.
  if (count != 4) {
    utAddError(DBF_ERR_INVALID_FILE) << " " << File.getPath() << " (header shorter than 32 bytes)";
    return UTFAILURE;
  }
  Layout.MaxNumRecs = utLoadLe32(raw);
  return UTSUCCESS;
}

UtStatus DbfTableReader::readRecord(U32 n, DbfReadStatus& status, bool showDeleted) {
  status = DBF_RECORD_MISSING;
  if (n == 0 || n > Layout.MaxNumRecs) return UTSUCCESS;
  const U16 width = Layout.RecWidth;
  size_t count = 0;
  if (utFailed(File.read(Layout.recordOffset(n), std::span<U8>(RecordBuffer.data(), width), count)))
    return UTFAILURE;
  // With a width of 50, reads of 50 and 49 bytes are accepted, while 48 leaves the status at
  // missing.
  if (count != width && count + 1 != width) return UTSUCCESS;
  if (count + 1 == width) RecordBuffer[width - 1] = ' ';
  RecordNumber = n;
  IsDel = RecordBuffer[0] != DB_UNDELETED;
  // getFieldValue decodes against these flags, so they must be reloaded whenever the buffer takes
  // another record.
  if (Layout.pNullFlags) Layout.pNullFlags->loadFromRecord(getRecord());
  // A hidden deleted record is still loaded and current; only the status differs.
  status = (IsDel && !showDeleted) ? DBF_RECORD_DELETED_HIDDEN : DBF_RECORD_READ;
  return UTSUCCESS;
}

// Reads the flag straight from the file, leaving the record buffer and the current record as they
// are. Past the end of the file no byte arrives and the answer is false.
UtStatus DbfTableReader::deletedRecord(U32 n, bool& isDeleted) {
  isDeleted = false;
  if (n == 0) return UTSUCCESS;
  U8 flag = 0;
  size_t count = 0;
  if (utFailed(File.read(Layout.recordOffset(n), std::span<U8>(&flag, 1), count))) return UTFAILURE;
  isDeleted = count == 1 && flag == DB_DELETED;
  return UTSUCCESS;
}

UtStatus DbfTableReader::getFieldValue(U32 column, DbfFieldValue& value, bool supportsNotNull) {
  if (column >= Layout.Fields.size() || RecordNumber == 0) {
    utAddError(DBF_ERR_INVALID_FILE) << " " << File.getPath() << " (no such column or no current record)";
    return UTFAILURE;
  }
  DbfDecodeContext ctx;
  // Once the memo file is open, its own version takes precedence over the layout's.
  ctx.MemoVersion = Memo ? Memo->getMemoVersion() : Layout.MemoVersion;
  ctx.SupportsNotNull = supportsNotNull;
  ctx.NullFlags = Layout.pNullFlags.get();
  return dbfDecodeField(Layout.Fields[column], getRecord(), ctx, value);
}

UtStatus DbfTableReader::getMemoFile(DbfMemoFile*& memo) {
  memo = nullptr;
  if (!Memo) {
    auto m = std::make_unique<DbfMemoFile>();
    if (utFailed(m->open(File.getPath(), Layout.MemoVersion, UpperCaseExtensions, true))) return UTFAILURE;
    // Stored only after a successful open, so a failure leaves Memo null and the next call tries
    // again.
    Memo = std::move(m);
  }
  memo = Memo.get();
  return UTSUCCESS;
}

UtStatus DbfTableReader::readMemoValue(U32 column, std::string& value, bool& isNull) {
  value.clear();
  isNull = true;
  DbfFieldValue v;
  if (utFailed(getFieldValue(column, v))) return UTFAILURE;
  if (v.Kind != DbfValueKind::MemoBlock) return UTSUCCESS;
  DbfMemoFile* memo = nullptr;
  if (utFailed(getMemoFile(memo))) return UTFAILURE;
  if (utFailed(memo->readValue(v.MemoBlock, Layout.Fields[column].NativeType, value))) return UTFAILURE;
  // A memo that reads as empty is reported as NULL too.
  isNull = value.empty();
  return UTSUCCESS;
}
