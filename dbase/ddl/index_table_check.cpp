// The table side of VERIFY INDEX; see index_table_check.h.
#include "dbase/ddl/index_table_check.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "dbase/index/xbase_record_adapter.h"
#include "dbase/table/dbf_format.h"
#include "util/endian.h"
#include "util/error.h"

namespace {

// Compares the keys an index holds with the keys computed from the records of its table, and
// reports the first difference as a failure. A DbfVerifyTable must be opened or attached first,
// since its layout and record count drive the comparison. dbfCheckIndexAgainstTable then compiles
// the expressions, arranges the index entries by record number, and reads the table in chunks,
// encoding one key per qualifying record. A comparison that cannot be made ends as a warning with
// success, while a failed read or evaluation is a failure.
constexpr U32 ERR_CANNOT_EVALUATE = 3920;
constexpr U32 READ_CHUNK = 1u << 16;

// The last error (the compiler's 3920, a value error) becomes a warning that says the table
// was not compared.
void keepAsWarning(const DbfIndexCheck& check) {
  UtErrorKeeper& errors = utCurrentErrors();
  if (UtError* e = errors.getLastError()) *e << " (" << check.describe() << ": its keys were not compared with the table)";
  errors.setWarning();
}

// Keys can hold binary bytes, so a byte outside 0x20 to 0x7E is shown as a hex escape: the bytes
// 41 00 8E come out as A\x00\x8E.
std::string printable(const std::string& key) {
  std::string out;
  for (unsigned char c : key) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      static const char digits[] = "0123456789ABCDEF";
      out += "\\x";
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

// UPPER() and LOWER() fold only ASCII letters here; the programs that wrote the index fold the
// letters of the table's code page too. Two keys that differ only where both bytes lie outside
// ASCII may be one key folded both ways: such a record is not counted as a difference.
bool usesCaseFolding(const std::string& expression) {
  std::string upper;
  for (char c : expression) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Only the first four letters are sought, so that the abbreviated function names match as well
  // as the full ones.
  return upper.find("UPPE") != std::string::npos || upper.find("LOWE") != std::string::npos;
}

// Keys of different length do not pass. With equal lengths, 0x84 against 0x8E passes but 'a'
// against 'A' does not, because both bytes of a differing position must be 0x80 or above.
// Identical keys pass too, so the caller tests for inequality first.
bool differOnlyOutsideAscii(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && (static_cast<unsigned char>(a[i]) < 0x80 || static_cast<unsigned char>(b[i]) < 0x80))
      return false;
  return true;
}

UtStatus differs(const DbfIndexCheck& check, U32 record, const std::string& what) {
  return dbfIndexCheckFailed(check, "record " + std::to_string(record) + ": " + what);
}

// Every index entry must name a record of the table; a record at most once.
UtStatus checkEntries(const DbfIndexCheck& check, const std::vector<DbfIndexEntry>& entries, U32 records,
                      std::vector<const DbfIndexEntry*>* byRecord) {
  // One slot more than there are records lets a record number serve as the index, with slot 0
  // unused. The slots point into `entries`, which must stay unchanged while `byRecord` is in use.
  byRecord->assign(static_cast<size_t>(records) + 1, nullptr);
  for (const DbfIndexEntry& e : entries) {
    // This comes before the slot is touched: the number is read from the index and could otherwise
    // lie past the end of the vector.
    if (e.RecordNumber == 0 || e.RecordNumber > records)
      return differs(check, e.RecordNumber, "the index holds a key for a record the table does not have");
    if ((*byRecord)[e.RecordNumber]) return differs(check, e.RecordNumber, "the index holds the record twice");
    (*byRecord)[e.RecordNumber] = &e;
  }
  return UTSUCCESS;
}

}  // namespace

UtStatus DbfVerifyTable::open(const std::string& path) {
  if (bosFileOpen(path, BOS_OPEN_READ, &File)) return UTFAILURE;
  return attach(path, File.get());
}

UtStatus DbfVerifyTable::attach(const std::string& path, BosFile* file) {
  Path = path;
  // open() passes its own handle through here, and that one stays owned by File. Only a handle
  // from elsewhere is recorded as borrowed.
  if (file != File.get()) Borrowed = file;
  U64 size = 0;
  if (bosFileSize(file, &size)) return UTFAILURE;
  U8 leader[DBF_HEADER_SIZE] = {};
  U32 got = 0;
  if (bosFileRead(file, 0, leader, sizeof leader, &got)) return UTFAILURE;
  if (got < DBF_HEADER_SIZE) {
    utAddError(DBF_ERR_INVALID_FILE) << ": " << path;
    return UTFAILURE;
  }
  const U32 headerLength = utLoadLe16(&leader[8]);
  // Covers at least the fixed header, even when the stored length is smaller, and no more than the
  // file holds.
  std::vector<U8> header(std::min<U64>(size, std::max<U32>(headerLength, DBF_HEADER_SIZE)));
  if (bosFileRead(file, 0, header.data(), static_cast<U32>(header.size()), &got)) return UTFAILURE;
  header.resize(got);
  UtErrorKeeper& errors = utCurrentErrors();
  const size_t before = errors.getCount();
  if (dbfParseTableLayout(path, header, {}, Layout)) return UTFAILURE;
  // Warnings of the layout (read-only reasons) do not concern a check that only reads; those
  // recorded before this call are not its own and stay.
  while (errors.getCount() > before && errors.at(errors.getCount() - 1).isWarning()) errors.clearLastError();
  // The tests keep the subtraction from wrapping and the division from a zero width. With 1000
  // bytes, data from byte 100 and records of 50 bytes, 18 whole records fit; a header that counts
  // 20 then yields 18.
  const U64 whole = size > Layout.BeginData && Layout.RecWidth ? (size - Layout.BeginData) / Layout.RecWidth : 0;
  RecordCount = static_cast<U32>(std::min<U64>(Layout.MaxNumRecs, whole));
  return UTSUCCESS;
}

UtStatus dbfCheckIndexAgainstTable(DbfIndexCheck& check, const DbfVerifyTable& table, U64 keyCount) {
  const DbfTableLayout& layout = table.layout();
  DbfXbaseSchema schema(layout, dbfXbaseAliasOf(table.path()));
  FlatXbaseOptions options;
  options.ClipperStr = check.usesClipperStr();
  FlatIndexExpr key, condition;
  if (key.compile(check.keyExpression(), schema, options)) {
    keepAsWarning(check);
    return UTSUCCESS;
  }
  const bool filtered = !check.forExpression().empty();
  if (filtered && condition.compile(check.forExpression(), schema, options)) {
    keepAsWarning(check);
    return UTSUCCESS;
  }
  DbfKeyShape shape;
  if (!check.keyShape(key, &shape)) {
    if (utCurrentErrors().hasErrors()) return UTFAILURE;  // reopening the index failed
    utAddWarning(ERR_CANNOT_EVALUATE) << ": " << check.describe() << ": the stored form of the key "
                                      << check.keyExpression() << " is not known; its keys were not compared with the table";
    return UTSUCCESS;
  }
  std::vector<DbfIndexEntry> entries;
  if (check.readEntries(keyCount, &entries)) return UTFAILURE;
  const U32 records = table.recordCount();
  std::vector<const DbfIndexEntry*> byRecord;
  if (checkEntries(check, entries, records, &byRecord)) return UTFAILURE;

  const bool folds = usesCaseFolding(check.keyExpression());
  U32 foldedRecords = 0;
  // Unique index: the records that qualify with each key, and whether one of them holds it.
  std::map<std::string, bool> uniqueKeys;
  DbfXbaseRecord record(layout);
  std::vector<U8> buffer;
  // Sized once for the stored key length and overwritten for each record. The folding step below
  // keeps that size, because it accepts only keys of equal length.
  std::string encoded(shape.storedLength(), '\0');
  // Records of 100 bytes are read 655 at a time; a record wider than the chunk is read alone.
  const U32 perChunk = std::max<U32>(1, READ_CHUNK / layout.RecWidth);
  for (U32 first = 1; first <= records; first += perChunk) {
    const U32 count = std::min<U32>(perChunk, records - first + 1);
    buffer.resize(static_cast<size_t>(count) * layout.RecWidth);
    U32 got = 0;
    const U64 at = layout.BeginData + static_cast<U64>(first - 1) * layout.RecWidth;
    if (bosFileRead(table.file(), at, buffer.data(), static_cast<U32>(buffer.size()), &got)) return UTFAILURE;
    // attach() already cut the record count to whole records, so a short read is an error here and
    // not the normal end of the data.
    if (got < buffer.size()) {
      utAddError(DBF_ERR_INVALID_FILE) << ": " << table.path() << ": the table ends inside a record";
      return UTFAILURE;
    }
    for (U32 i = 0; i < count; ++i) {
      const U32 number = first + i;
      record.setRecord(std::span<const U8>(&buffer[static_cast<size_t>(i) * layout.RecWidth], layout.RecWidth), number);
      const DbfIndexEntry* held = byRecord[number];
      bool qualifies = true;
      FlatXbaseValue value;
      // The condition runs first and the key is evaluated only if the record qualifies, so a key
      // that cannot be computed for a record the condition leaves out does not fail the check.
      if ((filtered && condition.evaluateCondition(record, qualifies)) ||
          (qualifies && (key.evaluate(record, value) ||
                         dbfEncodeKey(shape, value, std::span<U8>(reinterpret_cast<U8*>(encoded.data()), encoded.size()))))) {
        *utCurrentErrors().getLastError() << " (" << check.describe() << ", record " << number << ")";
        return UTFAILURE;
      }
      if (!qualifies) {
        if (held) return differs(check, number, "the index holds a record that its FOR condition leaves out");
        continue;
      }
      // Taking over the index's form lets the next comparison pass, and in a unique index files
      // the record under the key the index holds.
      if (held && held->Key != encoded && folds && differOnlyOutsideAscii(held->Key, encoded)) {
        ++foldedRecords;
        encoded = held->Key;
      }
      if (held && held->Key != encoded)
        return differs(check, number,
                       "the index holds the key \"" + printable(held->Key) + "\" but the record gives \"" +
                           printable(encoded) + "\"");
      // In an index that is not unique, each qualifying record needs its own entry, and the key
      // map below stays empty.
      if (!check.isUnique()) {
        if (!held) return differs(check, number, "the record's key \"" + printable(encoded) + "\" is not in the index");
        continue;
      }
      // A new key starts as not held. If records 3 and 7 both give A and the index holds only 7,
      // the flag is false after 3 and true after 7; a further held record with A would fail.
      bool& holderFound = uniqueKeys[encoded];
      if (held && holderFound)
        return differs(check, number, "a unique index holds the key \"" + printable(encoded) + "\" twice");
      holderFound = holderFound || held;
    }
  }
  // This has to wait for the last record, because any of the records that give a key may be the
  // one that holds it.
  for (const auto& [k, holderFound] : uniqueKeys)
    if (!holderFound) return dbfIndexCheckFailed(check, "the key \"" + printable(k) + "\" of the table is not in the unique index");
  if (foldedRecords)
    utAddWarning(ERR_CANNOT_EVALUATE) << ": " << check.describe() << ": the keys of " << foldedRecords
                                      << " records differ only in letters outside ASCII, which the key's case function "
                                         "folds by the table's code page; they were taken as the index holds them";
  return UTSUCCESS;
}
