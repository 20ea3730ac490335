// A table's validated layout: the header and column descriptors of a .dbf file checked and
// turned into columns with offsets, widths, types and null-flag ranks. dbfParseTableLayout
// fills a DbfTableLayout or records exactly one error (4015/4016, file name appended).
#pragma once
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dbase/table/dbf_format.h"
#include "flat/shared_desc.h"
#include "util/status.h"
#include "util/types.h"

// The bitmap of the hidden _NullFlags column (or of the record being inserted). Column k
// (its 1-based NullFlagNum) is NULL when bit (k - 1) mod 8 of byte (k - 1) div 8 is set.
class DbfNullFlagsField {
 public:
  U32 FieldOffset = 0;          // where the bitmap lies in the record
  U16 Width = 0;                // bytes of the bitmap in the record
  std::vector<U8> nullFlags;    // Width bytes, at least 1

  void initialize(U32 offset, U16 width);
  void initialize(const DbfNullFlagsField& other) { *this = other; }
  // Out-of-range ranks read as not NULL and are ignored when set.
  bool isValueNull(U32 k) const;
  void setValueNull(U32 k, bool on);
  // Copies the bitmap from a record buffer (bytes past the buffer's end are left as zero).
  void loadFromRecord(std::span<const U8> record);
  void storeToRecord(std::span<U8> record) const;
};

// One visible column. It is the engine's column too: publishToEngine copies the name, type,
// width, precision, scale and nullability into the FlatSharedField part, which the SQL bridge
// declares and describes columns from.
struct DbfSharedField : FlatSharedField {
  std::string Name;             // as stored, upper-cased when the connection asks for it
  U8 FileType = 0;              // type letter in the file
  U8 NativeType = 0;            // internal letter: C N F D L M G P B I T Y b
  U32 FieldOffset = 0;          // offset in the record (the deletion flag is byte 0)
  U16 Width = 0;                // stored width
  U8 Scale = 0;                 // decimal count (N, F); 4 for Y
  U32 NullFlagNum = 0;          // VFP nullable column: 1-based rank in _NullFlags, else 0
  U8 Flags = 0;                 // descriptor byte 18 as kept (0 outside VFP files)
  U8 MdxTag = 0;                // descriptor byte 31
  U32 Ordinal = 0;              // 1-based position among the descriptors, system columns counted
  U32 Precision = 0;            // for C N F I Y; 0 where the type-information row decides
  bool ApplyTranslation = true; // character translation applies to the stored bytes
  U32 TextOctetLength = 0;      // translated C column: bytes of its longest application form (0: Width)
  bool Nullable = true;
  bool NullMeansDefaultValue = false;  // I, Y, b without the nullable flag
  // A NULL written reads back as NULL. Without a null flag a NULL is stored as the column's
  // empty value, which for I, Y and b (binary numbers) and for Visual FoxPro memos reads as 0
  // or '' again: such a column is described as not nullable (SQL_NO_NULLS).
  bool HoldsNull = true;

  bool isMemo() const;          // M G P B: the record holds a memo block reference
  bool getApplyTranslation() const { return ApplyTranslation; }
  // Fills the engine's view of the column; `rowPrecision` is the type-information row's
  // column size, used where the type itself does not fix the precision.
  void publishToEngine(U32 rowPrecision, bool updatable);
};

// What the connection contributes to validation.
struct DbfLayoutOptions {
  bool ReadOnly = false;                 // the file was opened read-only
  bool InsideDatabaseContainer = false;  // the connection works inside a .dbc
  bool ContainerReadOnly = false;        // ... and that container is read-only
  bool SupportsNotNull = false;
  bool UpperCaseNames = false;
  bool AlwaysApplyTranslation = false;
  bool ExtraPrecisionForDecimals = false;
};

struct DbfTableLayout {
  U8 Version = 0;
  U8 TableFlags = 0;
  U16 RecWidth = 0;
  U16 BeginData = 0;
  U32 MaxNumRecs = 0;
  MemoType MemoVersion = DBASE3;
  ProductionIndexType ProductionIndex = DBF_NO_PRODUCTION;
  bool IsVfp = false;           // version byte 0x30: field flags, _NullFlags, back-link
  bool HasMemo = false;         // a memo-like column exists
  bool ReadOnly = false;
  U32 TerminatorOffset = 0;     // file offset of the 0x0D after the descriptors
  std::vector<DbfSharedField> Fields;
  std::unique_ptr<DbfNullFlagsField> pNullFlags;        // null when no _NullFlags column
  std::unique_ptr<DbfNullFlagsField> pNullInsertFlags;  // with NOT NULL support only
  std::string pOwnerDatabase;   // back-link path; empty for a free table

  U32 getNumFields() const { return static_cast<U32>(Fields.size()); }
  // Case-insensitive name lookup; null when absent.
  const DbfSharedField* getFieldFromName(std::string_view name) const;
  // Bytes a cursor's record buffer needs (the record plus 0x1A 0x00).
  U32 getRecordBufferAllocLength() const { return RecWidth + 2u; }
  U64 recordOffset(U32 recordNumber) const {
    return BeginData + static_cast<U64>(recordNumber - 1) * RecWidth;
  }
};

// Validates the start of a table file: `header` holds the file's first bytes, at least up to
// the back-link area (reading min(file size, header length) bytes is enough for a valid file).
// On failure records 4015 (invalid) or 4016 (encrypted) with `fileName` and leaves `layout`
// unspecified. Warnings 1294 and 1295 mark the layout read-only and do not fail.
UtStatus dbfParseTableLayout(std::string_view fileName, std::span<const U8> header,
                             const DbfLayoutOptions& options, DbfTableLayout& layout);

// True for a type letter that the format accepts in a descriptor.
bool dbfIsAcceptedTypeLetter(U8 letter);
// True for internal types whose record bytes are a memo block reference.
bool dbfIsMemoType(U8 nativeType);
