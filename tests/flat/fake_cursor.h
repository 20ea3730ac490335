// An in-memory table format for engine tests: tables of C, N, D, L, M, I columns held as
// stored texts, served through the FlatCursor contract (long values in pieces of 7 bytes).
#pragma once
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "flat/cursor.h"
#include "flat/engine_errors.h"
#include "util/endian.h"
#include "util/error.h"

// Width pads C and N values when they are read. Width and Scale together fit a number to the
// column when it is written.
struct FakeColumn {
  std::string Name;
  char Type;
  U32 Width;
  S16 Scale;
};

// Rows and Deleted run in parallel, and record n is at index n - 1. Deleting sets a flag and keeps
// the row, so record numbers stay stable.
struct FakeTable {
  std::unique_ptr<FlatChangesFile> Desc;
  std::vector<FakeColumn> Columns;
  std::vector<std::vector<std::string>> Rows;  // stored forms; "" is blank/empty
  std::vector<bool> Deleted;
  std::string LastLegacy;
  int Opens = 0;
};

// Owns the tables, while cursors keep plain pointers and references into it, so it must outlive
// them.
class FakeSource : public FlatCursorSource {
 public:
  // The returned reference stays valid when more tables are added, because a std::map doesn't move
  // its elements.
  FakeTable& addTable(const std::string& name, std::vector<FakeColumn> columns) {
    auto& t = Tables[name];
    t.Desc = std::make_unique<FlatChangesFile>();
    t.Desc->setIdentifiers("/data/" + name + ".dbf");
    for (const FakeColumn& c : columns) {
      auto f = std::make_unique<FlatSharedField>();
      f->setName(c.Name);
      f->setType(c.Type);
      f->setWidth(c.Width);
      f->setScale(c.Scale);
      t.Desc->addField(std::move(f));
    }
    t.Desc->setInitialized(true);
    // Moved last, because the loop above still reads the columns.
    t.Columns = std::move(columns);
    return t;
  }
  // The row needs one text per column, in column order. Going through here keeps Rows, Deleted and
  // the descriptor's record count in step.
  void addRow(FakeTable& t, std::vector<std::string> row) {
    t.Rows.push_back(std::move(row));
    t.Deleted.push_back(false);
    t.Desc->setRecordCount(static_cast<U32>(t.Rows.size()));
  }
  UtStatus allocCursor(FlatCursor*& cursor) override;
  std::map<std::string, FakeTable> Tables;
  std::vector<std::string> OpenedNames;
};

// An edit runs from prepareForInsert or prepareForUpdate through updateField to insertRecord or
// updateRecord. Work holds the row in between and is emptied at the end, and getFieldData uses
// that emptiness to choose its source.
class FakeCursor : public FlatFileCursor {
 public:
  explicit FakeCursor(FakeSource& source) : Source(source) {}

  UtStatus openTable(std::string_view qualifier, std::string_view, std::string_view tableName, FlatGlobalInfo&,
                     std::string_view legacyText) override {
    std::string name(tableName);
    if (!qualifier.empty()) name = std::string(qualifier) + "/" + name;
    // Logged before the search, so names that aren't found are recorded too. Qualifier "sub" with
    // table "t" is looked up as "sub/t", ignoring case.
    Source.OpenedNames.push_back(name);
    for (auto& [key, t] : Source.Tables) {
      if (flatEqualsIgnoreCaseForTest(key, name)) {
        Table = &t;
        t.LastLegacy = legacyText;
        ++t.Opens;
        File = t.Desc.get();
        return UTSUCCESS;
      }
    }
    utAddError(UT_ERR_FILE_NOT_FOUND) << "no table file " << name;
    return UTFAILURE;
  }
  UtStatus getNewFirstRecord(bool& atEnd, FlatIndexRange*) override {
    Position = 0;
    return getNextRecord(atEnd);
  }
  // Position is the number of the last record visited, 0 before the first. With three rows and the
  // second deleted, calls give records 1 and 3 and then the end.
  UtStatus getNextRecord(bool& atEnd) override {
    while (Position < Table->Rows.size()) {
      ++Position;
      if (!Table->Deleted[Position - 1]) {
        setCurrent(static_cast<U32>(Position));
        atEnd = false;
        return UTSUCCESS;
      }
    }
    // The end also clears the record handle to 0, which getRandomRecord reports as missing.
    setCurrent(0);
    atEnd = true;
    return UTSUCCESS;
  }
  // A missing or deleted record is still a successful call; the outcome is in status, and the
  // cursor stays on its former record.
  UtStatus getRandomRecord(const U8* handle, U8& status) override {
    const U32 n = utLoadLe32(handle);
    if (n == 0 || n > Table->Rows.size()) {
      status = FLAT_RECORD_MISSING;
      return UTSUCCESS;
    }
    status = Table->Deleted[n - 1] ? FLAT_RECORD_DELETED : FLAT_RECORD_OK;
    if (status == FLAT_RECORD_OK) setCurrent(n);
    return UTSUCCESS;
  }
  UtStatus getFieldData(U16 column, FlatDataValue& value) override {
    // During an edit the pending values are read, otherwise the stored row, which needs a current
    // record.
    const std::string& s = Work.empty() ? Table->Rows[Current - 1][column] : Work[column];
    const FakeColumn& c = Table->Columns[column];
    const bool blank = s.find_first_not_of(' ') == std::string::npos;
    // Blank text means null for each type but C, where blanks are a value.
    if (blank && c.Type != 'C') {
      value.nullifyValue();
      return UTSUCCESS;
    }
    switch (c.Type) {
      case 'C':
        // Padded is a member, so the text outlives this call, until the next C or N read replaces
        // it. C text is padded on the right and cut at Width, N text is padded on the left.
        Padded = s;
        Padded.resize(c.Width, ' ');
        value.setString(Padded);
        return UTSUCCESS;
      case 'N': {
        Padded = std::string(c.Width > s.size() ? c.Width - s.size() : 0, ' ') + s;
        value.setString(Padded);
        return UTSUCCESS;
      }
      case 'D':
        value.setDate({static_cast<S16>(std::stoi(s.substr(0, 4))), static_cast<U16>(std::stoi(s.substr(4, 2))),
                       static_cast<U16>(std::stoi(s.substr(6, 2)))});
        return UTSUCCESS;
      case 'L': value.setBit(s == "T"); return UTSUCCESS;
      case 'I': value.setS32(std::stoi(s)); return UTSUCCESS;
      case 'M': {
        // The value's offset selects the piece. For 16 characters, offset 0 gives 7 with 9
        // remaining, and offset 14 gives the last 2 with 0 remaining. Clamping the offset keeps
        // substr from throwing past the end.
        const size_t off = value.getOffset();
        const size_t n = std::min<size_t>(7, s.size() - std::min(off, s.size()));
        value.setString(std::string_view(s).substr(std::min(off, s.size()), n));
        value.setBytesRemaining(s.size() - std::min(off, s.size()) - n);
        return UTSUCCESS;
      }
      default: value.nullifyValue(); return UTSUCCESS;
    }
  }
  UtStatus prepareForInsert() override {
    // Each column starts out empty, so one that is never set reads back as null, or as blanks for
    // type C.
    Work.assign(Table->Columns.size(), "");
    Current = 0;
    return UTSUCCESS;
  }
  UtStatus prepareForUpdate() override {
    Work = Table->Rows[Current - 1];
    return UTSUCCESS;
  }
  UtStatus updateField(U16 column, FlatDataValue& value) override {
    const FakeColumn& c = Table->Columns[column];
    if (value.isValueNull()) {
      Work[column] = "";
      return UTSUCCESS;
    }
    char buf[400];
    size_t n = 0;
    switch (c.Type) {
      case 'C':
      case 'M':
        if (value.convertData(INTERNAL_TYPE_STRING, buf, sizeof buf, 0, 0, &n)) return UTFAILURE;
        Work[column].assign(buf, n);
        return UTSUCCESS;
      case 'N': {
        // Converting to a decimal first applies the column's width and scale, so the stored text
        // is already fitted to them.
        InternalDecimal d;
        if (value.convertData(INTERNAL_TYPE_DECSTRUCT, &d, 0, static_cast<U16>(c.Width), c.Scale)) return UTFAILURE;
        FlatDataValue v;
        v.setRaw(&d, sizeof d);
        v.setFormat(INTERNAL_TYPE_DECSTRUCT);
        if (v.convertData(INTERNAL_TYPE_STRING, buf, sizeof buf, 0, 0, &n)) return UTFAILURE;
        Work[column].assign(buf, n);
        return UTSUCCESS;
      }
      case 'D': {
        BaseDate d;
        if (value.convertData(INTERNAL_TYPE_DATE, &d)) return UTFAILURE;
        // Eight digits, such as 20240131, which getFieldData splits at positions 4 and 6.
        std::snprintf(buf, sizeof buf, "%04d%02u%02u", d.Year, d.Month, d.Day);
        Work[column] = buf;
        return UTSUCCESS;
      }
      case 'L': {
        U16 v;
        if (value.convertData(INTERNAL_TYPE_U16, &v)) return UTFAILURE;
        Work[column] = v ? "T" : "F";
        return UTSUCCESS;
      }
      case 'I': {
        S32 v;
        if (value.convertData(INTERNAL_TYPE_S32, &v)) return UTFAILURE;
        Work[column] = std::to_string(v);
        return UTSUCCESS;
      }
      default: return UTSUCCESS;
    }
  }
  UtStatus insertRecord() override {
    // addRow takes its own copy of Work, so clearing afterwards is harmless and sends reads back
    // to the stored rows.
    Source.addRow(*Table, Work);
    Work.clear();
    setCurrent(static_cast<U32>(Table->Rows.size()));
    return UTSUCCESS;
  }
  UtStatus updateRecord() override {
    Table->Rows[Current - 1] = Work;
    Work.clear();
    return UTSUCCESS;
  }
  UtStatus deleteRecord() override {
    Table->Deleted[Current - 1] = true;
    return UTSUCCESS;
  }

 private:
  static bool flatEqualsIgnoreCaseForTest(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
  }
  // Keeps the record number and the handle bytes equal; getRandomRecord decodes the same
  // little-endian form.
  void setCurrent(U32 n) {
    Current = n;
    utStoreLe32(RecordHandle, n);
  }
  FakeSource& Source;
  FakeTable* Table = nullptr;
  size_t Position = 0;
  U32 Current = 0;
  std::string Padded;
  std::vector<std::string> Work;
};

// Defined here because FakeCursor must be complete. The source keeps no pointer to the new cursor,
// so whoever receives it has to free it.
inline UtStatus FakeSource::allocCursor(FlatCursor*& cursor) {
  cursor = new FakeCursor(*this);
  return UTSUCCESS;
}
