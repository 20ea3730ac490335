// DbfAppendTails: how a table file ended before each append of this connection, so that
// taking appended records back can return the file to its exact bytes. An append of record
// n + 1 overwrites what followed record n (usually the end-of-file byte 0x1A, sometimes
// nothing, rarely other bytes) and may grow the file; the store keeps, per record count n,
// the file size and the bytes after record n as they were. The common ending, a single 0x1A
// right after the last record, is not stored: a count without an entry stands for it, so a
// long run of appends costs nothing here.
#pragma once
#include <map>
#include <vector>

#include "util/types.h"

class DbfAppendTails {
 public:
  struct Tail {
    U64 FileSize = 0;        // the file's size then
    std::vector<U8> Bytes;   // the bytes after the last record (empty when none)
  };

  // Before record `count` + 1 is appended: the file was `fileSize` bytes, ending with `bytes`
  // after the record at `recordEnd` (the offset where the new record goes).
  void note(U32 count, U64 recordEnd, U64 fileSize, std::vector<U8> bytes);
  // How the file ended with `count` records (the standard ending when nothing was noted).
  Tail find(U32 count, U64 recordEnd) const;
  // Forgets the endings of counts above `count` (the file has been cut back to it).
  void dropAbove(U32 count);
  // Forgets everything (the appends are committed).
  void clear() { Tails.clear(); }

 private:
  std::map<U32, Tail> Tails;
};
