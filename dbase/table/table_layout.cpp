// Validation of a .dbf header and its column descriptors into a DbfTableLayout.
#include "dbase/table/table_layout.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "util/error.h"

namespace {

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

std::string hexByte(U8 b) {
  static const char digits[] = "0123456789ABCDEF";
  return std::string("0x") + digits[b >> 4] + digits[b & 15];
}

// A column type as the file has it: the letter when it is one, and its byte.
std::string typeLetter(U8 b) {
  return b > 32 && b < 127 ? "'" + std::string(1, static_cast<char>(b)) + "' (" + hexByte(b) + ")" : hexByte(b);
}

bool isTerminator(U8 b) { return b == DBF_HEADER_TERMINATOR || b == 0x0A; }

// Without a terminator, the descriptors end the header exactly (after the back-link area for
// Visual FoxPro).
bool descriptorsEndTheHeader(size_t position, U16 headerLength, bool vfp) {
  return position + (vfp ? DBF_BACKLINK_SIZE : 0) == headerLength;
}

// What the column descriptors hold, read once before they are validated.
struct DbfDescriptorSurvey {
  U32 PlainWidths = 1;  // the deletion flag, then each column's width byte
  U32 WideWidths = 1;   // the same with C columns' decimal counts as the high byte
  bool HasNullFlags = false;
};

DbfDescriptorSurvey surveyDescriptors(std::span<const U8> header, const DbfFileHeader& fh) {
  DbfDescriptorSurvey survey;
  for (size_t position = DBF_HEADER_SIZE; position + DBF_FIELD_DESC_SIZE <= header.size() &&
                                          position + DBF_FIELD_DESC_SIZE <= fh.HeaderLength;
       position += DBF_FIELD_DESC_SIZE) {
    if (isTerminator(header[position])) break;
    DbfFieldDescriptor d;
    if (!d.decode(header.subspan(position))) break;
    survey.PlainWidths += d.Width;
    survey.WideWidths += d.Type == 'C' ? d.wideWidth() : d.Width;
    if (d.Type == '0' && equalsIgnoreCase(d.name(), DBF_NULL_FLAGS_NAME)) survey.HasNullFlags = true;
  }
  return survey;
}

// Records the one error of a failed validation: earlier warnings of this call are dropped.
UtStatus invalidFile(size_t listMark, U32 number, std::string_view fileName, std::string_view why) {
  utCurrentErrors().truncate(listMark);
  utAddError(number) << " " << fileName << " (" << why << ")";
  return UTFAILURE;
}

// A file that is sound but of a version or column type this driver does not read: the number
// of a refused header (callers test it), with a text that does not call the file damaged.
UtStatus notSupported(size_t listMark, std::string_view fileName, const std::string& what) {
  utCurrentErrors().truncate(listMark);
  utCurrentErrors().addErrorWithState("HY000", DBF_ERR_INVALID_FILE, "The table file's format is not supported: ")
      << what << " (" << fileName << ")";
  return UTFAILURE;
}

// Width that the stored encoding of a fixed-size type requires; 0 when any width will do.
U16 requiredWidth(U8 nativeType, bool binaryMemoReference) {
  switch (nativeType) {
    case 'D': return 8;
    case 'L': return 1;
    case 'I': return 4;
    case 'Y': return 8;
    case 'T': return 8;
    case 'b': return 8;
    case 'M': case 'G': case 'P': case 'B': return binaryMemoReference ? 4 : 0;
    default: return 0;
  }
}

void settleColumn(DbfSharedField& f, const DbfLayoutOptions& options) {
  f.ApplyTranslation = true;
  f.Nullable = !(options.SupportsNotNull && !(f.Flags & DBF_FIELD_NULLABLE));
  const U32 extra = options.ExtraPrecisionForDecimals ? 1 : 0;
  switch (f.NativeType) {
    case 'B': case 'G': case 'P': case 'T': case 'b':
      f.ApplyTranslation = false;
      break;
    case 'C':
      f.Precision = f.Width;
      if ((f.Flags & DBF_FIELD_BINARY) && !options.AlwaysApplyTranslation) f.ApplyTranslation = false;
      break;
    case 'F': case 'N':
      f.Precision = f.Scale == 0 ? f.Width - extra : f.Width - extra - 1;
      f.ApplyTranslation = false;
      break;
    case 'I':
      f.Precision = 11;
      f.ApplyTranslation = false;
      break;
    case 'M':
      if (f.Flags & DBF_FIELD_BINARY) f.ApplyTranslation = false;
      break;
    case 'Y':
      f.Scale = 4;
      f.Precision = 22;
      f.ApplyTranslation = false;
      break;
    default:
      break;
  }
  if ((f.NativeType == 'I' || f.NativeType == 'Y' || f.NativeType == 'b') && !(f.Flags & DBF_FIELD_NULLABLE))
    f.NullMeansDefaultValue = true;
}

}  // namespace

void DbfNullFlagsField::initialize(U32 offset, U16 width) {
  FieldOffset = offset;
  Width = width;
  nullFlags.assign(std::max<size_t>(width, 1), 0);
}

bool DbfNullFlagsField::isValueNull(U32 k) const {
  if (k == 0 || (k - 1) / 8 >= nullFlags.size()) return false;
  return (nullFlags[(k - 1) / 8] >> ((k - 1) % 8)) & 1;
}

void DbfNullFlagsField::setValueNull(U32 k, bool on) {
  if (k == 0 || (k - 1) / 8 >= nullFlags.size()) return;
  U8 bit = static_cast<U8>(1u << ((k - 1) % 8));
  if (on)
    nullFlags[(k - 1) / 8] |= bit;
  else
    nullFlags[(k - 1) / 8] &= static_cast<U8>(~bit);
}

void DbfNullFlagsField::loadFromRecord(std::span<const U8> record) {
  std::fill(nullFlags.begin(), nullFlags.end(), 0);
  if (FieldOffset >= record.size()) return;
  size_t n = std::min<size_t>({Width, nullFlags.size(), record.size() - FieldOffset});
  std::memcpy(nullFlags.data(), record.data() + FieldOffset, n);
}

void DbfNullFlagsField::storeToRecord(std::span<U8> record) const {
  if (FieldOffset >= record.size()) return;
  size_t n = std::min<size_t>({Width, nullFlags.size(), record.size() - FieldOffset});
  std::memcpy(record.data() + FieldOffset, nullFlags.data(), n);
}

bool dbfIsAcceptedTypeLetter(U8 letter) {
  return std::strchr("CNFDLMGPBITY", letter) != nullptr && letter != 0;
}

bool dbfIsMemoType(U8 nativeType) {
  return nativeType == 'M' || nativeType == 'G' || nativeType == 'P' || nativeType == 'B';
}

bool DbfSharedField::isMemo() const { return dbfIsMemoType(NativeType); }

void DbfSharedField::publishToEngine(U32 rowPrecision, bool updatable) {
  setName(Name);
  setType(static_cast<char>(NativeType));
  setWidth(Width);
  setPrecision(Precision ? Precision : (rowPrecision ? rowPrecision : Width));
  setScale(static_cast<S16>(Scale));
  setNullable(Nullable);
  setUpdatable(updatable);
}

const DbfSharedField* DbfTableLayout::getFieldFromName(std::string_view name) const {
  for (const DbfSharedField& f : Fields)
    if (equalsIgnoreCase(f.Name, name)) return &f;
  return nullptr;
}

UtStatus dbfParseTableLayout(std::string_view fileName, std::span<const U8> header,
                             const DbfLayoutOptions& options, DbfTableLayout& layout) {
  const size_t mark = utCurrentErrors().getCount();
  layout = DbfTableLayout{};
  layout.ReadOnly = options.ReadOnly;

  DbfFileHeader fh;
  if (!fh.decode(header)) return invalidFile(mark, DBF_ERR_INVALID_FILE, fileName, "header shorter than 32 bytes");
  if (!dbfIsAcceptedVersion(fh.Version))
    return notSupported(mark, fileName, "version byte " + hexByte(fh.Version));
  if (fh.Encrypted == 1) return invalidFile(mark, DBF_ERR_ENCRYPTED, fileName, "encrypted table");

  layout.Version = fh.Version;
  layout.TableFlags = fh.TableFlags;
  layout.IsVfp = fh.Version == DBF_FOXPRO3_FILE;
  if (fh.Version == DBF_FOXPRO_WITH_MEMO) layout.MemoVersion = FOXPRO;
  if (layout.IsVfp) {
    if (fh.TableFlags & DBF_TABLE_HAS_MEMO) layout.MemoVersion = FOXPRO3;
    if (fh.TableFlags & DBF_TABLE_IS_DBC) layout.MemoVersion = FOXPRO3_DB;
  }
  if (fh.TableFlags & DBF_TABLE_HAS_PRODUCTION) layout.ProductionIndex = DBF_CDX_PRODUCTION;
  layout.RecWidth = fh.RecordLength;
  layout.BeginData = fh.HeaderLength;
  layout.MaxNumRecs = fh.NumRecords;

  const DbfDescriptorSurvey survey = surveyDescriptors(header, fh);
  // A C column's decimal count extends its width (Clipper, FoxPro) unless the widths add up
  // to the record length only without it.
  const bool charWidthsExtend = !(survey.PlainWidths == fh.RecordLength && survey.WideWidths != fh.RecordLength);
  // Visual FoxPro field layouts (a _NullFlags system column) are found under other version
  // bytes too (0x03): their flags are then read as Visual FoxPro's.
  const bool vfpFieldLayout = survey.HasNullFlags;
  U32 budget = fh.HeaderLength >= DBF_FIELD_DESC_SIZE ? fh.HeaderLength / DBF_FIELD_DESC_SIZE - 1 : 0;
  U32 offset = 1;
  size_t position = DBF_HEADER_SIZE;
  U32 ordinal = 0;
  U32 nullableRank = 0;
  bool warnedContainer = false;

  while (budget != 0) {
    ++ordinal;
    if (position < header.size() && isTerminator(header[position])) break;
    if (descriptorsEndTheHeader(position, fh.HeaderLength, layout.IsVfp)) break;
    DbfFieldDescriptor d;
    if (!d.decode(header.subspan(std::min(position, header.size()))))
      return invalidFile(mark, DBF_ERR_INVALID_FILE, fileName, "column descriptor short or missing");
    if (d.MdxTag != 0 && layout.ProductionIndex == DBF_CDX_PRODUCTION) layout.ProductionIndex = DBF_MDX_PRODUCTION;
    if (!layout.IsVfp && !vfpFieldLayout) d.Flags &= static_cast<U8>(~DBF_FIELD_FLAG_MASK);

    if ((layout.IsVfp || vfpFieldLayout) && (d.Flags & DBF_FIELD_SYSTEM)) {
      if (equalsIgnoreCase(d.name(), DBF_NULL_FLAGS_NAME)) {
        layout.pNullFlags = std::make_unique<DbfNullFlagsField>();
        layout.pNullFlags->initialize(offset, d.Width);
      }
      offset += d.Width;
      position += DBF_FIELD_DESC_SIZE;
      --budget;
      continue;
    }

    U8 type = d.Type;
    if (type == 'B' && ((d.Flags & DBF_FIELD_BINARY) || (layout.IsVfp && d.Width == 8))) type = 'b';
    if (type == 'M' && layout.IsVfp && (d.Flags & DBF_FIELD_BINARY)) type = 'G';
    if (!dbfIsAcceptedTypeLetter(d.Type))
      return notSupported(mark, fileName, "column type " + typeLetter(d.Type) + " of column " + std::string(d.name()));
    // A name may fill all 11 bytes without a NUL; other readers take it whole, and so does this one.
    if (dbfIsMemoType(type)) layout.HasMemo = true;

    DbfSharedField f;
    f.Name.assign(d.name());
    if (options.UpperCaseNames)
      for (char& c : f.Name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    f.FileType = d.Type;
    f.NativeType = type;
    f.Width = type == 'C' && charWidthsExtend ? d.wideWidth() : d.Width;
    f.Scale = type == 'C' ? 0 : d.Decimals;
    f.Flags = d.Flags;
    f.MdxTag = d.MdxTag;
    f.Ordinal = ordinal;
    f.FieldOffset = offset;
    if ((layout.IsVfp || vfpFieldLayout) && (d.Flags & DBF_FIELD_NULLABLE)) f.NullFlagNum = ++nullableRank;

    if ((type == 'N' || type == 'F') && f.Scale >= f.Width)
      return invalidFile(mark, DBF_ERR_INVALID_FILE, fileName, "decimal count not below the column width");
    if (f.Width == 0) return invalidFile(mark, DBF_ERR_INVALID_FILE, fileName, "column of width 0");
    U16 need = requiredWidth(type, layout.IsVfp);
    if (need != 0 && f.Width != need)
      return invalidFile(mark, DBF_ERR_INVALID_FILE, fileName, "column width does not suit its type");

    if (options.ContainerReadOnly && !layout.ReadOnly && !warnedContainer) {
      utAddWarning(DBF_WARN_CONTAINER_READ_ONLY) << " " << f.Name;
      layout.ReadOnly = true;
      warnedContainer = true;
    }
    settleColumn(f, options);
    f.HoldsNull = f.NullFlagNum != 0 || !(type == 'I' || type == 'Y' || type == 'b' ||
                                          (layout.IsVfp && dbfIsMemoType(type)));
    offset += f.Width;
    position += DBF_FIELD_DESC_SIZE;
    --budget;
    layout.Fields.push_back(std::move(f));
  }

  // Some writers end the descriptors with 0x0A, or with nothing when the header length says
  // where they end.
  const bool unterminated = !(position < header.size() && isTerminator(header[position]));
  if (unterminated && !descriptorsEndTheHeader(position, fh.HeaderLength, layout.IsVfp))
    return invalidFile(mark, DBF_ERR_INVALID_FILE, fileName, "header terminator missing");
  layout.TerminatorOffset = static_cast<U32>(position);
  if (layout.Fields.empty()) return invalidFile(mark, DBF_ERR_INVALID_FILE, fileName, "table has no columns");
  if (offset != layout.RecWidth)
    return invalidFile(mark, DBF_ERR_INVALID_FILE, fileName, "column widths do not add up to the record length");
  const size_t dataStart = position + (unterminated ? 0 : 1) + (layout.IsVfp ? DBF_BACKLINK_SIZE : 0);
  if (layout.BeginData < dataStart)
    return invalidFile(mark, DBF_ERR_INVALID_FILE, fileName, "header length shorter than the column descriptors");

  // Nullable columns need their bit inside _NullFlags. Some writers set the nullable flag
  // without adding _NullFlags at all: those columns are then NULL only by being empty.
  if (!layout.pNullFlags) {
    for (DbfSharedField& f : layout.Fields) f.NullFlagNum = 0;
  } else {
    const U32 nullBytes = layout.pNullFlags->Width;
    for (const DbfSharedField& f : layout.Fields)
      if (f.NullFlagNum != 0 && (f.NullFlagNum - 1) / 8 >= nullBytes)
        return invalidFile(mark, DBF_ERR_INVALID_FILE, fileName, "nullable column outside the _NullFlags bitmap");
  }

  // A VFP table with memo columns but without the memo flag still keeps 4-byte block numbers.
  if (layout.IsVfp && layout.HasMemo && layout.MemoVersion == DBASE3) layout.MemoVersion = FOXPRO3;

  if (layout.IsVfp) {
    if (header.size() < dataStart)
      return invalidFile(mark, DBF_ERR_INVALID_FILE, fileName, "back-link area short");
    const U8* link = header.data() + position + (unterminated ? 0 : 1);
    size_t n = 0;
    while (n < DBF_BACKLINK_SIZE && link[n] != 0) ++n;
    layout.pOwnerDatabase.assign(reinterpret_cast<const char*>(link), n);
    if (!layout.pOwnerDatabase.empty() && !options.InsideDatabaseContainer) {
      utAddWarning(DBF_WARN_OUTSIDE_CONTAINER) << " " << layout.pOwnerDatabase;
      layout.ReadOnly = true;
    }
  }

  if (options.SupportsNotNull) {
    layout.pNullInsertFlags = std::make_unique<DbfNullFlagsField>();
    layout.pNullInsertFlags->initialize(0, static_cast<U16>((layout.Fields.size() + 7) / 8));
  }
  return UTSUCCESS;
}
