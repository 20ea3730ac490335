/*
 * Computes, for each locking scheme, which bytes stand for a record, the table header, the memo
 * header and the whole file; nothing is locked here and no state is kept. Record numbers pass
 * through countDown or fitHandle, which refuse a position by returning false, while the region
 * functions return an offset and a length. Change a scheme's record positions and its file lock
 * range together, or the two may stop colliding.
 */
#include "dbase/table/lock_scheme.h"

namespace {

constexpr U64 MAX_LOCK_HANDLE = 0xFFFFFFFF;

// The record's first byte: BeginData + (n - 1) * RecWidth, at most about 2^48.
U64 recordStart(const DbfLockLayout& layout, U32 recordNumber) {
  // The subtraction is done in 32 bits, so record 0 would wrap to a huge index;
  // dbfRecordLockOffset rejects it first.
  return static_cast<U64>(layout.BeginData) + static_cast<U64>(recordNumber - 1) * layout.RecWidth;
}

// Record positions counted down from `base`: base - n, for 1 <= n < base.
bool countDown(U64 base, U32 recordNumber, U32* offset) {
  if (recordNumber >= base) return false;
  *offset = static_cast<U32>(base - recordNumber);
  return true;
}

bool fitHandle(U64 position, U32* offset) {
  if (position > MAX_LOCK_HANDLE) return false;
  *offset = static_cast<U32>(position);
  return true;
}

// k = (top - BeginData) div (RecWidth + 1): one byte per record a file could hold.
U64 recordPositions(U64 top, const DbfLockLayout& layout) {
  // The + 1 also keeps the divisor above zero when RecWidth is 0. BeginData 97, RecWidth 99 and
  // top 0x6FFFFFFD give 18790480.
  return (top - layout.BeginData) / (static_cast<U64>(layout.RecWidth) + 1);
}

}  // namespace

bool dbfRecordLockOffset(const DbfLockLayout& layout, U32 recordNumber, U32* offset) {
  if (recordNumber == 0) return false;
  switch (layout.Scheme) {
    case BORLAND_LOCKING:
    case UT_VIRTUAL_LOCKING: return countDown(BORLAND_FILE_OFFSET, recordNumber, offset);
    case UT_CLASSIC_LOCKING: return fitHandle(recordStart(layout, recordNumber), offset);
    // Widening before the addition lets fitHandle see the true sum: record 4294967295 gives
    // 5294967295 and is refused instead of wrapping.
    case CLIPPER_LOCKING: return fitHandle(static_cast<U64>(CLIPPER_LOCK_OFFSET) + recordNumber, offset);
    case FOX_LOCKING:
      if (layout.HasProductionIndex) return countDown(FOX_DBF_LOCK_OFFSET, recordNumber, offset);
      return fitHandle(FOX_DBF_LOCK_MASK + recordStart(layout, recordNumber), offset);
  }
  return false;
}

DbfLockRegion dbfTableHeaderRegion(const DbfLockLayout& layout) {
  switch (layout.Scheme) {
    case BORLAND_LOCKING:
    case UT_VIRTUAL_LOCKING: return {BORLAND_APPE_OFFSET, 1};
    case UT_CLASSIC_LOCKING: return {0, DBF_CLASSIC_HEADER_BYTES};
    case CLIPPER_LOCKING: return {CLIPPER_LOCK_OFFSET, 1};
    case FOX_LOCKING: return {layout.HasProductionIndex ? FOX_DBF_LOCK_OFFSET : FOX_DBF_LOCK_MASK, 1};
  }
  return {};
}

DbfLockRegion dbfMemoHeaderRegion(const DbfLockLayout& layout) {
  switch (layout.Scheme) {
    case BORLAND_LOCKING:
    case UT_VIRTUAL_LOCKING: return {BORLAND_FILE_OFFSET, 1};
    case UT_CLASSIC_LOCKING: return {0, DBF_CLASSIC_HEADER_BYTES};
    case CLIPPER_LOCKING: return {CLIPPER_LOCK_OFFSET, 1};
    case FOX_LOCKING: return {FOX_FPT_LOCK_OFFSET, 1};
  }
  return {};
}

DbfLockRegion dbfFileLockRegion(const DbfLockLayout& layout) {
  switch (layout.Scheme) {
    case BORLAND_LOCKING:
    case UT_VIRTUAL_LOCKING: {
      U64 k = recordPositions(0x6FFFFFFD, layout);
      // The range ends at 0x6FFFFFFE, so the header byte just above it stays outside the file
      // lock.
      return {BORLAND_APPE_OFFSET - k, k};
    }
    case UT_CLASSIC_LOCKING: return {0, DBF_CLASSIC_FILE_LOCK_BYTES};
    case CLIPPER_LOCKING: return {CLIPPER_FILE_LOCK, CLIPPER_LOCK_REGION};
    case FOX_LOCKING: {
      if (!layout.HasProductionIndex) return {FOX_DBF_LOCK_MASK + 1, FOX_NO_PRODUCTION_FILE_LOCK_BYTES};
      U64 k = recordPositions(0x7FFFFFFD, layout);
      // The first byte is that of record k and the last that of record 1, just below the header
      // byte.
      return {FOX_DBF_LOCK_OFFSET - k, k};
    }
  }
  return {};
}
