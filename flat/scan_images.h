// The record bytes that the scans of one execution of a statement handed to SQLite, per record
// number (FlatScanImages, one per virtual table). A change that SQLite computed from a row is
// checked against the record as it is read again under its lock: when the bytes differ,
// another program changed the record after the scan read it, and the values SQLite computed
// rest on bytes that are gone. Long values (memo, binary) live outside the record and may be
// rewritten in place, so the values handed out of those columns are kept too, as digests.
// The first bytes seen of a record in an execution are the ones kept; a record (or long value)
// that a second scan of the same execution saw otherwise counts as changed whatever the
// locked record holds.
#pragma once
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "util/types.h"

class FlatScanImages {
 public:
  enum class Check : U8 { NotSeen, Same, Changed };

  // Notes the bytes of record n as a scan of execution `generation` read them (what an
  // earlier execution noted is forgotten first).
  void note(U64 generation, U32 recordNumber, std::span<const U8> bytes);
  // Notes the long value of `column` of record n as a scan handed it out.
  void noteValue(U64 generation, U32 recordNumber, U16 column, std::span<const U8> value);
  // The long values noted for record n: (column, digest) pairs; null when there are none.
  const std::vector<std::pair<U16, U64>>* getValues(U64 generation, U32 recordNumber) const;
  static U64 digest(std::span<const U8> value);
  // Compares `bytes` (record n as read under its lock) with what execution `generation` saw.
  Check check(U64 generation, U32 recordNumber, std::span<const U8> bytes) const;
  // Whether execution `generation` saw record n at all.
  bool wasSeen(U64 generation, U32 recordNumber) const;
  void clear();

 private:
  struct Image {
    std::vector<U8> Bytes;
    std::vector<std::pair<U16, U64>> Values;
    bool HasBytes = false;
    bool SeenDifferently = false;
  };
  Image& entry(U64 generation, U32 recordNumber);
  U64 Generation = 0;
  std::unordered_map<U32, Image> Images;
};
