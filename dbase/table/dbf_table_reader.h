// A table file opened read-only: its validated layout, records read by number with the
// partial-last-record rule, the record count refreshed from the header, and column values
// decoded (memo values through the table's memo file, opened on first use).
#pragma once
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dbase/table/field_codec.h"
#include "dbase/table/memo_file.h"
#include "dbase/table/table_file_access.h"
#include "dbase/table/table_layout.h"
#include "util/status.h"

enum DbfReadStatus : U8 { DBF_RECORD_READ = 0, DBF_RECORD_DELETED_HIDDEN = 1, DBF_RECORD_MISSING = 3 };

class DbfTableReader {
 public:
  // Opens `path` read-only and validates its header (4015/4016 with the path on failure).
  UtStatus open(std::string_view path, const DbfLayoutOptions& options = {}, bool upperCaseExtensions = true);

  const DbfTableLayout& getLayout() const { return Layout; }
  U32 getMaxNumRecs() const { return Layout.MaxNumRecs; }
  const std::string& getPath() const { return File.getPath(); }

  // Re-reads the record count at header offset 4.
  UtStatus refreshRecordCount();

  // Reads record n (from 1) into the record buffer. status: DBF_RECORD_READ, or
  // DBF_RECORD_DELETED_HIDDEN for a deleted record when !showDeleted, or DBF_RECORD_MISSING
  // past the count or when fewer than RecWidth - 1 bytes are there (a record missing only its
  // last byte is read with that byte blank).
  UtStatus readRecord(U32 recordNumber, DbfReadStatus& status, bool showDeleted = true);
  std::span<const U8> getRecord() const { return {RecordBuffer.data(), Layout.RecWidth}; }
  bool isDeleted() const { return IsDel; }
  U32 getRecordNumber() const { return RecordNumber; }
  // The one deletion byte of record n: true only for '*'.
  UtStatus deletedRecord(U32 recordNumber, bool& isDeleted);

  // Decodes column i (0-based) of the current record.
  UtStatus getFieldValue(U32 column, DbfFieldValue& value, bool supportsNotNull = false);
  // Memo values: the memo file, opened on first use.
  UtStatus getMemoFile(DbfMemoFile*& memo);
  // Whole value of a memo column of the current record; `isNull` for no value.
  UtStatus readMemoValue(U32 column, std::string& value, bool& isNull);

 private:
  DbfFileHandle File;
  DbfTableLayout Layout;
  std::vector<U8> RecordBuffer;
  U32 RecordNumber = 0;
  bool IsDel = false;
  bool UpperCaseExtensions = true;
  std::unique_ptr<DbfMemoFile> Memo;
};
