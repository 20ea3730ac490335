// Where each locking scheme puts its byte-range locks on a table (.dbf) and its memo file:
// pure functions of the scheme, the header length, the record length, the record number and
// whether the table has a production index. All arithmetic is 64-bit; no input overflows.
//
// Regions (n = record number, counted from 1; offsets in bytes; all on the .dbf except the
// memo header lock):
//   scheme                    record lock (1 byte)        table header   memo header   file lock
//   Borland, virtual          0x6FFFFFFE - n              0x6FFFFFFF, 1  0x6FFFFFFE,1  0x6FFFFFFF-k, k
//   classic                   BeginData+(n-1)*RecWidth    0, 12          0, 12         0, 0x7FFFFFFF
//   Clipper                   1000000000 + n              1000000000, 1  1000000000,1  1000000001, 1000000000
//   FoxPro, production index  0x7FFFFFFE - n              0x7FFFFFFE, 1  0x40000000,1  0x7FFFFFFE-k, k
//   FoxPro, no production     0x40000000 + record start   0x40000000, 1  0x40000000,1  0x40000001, 0x3FFFFFFE
// with k = (0x6FFFFFFD - BeginData) div (RecWidth + 1) for Borland and
//      k = (0x7FFFFFFD - BeginData) div (RecWidth + 1) for FoxPro: the one-byte record positions
// of every record the largest possible file could hold, so a file lock meets every record lock.
#pragma once
#include "dbase/types/table_types.h"
#include "util/types.h"

constexpr U32 BORLAND_FILE_OFFSET = 0x6FFFFFFE;  // record n locks BORLAND_FILE_OFFSET - n
constexpr U32 BORLAND_APPE_OFFSET = 0x6FFFFFFF;  // the table header (append) lock byte
constexpr U32 CLIPPER_LOCK_OFFSET = 1000000000;  // record n locks CLIPPER_LOCK_OFFSET + n
constexpr U32 CLIPPER_LOCK_REGION = 1000000000;  // length of the Clipper file lock
constexpr U32 CLIPPER_FILE_LOCK = 1000000001;    // first byte of the Clipper file lock
constexpr U32 FOX_DBF_LOCK_OFFSET = 0x7FFFFFFE;  // FoxPro with a production index
constexpr U32 FOX_DBF_LOCK_MASK = 0x40000000;    // FoxPro without one: added to the record start
constexpr U32 FOX_FPT_LOCK_OFFSET = 0x40000000;  // FoxPro memo header lock byte
constexpr U32 DBF_INIT_SLEEP_TIME = 20;          // first pause of a waiting lock, milliseconds
constexpr U32 DBF_MAX_SLEEP_TIME = 300;          // the pause grows (x4) while below this

constexpr U32 DBF_CLASSIC_HEADER_BYTES = 12;         // classic table and memo header lock length
constexpr U32 DBF_CLASSIC_FILE_LOCK_BYTES = 0x7FFFFFFF;  // classic file lock, from offset 0
constexpr U32 FOX_NO_PRODUCTION_FILE_LOCK_BYTES = 0x3FFFFFFE;

// What the lock positions of a table depend on (BeginData and RecWidth as in the header).
struct DbfLockLayout {
  DbfLockingScheme Scheme = BORLAND_LOCKING;
  U16 BeginData = 0;
  U16 RecWidth = 0;
  bool HasProductionIndex = false;  // FoxPro scheme only
};

// A byte range to lock; Length 0 means "no such region".
struct DbfLockRegion {
  U64 Offset = 0;
  U64 Length = 0;
  bool operator==(const DbfLockRegion&) const = default;
};

// The byte that locks record `recordNumber`. False when the scheme has no lock byte for it:
// record 0, a number at or past the scheme's lock area (Borland and FoxPro count down from
// their base), or an offset beyond 32 bits (a lock handle holds a 32-bit offset).
bool dbfRecordLockOffset(const DbfLockLayout& layout, U32 recordNumber, U32* offset);

// The table header lock (taken around appends).
DbfLockRegion dbfTableHeaderRegion(const DbfLockLayout& layout);

// The memo header lock, on the memo file (taken while memo blocks are allocated).
DbfLockRegion dbfMemoHeaderRegion(const DbfLockLayout& layout);

// The whole-file lock. Never empty: with 16-bit header values k is at least 28671.
DbfLockRegion dbfFileLockRegion(const DbfLockLayout& layout);

// The pause after `pause` in a waiting lock: 20, 80, 320, 320 ...
constexpr U32 dbfNextSleepTime(U32 pause) { return pause < DBF_MAX_SLEEP_TIME ? pause * 4 : pause; }
