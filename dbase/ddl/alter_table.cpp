// ALTER TABLE; see alter_table.h.
#include "dbase/ddl/alter_table.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "dbase/ddl/ddl_support.h"
#include "dbase/ddl/index_ddl_support.h"
#include "dbase/ddl/index_replacement.h"
#include "dbase/ddl/pack_table.h"
#include "dbase/frame/connection.h"
#include "dbase/frame/error_helpers.h"
#include "dbase/frame/statement.h"
#include "dbase/table/dbf_table_source.h"
#include "flat/engine_errors.h"
#include "flat/syntax_error.h"
#include "util/error.h"
#include "util/file.h"
#include "util/path.h"
#include "util/strings.h"

namespace {

// Upper bound in bytes for one read of old records; rewrite() turns it into a whole number of
// records, so no record is split between two reads.
constexpr U32 COPY_CHUNK = 64 * 1024;
constexpr U32 DBF_ERR_COLUMN_IN_INDEX = 4424;

// A column of the new layout: its descriptor and where its bytes come from.
struct LayoutColumn {
  std::vector<U8> Descriptor;  // 32 bytes
  U32 Width = 0;
  // These two fields tie a new column to the old record. They keep their old values even when an
  // earlier column is dropped, because the old bytes do not move.
  S32 OldOffset = -1;          // in the old record; -1 for a new column
  S32 OldNullBit = -1;         // its null flag in the old _NullFlags; -1 when none
  bool Nullable = false;       // has a null flag in the new layout
  bool Binary = false;         // starts as zero bytes rather than blanks
  bool Memo = false;
};

// Deletes a file as part of undoing work. Errors that the failed delete adds are cut off again, so
// the error that caused the undo stays the last one reported.
void discard(const std::string& path) {
  const size_t mark = utCurrentErrors().getCount();
  if (bosFileDelete(path)) utCurrentErrors().truncate(mark);
}

// Type B depends on the table: in a Visual FoxPro table it is a double stored in the record,
// elsewhere a memo pointer.
bool isMemoType(U8 type, bool vfp) { return type == 'M' || type == 'G' || type == 'P' || (type == 'B' && !vfp); }

// Only Visual FoxPro tables store these types as binary numbers or pointers. In other tables a new
// column starts as blanks, memo columns included.
bool startsBinary(U8 type, bool vfp) {
  return vfp && (type == 'I' || type == 'Y' || type == 'T' || type == 'B' || type == 'M' || type == 'G' || type == 'P');
}

// Returns UTFAILURE itself, so a caller can record the reason and leave in one return statement.
UtStatus refuse(std::string_view why, const std::string& path) {
  flatAddError(FLAT_ERR_NOT_SUPPORTED, "Optional feature not implemented: ALTER TABLE ") << why << ": " << path;
  return UTFAILURE;
}

}  // namespace

DbfAlterTableDesc::DbfAlterTableDesc(DbfStatement& statement)
    : Connection(statement.getDbfOwnerCon()), Columns(statement) {}

// The base class parses the text into AddColumns, which are then copied to Columns for checking.
// Columns is emptied first, so a second parse on the same object does not add to the columns of
// the first.
UtStatus DbfAlterTableDesc::parse(std::string_view text) {
  if (dbfRefuseContainerDdl(Connection, "ALTER TABLE")) return UTFAILURE;
  if (FlatAlterTableDesc::parse(text)) return UTFAILURE;
  Columns.clearColumnDefinitions();
  for (const FlatColumnDefinition& c : AddColumns) Columns.addColumnDefinition(c);
  return Columns.prepareColumns();
}

// rewrite() has many early returns, so the restore stands here, where it runs after success and
// failure alike. The status is kept from before the restore.
UtStatus DbfAlterTableDesc::execute() {
  const UtStatus st = rewrite();
  dbfRestoreTable(Connection);
  return st;
}

// Works in three stages: read and check the old layout, build the altered table and its indexes
// under temporary names, then swap them in. Until the fail lambda is defined an error simply
// returns; after it an error must also remove the temporary files.
UtStatus DbfAlterTableDesc::rewrite() {
  if (dbfRefuseContainerDdl(Connection, "ALTER TABLE")) return UTFAILURE;
  std::string path, oldMemo;
  DbfExclusiveHold hold;
  if (dbfTakeTableForRewrite(Connection, Qualifier, TableName, path, oldMemo, hold)) return UTFAILURE;
  // Borrowed from hold, which owns the open file, so the pointer must not be used after
  // hold.release().
  BosFile* table = hold.Files[0].get();

  // The old header and columns.
  U8 head[DBF_HEADER_SIZE];
  U32 got = 0;
  DbfFileHeader h;
  if (bosFileRead(table, 0, head, sizeof head, &got)) return UTFAILURE;
  // A header of 32 bytes or less has no room for columns, and a zero record length would later be
  // a divisor when the chunk size is computed.
  if (got < DBF_HEADER_SIZE || !h.decode(head) || h.HeaderLength <= DBF_HEADER_SIZE || h.RecordLength == 0) {
    addError(DBF_ERR_INVALID_FILE) << ": " << path;
    return UTFAILURE;
  }
  std::vector<U8> header(h.HeaderLength);
  if (bosFileRead(table, 0, header.data(), h.HeaderLength, &got)) return UTFAILURE;
  if (got < h.HeaderLength) {
    addError(DBF_ERR_INVALID_FILE) << ": " << path;
    return UTFAILURE;
  }
  // The high half of the version byte decides: 0x30 and 0x31 both count as Visual FoxPro, while
  // 0x03 does not.
  const bool vfp = (h.Version & 0xF0) == 0x30;
  const DbfTableType type = Connection.getCreateType();
  const bool fox3Connection = type == DBF_FOXPRO_3 || type == DBF_FOXPRO_3_DB;
  // The table and the connection must agree only when columns are added. A plain DROP COLUMN works
  // under either create type.
  if (!AddColumns.empty() && vfp != fox3Connection)
    return refuse(vfp ? "can add columns to a Visual FoxPro table only with CreateType=FOXPRO30"
                      : "can add Visual FoxPro columns only to a Visual FoxPro table",
                  path);

  std::vector<LayoutColumn> layout;
  S32 nullFlagsOffset = -1;
  U32 nullFlagsWidth = 0;
  S32 nullBits = 0;
  bool dropped = false;
  size_t at = DBF_HEADER_SIZE;
  // Byte 0 of a record is the deletion flag, so the first column starts at 1.
  U32 offset = 1;
  for (; at + DBF_FIELD_DESC_SIZE <= h.HeaderLength && header[at] != DBF_HEADER_TERMINATOR; at += DBF_FIELD_DESC_SIZE) {
    DbfFieldDescriptor d;
    d.decode(std::span<const U8>(header).subspan(at, DBF_FIELD_DESC_SIZE));
    const U32 width = d.Type == 'C' ? d.wideWidth() : d.Width;
    if (vfp && (d.Type == 'V' || d.Type == 'Q' || d.Type == 'W'))
      return refuse("of a table with variable-length columns is not supported yet", path);
    // The null flags column is not carried over as a column. Its place is remembered for reading
    // old flags, and a new one is built below to fit the new set of nullable columns.
    if (vfp && d.Type == '0') {
      nullFlagsOffset = static_cast<S32>(offset);
      nullFlagsWidth = width;
    } else {
      LayoutColumn c;
      c.Descriptor.assign(header.begin() + at, header.begin() + at + DBF_FIELD_DESC_SIZE);
      c.Width = width;
      c.OldOffset = static_cast<S32>(offset);
      c.Nullable = vfp && (d.Flags & DBF_FIELD_NULLABLE);
      // The bit is counted before the drop test, because a dropped column still occupies its bit
      // in the old records. With nullable A, B and C, dropping B leaves C with old bit 2.
      if (c.Nullable) c.OldNullBit = nullBits++;
      c.Memo = isMemoType(d.Type, vfp);
      if (!DropColumn.empty() && bosEqualsAsciiCi(d.name(), DropColumn)) dropped = true;
      else layout.push_back(std::move(c));
    }
    offset += width;
  }
  // The walk must end exactly on the terminator, since the bytes from there on are copied later.
  // The widths must also fit the record length, or the column copies below would read beyond a
  // record.
  if (at >= h.HeaderLength || header[at] != DBF_HEADER_TERMINATOR || offset > h.RecordLength) {
    addError(DBF_ERR_INVALID_FILE) << ": " << path;
    return UTFAILURE;
  }
  if (!DropColumn.empty() && !dropped) {
    addFlatSyntaxError(3822) << ": " << DropColumn << " is not a column of " << path;
    return UTFAILURE;
  }
  if (layout.empty()) {
    addFlatSyntaxError(3822) << ": " << DropColumn << " is the table's only column";
    return UTFAILURE;
  }
  // The table's indexes are rebuilt over the altered table from their own key and FOR texts.
  // An index that reads the dropped column could not be, so the statement is refused before
  // anything changes: the index has to be dropped first.
  std::string tempTable;
  if (bosTemporaryName(path, 2, &tempTable)) return UTFAILURE;
  // Names this statement takes or may take, handed to the index search. Both memo extensions are
  // listed because the kind of a new memo file is settled only further down.
  std::vector<std::string> inUse = {tempTable};
  if (!oldMemo.empty()) inUse.push_back(oldMemo);
  for (const char* memoExtension : {Connection.getDbtExt(), Connection.getFptExt()}) {
    std::string name;
    const std::string memo = dbfCompanionPath(path, Connection.getDbfExt(), memoExtension);
    inUse.push_back(memo);
    if (bosTemporaryName(memo, 2, &name) == UTSUCCESS) inUse.push_back(name);
  }
  DbfIndexReplacement indexes;
  if (indexes.find(path, inUse)) return UTFAILURE;
  if (!DropColumn.empty()) {
    const std::string user = indexes.indexUsingColumn(DropColumn);
    if (!user.empty()) {
      addError(DBF_ERR_COLUMN_IN_INDEX) << ": " << DropColumn << " is used by the index " << user;
      return UTFAILURE;
    }
  }
  // The columns a production .mdx tag's key names keep their mark (byte 31).
  std::vector<std::string> mdxColumns;
  for (const DbfIndexDefinition& d : indexes.productionMdxDefinitions())
    for (const std::string& n : dbfColumnNamesIn(d.KeyExpr)) mdxColumns.push_back(n);
  for (size_t i = 0; i < Columns.getNumberOfColumns(); ++i) {
    const std::string& name = Columns.getColumnDefinition(i).Name;
    // The layout already lacks the dropped column, so its name may be used again, and it already
    // holds the columns added so far, so a name added twice is refused too.
    for (const LayoutColumn& c : layout) {
      DbfFieldDescriptor existing;
      existing.decode(c.Descriptor);
      if (bosEqualsAsciiCi(existing.name(), name)) {
        addFlatSyntaxError(3822) << ": " << name << " is already a column of " << path;
        return UTFAILURE;
      }
    }
    LayoutColumn c;
    bool memo = false;
    DbfFieldDescriptor d = Columns.describeColumn(i, 0, c.Width, memo);
    c.Nullable = vfp && Connection.SupportsNotNull && Columns.getColumnDefinition(i).AllowNull;
    if (c.Nullable) d.Flags |= DBF_FIELD_NULLABLE;
    c.Memo = memo;
    c.Binary = startsBinary(d.Type, vfp);
    c.Descriptor.assign(DBF_FIELD_DESC_SIZE, 0);
    d.encode(c.Descriptor);
    layout.push_back(std::move(c));
  }

  // The new header: the old 32 bytes, the descriptors with new displacements, the null flags,
  // the terminator and whatever followed it (the Visual FoxPro back-link).
  const bool fox = dbfIsFoxType(type) || vfp || h.Version == DBF_FOXPRO_WITH_MEMO;
  std::vector<U8> out(header.begin(), header.begin() + DBF_HEADER_SIZE);
  U32 newOffset = 1;
  U32 newBits = 0;
  bool hasMemo = false;
  // Displacements are written for FoxPro layouts only: widths 8 and 30 give 1 and 9, and the next
  // column starts at 39. The index mark is set or cleared for every column, so a stale mark does
  // not survive.
  for (LayoutColumn& c : layout) {
    if (fox) utStoreLe32(&c.Descriptor[12], newOffset);
    DbfFieldDescriptor named;
    named.decode(c.Descriptor);
    const std::string upper = strUpperCopy(named.name());
    c.Descriptor[DBF_FIELD_MDX_TAG_OFFSET] =
        std::find(mdxColumns.begin(), mdxColumns.end(), upper) != mdxColumns.end() ? 1 : 0;
    out.insert(out.end(), c.Descriptor.begin(), c.Descriptor.end());
    newOffset += c.Width;
    if (c.Nullable) ++newBits;
    hasMemo = hasMemo || c.Memo;
  }
  const U32 flagsOffset = newOffset;
  // One bit per nullable column, rounded up to bytes: 8 columns need 1 byte, 9 need 2, and none
  // means no null flags column at all.
  const U32 flagsWidth = (newBits + 7) / 8;
  if (flagsWidth) {
    DbfFieldDescriptor d;
    std::memcpy(d.Name, DBF_NULL_FLAGS_NAME.data(), DBF_NULL_FLAGS_NAME.size());
    d.Type = '0';
    d.Width = static_cast<U8>(flagsWidth);
    d.Flags = DBF_FIELD_SYSTEM | DBF_FIELD_BINARY;
    d.Displacement = flagsOffset;
    std::vector<U8> bytes(DBF_FIELD_DESC_SIZE, 0);
    d.encode(bytes);
    out.insert(out.end(), bytes.begin(), bytes.end());
    newOffset += flagsWidth;
  }
  out.insert(out.end(), header.begin() + at, header.end());
  // Both lengths are stored in 16 bits; without this check the casts below would turn 65536 into
  // 0.
  if (newOffset > 0xFFFF || out.size() > 0xFFFF) {
    addFlatSyntaxError(3829) << ": " << 0xFFFF;
    return UTFAILURE;
  }
  const bool hadMemo = !oldMemo.empty();
  DbfFileHeader nh = h;
  nh.HeaderLength = static_cast<U16>(out.size());
  nh.RecordLength = static_cast<U16>(newOffset);
  if (!indexes.hasProduction()) nh.TableFlags &= static_cast<U8>(~DBF_TABLE_HAS_PRODUCTION);
  // Visual FoxPro records the presence of a memo file in a flag bit, the other formats in the
  // version byte. A table whose memo state does not change keeps both as they were.
  if (hasMemo && !hadMemo) {
    if (vfp) nh.TableFlags |= DBF_TABLE_HAS_MEMO;
    else if (type == DBF_DBASE_4 || type == DBF_DBASE_5) nh.Version = 0x8B;
    else if (dbfIsFoxType(type)) nh.Version = DBF_FOXPRO_WITH_MEMO;
    else nh.Version = 0x83;
  } else if (!hasMemo && hadMemo) {
    if (vfp) nh.TableFlags &= static_cast<U8>(~DBF_TABLE_HAS_MEMO);
    else nh.Version = DBF_DBASE3_FILE;
  }
  nh.encode(out);
  const bool foxMemo = vfp || nh.Version == DBF_FOXPRO_WITH_MEMO;
  const std::string newMemo =
      hasMemo && !hadMemo
          ? dbfCompanionPath(path, Connection.getDbfExt(), foxMemo ? Connection.getFptExt() : Connection.getDbtExt())
          : std::string();

  // The table under its temporary name.
  std::string tempMemo;
  if (!newMemo.empty() && bosTemporaryName(newMemo, 2, &tempMemo)) return UTFAILURE;
  BosFilePtr fresh;
  // Deletes whatever lies under the temporary name, so it must never run while the old table is
  // there, that is, between a successful exchange and its reversal. The file is closed before it
  // is deleted.
  auto fail = [&]() {
    fresh.reset();
    discard(tempTable);
    if (!tempMemo.empty()) discard(tempMemo);
    return UTFAILURE;
  };
  if (bosFileOpen(tempTable, BOS_OPEN_EXCLUSIVE | BOS_OPEN_CREATE_READ_WRITE, &fresh)) return fail();
  if (bosFileWrite(fresh.get(), 0, out.data(), static_cast<U32>(out.size()))) return fail();
  const U32 oldWidth = h.RecordLength;
  // With 60-byte records this gives 1092 records, or 65520 bytes, per read.
  const U32 perChunk = std::max<U32>(1, COPY_CHUNK / oldWidth);
  std::vector<U8> in(static_cast<size_t>(perChunk) * oldWidth), rec(newOffset), written;
  U64 writeAt = out.size();
  for (U32 first = 0; first < h.NumRecords; first += perChunk) {
    const U32 count = std::min(perChunk, h.NumRecords - first);
    if (bosFileRead(table, h.HeaderLength + static_cast<U64>(first) * oldWidth, in.data(), count * oldWidth, &got))
      return fail();
    // The file ends before the record count in its header is reached; the statement fails rather
    // than write a table with fewer records.
    if (got < count * oldWidth) {
      addError(DBF_ERR_INVALID_FILE) << ": " << path;
      return fail();
    }
    written.clear();
    for (U32 r = 0; r < count; ++r) {
      const U8* old = in.data() + static_cast<size_t>(r) * oldWidth;
      // Zeroing the whole record clears all null flags and gives new binary columns their starting
      // value, so only the blank ones need filling below.
      std::fill(rec.begin(), rec.end(), 0);
      rec[0] = old[0];
      U32 pos = 1;
      U32 bit = 0;
      for (const LayoutColumn& c : layout) {
        if (c.OldOffset >= 0) std::memcpy(&rec[pos], old + c.OldOffset, c.Width);
        else if (!c.Binary) std::memset(&rec[pos], ' ', c.Width);
        // Bits are numbered afresh in the new order. In the example of A, B and C with B dropped,
        // C's flag is read from old bit 2 and written to new bit 1.
        if (c.Nullable) {
          bool isNull = c.OldOffset < 0;  // a new nullable column starts NULL
          if (c.OldNullBit >= 0 && nullFlagsOffset >= 0 && static_cast<U32>(c.OldNullBit / 8) < nullFlagsWidth)
            isNull = (old[nullFlagsOffset + c.OldNullBit / 8] >> (c.OldNullBit % 8)) & 1;
          if (isNull) rec[flagsOffset + bit / 8] |= static_cast<U8>(1u << (bit % 8));
          ++bit;
        }
        pos += c.Width;
      }
      written.insert(written.end(), rec.begin(), rec.end());
    }
    if (!written.empty() && bosFileWrite(fresh.get(), writeAt, written.data(), static_cast<U32>(written.size())))
      return fail();
    writeAt += written.size();
  }
  const U8 eof = DB_D3EOF;
  // The file must be closed here because the index build opens it again exclusively, and synced
  // before it can take the original's place.
  if (bosFileWrite(fresh.get(), writeAt, &eof, 1) || bosFileSync(fresh.get()) || bosFileClose(&fresh)) return fail();
  // The indexes are built from the altered table while it still lies under its temporary name
  // (held from now on, so that no other program opens it before its indexes are in place).
  DbfExclusiveHold altered;
  if (!indexes.empty() && (dbfHoldExclusively({tempTable}, altered) ||
                           indexes.build(path, altered.Files[0].get(), dbfIndexSortMemory())))
    return fail();

  // A new memo file goes into place before the table that needs it.
  if (!newMemo.empty()) {
    BosFilePtr memo;
    const std::vector<U8> block = dbfNewMemoHeader(type, newMemo);
    if (bosFileOpen(tempMemo, BOS_OPEN_EXCLUSIVE | BOS_OPEN_CREATE_READ_WRITE, &memo) ||
        bosFileWrite(memo.get(), 0, block.data(), static_cast<U32>(block.size())) || bosFileSync(memo.get()) ||
        bosFileClose(&memo) || bosrname(tempMemo, newMemo))
      return fail();
  }
  // Up to this point the original table is untouched. A memo already renamed into place is no
  // longer under its temporary name, so it is removed separately from fail().
  if (bosFileExchange(path, tempTable)) {
    if (!newMemo.empty()) discard(newMemo);
    return fail();
  }
  // The old table lies under the temporary name now: the built indexes go into place, and a
  // failure puts back the old indexes, then the old table (and removes a new memo).
  if (indexes.commit()) {
    const size_t mark = utCurrentErrors().getCount();
    if (bosFileExchange(path, tempTable)) {
      // The altered table stays, with its old files under the temporary name.
      utCurrentErrors().truncate(mark);
      return UTFAILURE;
    }
    if (!newMemo.empty()) discard(newMemo);
    return fail();
  }
  // The altered table and its indexes are in place whatever follows, so clean-up failures are
  // warnings.
  indexes.discardOld();
  // The hold still has the old table and memo open, so it is let go before they are deleted.
  hold.release();
  if (bosFileDelete(tempTable)) utCurrentErrors().setWarning();
  if (!hasMemo && hadMemo && bosFileDelete(oldMemo)) utCurrentErrors().setWarning();
  return UTSUCCESS;
}
