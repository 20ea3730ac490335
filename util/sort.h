// External merge sort of fixed-length records. Records go in through nextSlot (or add); when
// the memory budget is full the buffer is sorted and spilled as a run to a scratch file, and
// getSorted merges the runs, yielding records in key order, equal keys in input order.
// Operations return UtStatus after recording one error (bad use, no memory, disk full, I/O).
#pragma once
#include <cstddef>
#include <memory>
#include <vector>

#include "util/status.h"
#include "util/tmp_file.h"
#include "util/types.h"

// Key kinds for addKey. The base kinds are exclusive; ST_DSEND may be added to any of them.
constexpr U32 ST_ASCENDING = 0;     // unsigned bytes, compared as by memcmp
constexpr U32 ST_DSEND = 1;         // bit: reverses the order of this key
constexpr U32 ST_UNSIGNED = 2;      // an unsigned integer of 1, 2, 4 or 8 bytes in machine order
constexpr U32 ST_USER_COMPARE = 4;  // compared by userCompareKey

constexpr U32 UT_SORT_MAX_RECORD = 65535;            // longest record
constexpr U32 UT_SORT_MAX_KEYS = 32;                 // most keys of one sort
constexpr size_t UT_SORT_DEFAULT_MEMORY = 16u << 20;  // default memory budget, bytes
constexpr size_t UT_SORT_MIN_MEMORY = 16u << 10;      // smallest budget accepted

class UtSort {
 public:
  UtSort();
  virtual ~UtSort();
  UtSort(const UtSort&) = delete;
  UtSort& operator=(const UtSort&) = delete;

  // Set up before the first record. Keys compare in the order added; with no key the whole
  // record is compared as unsigned bytes. The key must lie inside the record.
  UtStatus setRecordLength(U32 length);
  UtStatus addKey(U32 kind, U32 offset, U32 length);
  UtStatus setMemoryBudget(size_t bytes);

  // Space for the next record (RecordLength bytes), valid until the next call; the record
  // counts as added. May sort and spill the buffer first.
  UtStatus nextSlot(U8*& slot);
  UtStatus add(const U8* record);

  // The next record in order, or null at the end. The first call ends the input. The record
  // stays valid until the next call.
  UtStatus getSorted(const U8*& record);

  U64 getCount() const { return Count; }       // records added
  U32 getRunCount() const { return RunsSpilled; }  // runs written to the scratch file so far
  U32 getRecordLength() const { return RecordLength; }

 protected:
  // Compares key `keyNumber` (0-based, in addKey order) of two records for ST_USER_COMPARE
  // keys: below, at or above zero for less, equal, greater; ST_DSEND is applied afterwards.
  // The default compares unsigned bytes.
  virtual int userCompareKey(U32 keyNumber, const U8* left, const U8* right, U32 length);

 private:
  struct Key {
    U32 Kind;
    U32 Offset;
    U32 Length;
  };
  struct Run {
    U64 Offset;  // byte offset in the scratch file
    U64 Count;   // records
  };
  class Merger;
  enum class Phase { Setup, Input, Output, Failed };

  int compareRecords(const U8* left, const U8* right);
  UtStatus startInput();
  void sortBuffer();
  UtStatus spillBuffer();
  UtStatus finishInput();
  UtStatus mergePass();
  UtStatus failWith(U32 number, const char* text);

  U32 RecordLength = 0;
  std::vector<Key> Keys;
  size_t MemoryBudget = UT_SORT_DEFAULT_MEMORY;
  Phase State = Phase::Setup;
  U64 Count = 0;

  // Input buffer: Capacity records, Used of them filled; Order is the sorted permutation.
  std::vector<U8> Records;
  std::vector<U32> Order;
  size_t Capacity = 0;
  size_t Used = 0;

  UtTmpFile Scratch{0};
  std::vector<Run> Runs;
  U32 RunsSpilled = 0;

  // Output: from memory (no spill) by Order, or through the merger of the runs.
  size_t OutputNext = 0;
  std::unique_ptr<Merger> Output;
};
