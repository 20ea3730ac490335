/*
 * Sorts fixed-length records within a memory budget, using a scratch file when they do not fit.
 * Records fill one buffer; when it is full and another arrives, an index array is sorted and the
 * records are appended to the file in that order as a run. The first request for output closes the
 * input: without runs the index array is walked in memory, otherwise the runs are reduced in
 * number and merged record by record. Ties go to the earlier record at every stage, which keeps
 * equal keys in input order. A failed spill or output step leaves the sort in a failed state for
 * good.
 */
#include "util/sort.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <numeric>

#include "util/error.h"

namespace {

// Bytes handed to the scratch file per write while a run is written.
constexpr size_t STAGING_BYTES = 64u << 10;

// Brings a result to -1, 0 or 1 so that compareRecords can negate it: a userCompareKey override
// may return INT_MIN, whose negation overflows.
int sign(int c) { return c < 0 ? -1 : (c > 0 ? 1 : 0); }

// Copies the values out because a key may start at an unaligned offset. Comparing as integers
// matters on little-endian machines: 256 is stored as 00 01 and 1 as 01 00, so memcmp would put
// 256 first.
template <typename T>
int compareUnsigned(const U8* a, const U8* b) {
  T x, y;
  std::memcpy(&x, a, sizeof x);
  std::memcpy(&y, b, sizeof y);
  return x < y ? -1 : (x > y ? 1 : 0);
}

// Appends records to the scratch file through a staging buffer.
class RunWriter {
 public:
  // Limit is a whole number of records: with 100 bytes each, 65536 / 100 gives 655 records, so put
  // flushes at 65500 bytes. Once reserve has succeeded, Staging never grows past Limit and put
  // does not allocate.
  RunWriter(UtTmpFile& file, U32 recordLength)
      : File(file), RecordLength(recordLength),
        Limit(std::max<size_t>(1, STAGING_BYTES / recordLength) * recordLength) {}
  UtStatus reserve() {
    try {
      Staging.reserve(Limit);
    } catch (const std::bad_alloc&) {
      utAddError(UT_ERR_NO_MEMORY) << ": sort output buffer";
      return UTFAILURE;
    }
    return UTSUCCESS;
  }
  UtStatus put(const U8* record) {
    Staging.insert(Staging.end(), record, record + RecordLength);
    return Staging.size() >= Limit ? flush() : UTSUCCESS;
  }
  // put writes out full buffers only, so the user of the writer must flush once after the last
  // record or the tail of the run stays out of the file.
  UtStatus flush() {
    if (Staging.empty()) return UTSUCCESS;
    UtStatus s = File.tmpWrite(UT_TMP_APPEND, Staging.data(), static_cast<U32>(Staging.size()));
    Staging.clear();
    return s;
  }

 private:
  UtTmpFile& File;
  U32 RecordLength;
  size_t Limit;
  std::vector<U8> Staging;
};

}  // namespace

// A k-way merge of consecutive runs: a heap of run numbers ordered by each run's current
// record, ties going to the earlier run, so records of equal keys keep their input order.
class UtSort::Merger {
 public:
  // Copies each run's offset and count into a Reader, so the caller's array is not needed
  // afterwards. A bufferRecords of 0 becomes 1. start must succeed before next is called.
  Merger(UtSort& sort, const Run* runs, size_t count, size_t bufferRecords)
      : Sort(sort),
        // Reads go through a 32-bit length, which bounds one buffer whatever the budget.
        BufferRecords(std::clamp<size_t>(bufferRecords, 1, 0xFFFFFFFFu / sort.RecordLength)) {
    Readers.resize(count);
    for (size_t i = 0; i < count; ++i) {
      Readers[i].Offset = runs[i].Offset;
      Readers[i].Remaining = runs[i].Count;
    }
  }

  // Each buffer is sized for its first refill, which is the largest because Remaining only falls.
  // Heap gets room for one entry per run, so later pushes do not allocate. A run is refilled
  // before it enters the heap, since push_heap compares current records.
  UtStatus start() {
    try {
      for (Reader& r : Readers)
        r.Buffer.resize(static_cast<size_t>(std::min<U64>(r.Remaining, BufferRecords)) * Sort.RecordLength);
      Heap.reserve(Readers.size());
    } catch (const std::bad_alloc&) {
      utAddError(UT_ERR_NO_MEMORY) << ": sort merge buffers";
      return UTFAILURE;
    }
    for (size_t i = 0; i < Readers.size(); ++i) {
      if (Readers[i].Remaining == 0) continue;
      if (utFailed(refill(Readers[i]))) return UTFAILURE;
      Heap.push_back(i);
      std::push_heap(Heap.begin(), Heap.end(), After{this});
    }
    return UTSUCCESS;
  }

  // The run handed out last is advanced here, one call late, because refill overwrites the buffer
  // the caller was still reading. A run with nothing left in buffer or file is not pushed back;
  // when the heap is empty, record stays null, and does so on further calls too.
  UtStatus next(const U8*& record) {
    record = nullptr;
    if (Pending < Readers.size()) {
      Reader& r = Readers[Pending];
      if (++r.Pos == r.Filled && r.Remaining > 0 && utFailed(refill(r))) return UTFAILURE;
      if (r.Pos < r.Filled) {
        Heap.push_back(Pending);
        std::push_heap(Heap.begin(), Heap.end(), After{this});
      }
      Pending = NONE;
    }
    if (Heap.empty()) return UTSUCCESS;
    std::pop_heap(Heap.begin(), Heap.end(), After{this});
    Pending = Heap.back();
    Heap.pop_back();
    record = current(Pending);
    return UTSUCCESS;
  }

 private:
  static constexpr size_t NONE = ~size_t{0};
  struct Reader {
    U64 Offset = 0;     // next unread byte of the run in the scratch file
    U64 Remaining = 0;  // records not yet read into the buffer
    std::vector<U8> Buffer;
    size_t Pos = 0;
    size_t Filled = 0;
  };
  // The standard heap functions keep the greatest element in front, so this order is reversed:
  // true when the record of run a comes out later. If runs 0 and 2 hold equal records, (2, 0)
  // gives true and run 0 goes first.
  struct After {
    Merger* M;
    bool operator()(size_t a, size_t b) const {
      int c = M->Sort.compareRecords(M->current(a), M->current(b));
      return c > 0 || (c == 0 && a > b);
    }
  };

  const U8* current(size_t i) const { return Readers[i].Buffer.data() + Readers[i].Pos * Sort.RecordLength; }

  UtStatus refill(Reader& r) {
    size_t n = static_cast<size_t>(std::min<U64>(r.Remaining, BufferRecords));
    U32 bytes = static_cast<U32>(n * Sort.RecordLength);
    if (utFailed(Sort.Scratch.tmpRead(r.Offset, r.Buffer.data(), bytes))) return UTFAILURE;
    r.Offset += bytes;
    r.Remaining -= n;
    r.Pos = 0;
    r.Filled = n;
    return UTSUCCESS;
  }

  UtSort& Sort;
  size_t BufferRecords;
  std::vector<Reader> Readers;
  std::vector<size_t> Heap;
  size_t Pending = NONE;  // run whose current record was handed out last
};

UtSort::UtSort() = default;
UtSort::~UtSort() = default;

UtStatus UtSort::failWith(U32 number, const char* text) {
  utAddError(number) << ": " << text;
  return UTFAILURE;
}

UtStatus UtSort::setRecordLength(U32 length) {
  if (State != Phase::Setup) return failWith(UT_ERR_BAD_ARGUMENT, "sort record length set after records were added");
  if (length == 0 || length > UT_SORT_MAX_RECORD) {
    utAddError(UT_ERR_BAD_ARGUMENT) << ": sort record length " << length << " outside 1 to " << UT_SORT_MAX_RECORD;
    return UTFAILURE;
  }
  // The length may be set again during setup, so keys accepted under an earlier length are checked
  // against the new one.
  for (const Key& k : Keys)
    if (k.Offset + k.Length > length) return failWith(UT_ERR_BAD_ARGUMENT, "sort key lies outside the record");
  RecordLength = length;
  return UTSUCCESS;
}

UtStatus UtSort::addKey(U32 kind, U32 offset, U32 length) {
  if (State != Phase::Setup) return failWith(UT_ERR_BAD_ARGUMENT, "sort key added after records were added");
  if (RecordLength == 0) return failWith(UT_ERR_BAD_ARGUMENT, "sort key added before the record length");
  if (Keys.size() >= UT_SORT_MAX_KEYS) return failWith(UT_ERR_BAD_ARGUMENT, "too many sort keys");
  // Without the direction bit only the base kind is left: 3 passes as ST_UNSIGNED reversed, while
  // 6 combines two base kinds and is refused.
  U32 base = kind & ~ST_DSEND;
  if (base != ST_ASCENDING && base != ST_UNSIGNED && base != ST_USER_COMPARE) {
    utAddError(UT_ERR_BAD_ARGUMENT) << ": unknown sort key kind " << kind;
    return UTFAILURE;
  }
  // Subtracting avoids a sum that could wrap for huge values: offset 90 with length 20 in a
  // 100-byte record fails because 20 > 10. The offset test must come first, or the subtraction
  // itself could wrap.
  if (length == 0 || offset > RecordLength || length > RecordLength - offset) {
    utAddError(UT_ERR_BAD_ARGUMENT) << ": sort key at " << offset << " of length " << length
                                    << " lies outside a record of " << RecordLength << " bytes";
    return UTFAILURE;
  }
  if (base == ST_UNSIGNED && length != 1 && length != 2 && length != 4 && length != 8) {
    utAddError(UT_ERR_BAD_ARGUMENT) << ": unsigned sort key of " << length << " bytes";
    return UTFAILURE;
  }
  Keys.push_back({kind, offset, length});
  return UTSUCCESS;
}

UtStatus UtSort::setMemoryBudget(size_t bytes) {
  if (State != Phase::Setup) return failWith(UT_ERR_BAD_ARGUMENT, "sort memory set after records were added");
  // A budget below the minimum is raised to it without an error.
  MemoryBudget = std::max(bytes, UT_SORT_MIN_MEMORY);
  return UTSUCCESS;
}

int UtSort::userCompareKey(U32, const U8* left, const U8* right, U32 length) {
  return std::memcmp(left, right, length);
}

// The first key that differs decides. A result of 0 means equal in all keys, not identical
// records; sortBuffer and Merger break such ties by position.
int UtSort::compareRecords(const U8* left, const U8* right) {
  if (Keys.empty()) return sign(std::memcmp(left, right, RecordLength));
  for (U32 i = 0; i < Keys.size(); ++i) {
    const Key& k = Keys[i];
    const U8* a = left + k.Offset;
    const U8* b = right + k.Offset;
    int c = 0;
    switch (k.Kind & ~ST_DSEND) {
      case ST_UNSIGNED:
        switch (k.Length) {
          case 1: c = compareUnsigned<U8>(a, b); break;
          case 2: c = compareUnsigned<U16>(a, b); break;
          case 4: c = compareUnsigned<U32>(a, b); break;
          default: c = compareUnsigned<U64>(a, b); break;
        }
        break;
      case ST_USER_COMPARE: c = sign(userCompareKey(i, a, b, k.Length)); break;
      default: c = sign(std::memcmp(a, b, k.Length)); break;
    }
    if (c != 0) return (k.Kind & ST_DSEND) ? -c : c;
  }
  return 0;
}

// Fixes Capacity and ends the setup phase. With the default budget and 100-byte records it is
// 16777216 / 104 = 161319 records. The floor of 2 can exceed a small budget when records are long;
// the ceiling keeps record indices within the U32 entries of Order.
UtStatus UtSort::startInput() {
  if (RecordLength == 0) return failWith(UT_ERR_BAD_ARGUMENT, "sort record length not set");
  // Each record in memory costs its bytes and one entry of the order array.
  Capacity = std::max<size_t>(2, MemoryBudget / (RecordLength + sizeof(U32)));
  Capacity = std::min<size_t>(Capacity, 0xFFFFFFFFu);
  State = Phase::Input;
  return UTSUCCESS;
}

UtStatus UtSort::nextSlot(U8*& slot) {
  slot = nullptr;
  if (State == Phase::Setup && utFailed(startInput())) return UTFAILURE;
  if (State != Phase::Input) return failWith(UT_ERR_BAD_ARGUMENT, "sort record added after the output began or a failure");
  // The spill waits for the next record instead of following the last slot at once, because a slot
  // is still unfilled when it is handed out.
  if (Used == Capacity && utFailed(spillBuffer())) {
    State = Phase::Failed;
    return UTFAILURE;
  }
  // Used is below Capacity here, so the new size has room for at least one more record: 64 records
  // at first, 128 when the 65th arrives, and so on up to Capacity. Growing can move Records, which
  // is why earlier slots become invalid.
  size_t need = (Used + 1) * RecordLength;
  if (need > Records.size()) {
    // The buffer grows up to the budget, so a small sort takes little memory.
    size_t records = std::min(Capacity, std::max<size_t>(64, 2 * Used));
    try {
      Records.resize(records * RecordLength);
    } catch (const std::bad_alloc&) {
      State = Phase::Failed;
      return failWith(UT_ERR_NO_MEMORY, "sort buffer");
    }
  }
  slot = Records.data() + Used * RecordLength;
  ++Used;
  ++Count;
  return UTSUCCESS;
}

UtStatus UtSort::add(const U8* record) {
  if (!record) return failWith(UT_ERR_BAD_ARGUMENT, "no sort record");
  U8* slot = nullptr;
  if (utFailed(nextSlot(slot))) return UTFAILURE;
  std::memcpy(slot, record, RecordLength);
  return UTSUCCESS;
}

// Sorts indices into Order and leaves the records where they are. The index settles ties, so
// std::sort, which is not stable by itself, still yields input order for equal keys.
void UtSort::sortBuffer() {
  Order.resize(Used);
  std::iota(Order.begin(), Order.end(), U32{0});
  const U8* base = Records.data();
  auto less = [&](U32 a, U32 b) {
    int c = compareRecords(base + size_t{a} * RecordLength, base + size_t{b} * RecordLength);
    return c < 0 || (c == 0 && a < b);
  };
  // Sorting the whole buffer at once compares records scattered over all of it, and waits on
  // memory for nearly every comparison. Blocks of consecutive records small enough to stay in
  // the cache are sorted first, then merged pairwise (the order is total, so the result is the
  // same).
  constexpr size_t BLOCK_BYTES = 512u << 10;
  const size_t block = std::max<size_t>(1024, BLOCK_BYTES / RecordLength);
  std::vector<U32> merged;
  if (Used > block) {
    try {
      merged.resize(Used);
    } catch (const std::bad_alloc&) {
      merged.clear();  // no room to merge into: one sort of the whole buffer
    }
  }
  if (merged.empty()) {
    std::sort(Order.begin(), Order.end(), less);
    return;
  }
  for (size_t start = 0; start < Used; start += block)
    std::sort(Order.begin() + start, Order.begin() + std::min(start + block, Used), less);
  // With 100-byte records a block is 5242 records. For 12000 records the first pass merges blocks
  // one and two and copies the short third, the second pass (width 10484) joins the rest, and
  // width 20968 ends the loop. A part without a partner must be copied too, because the swap
  // replaces the whole array.
  for (size_t width = block; width < Used; width *= 2) {
    for (size_t start = 0; start < Used; start += 2 * width) {
      const size_t middle = std::min(start + width, Used), end = std::min(start + 2 * width, Used);
      std::merge(Order.begin() + start, Order.begin() + middle, Order.begin() + middle, Order.begin() + end,
                 merged.begin() + start, less);
    }
    Order.swap(merged);
  }
}

UtStatus UtSort::spillBuffer() {
  // Reserving Capacity up front means the resize in sortBuffer needs no allocation during a spill,
  // so running out of memory for Order is reported here.
  try {
    Order.reserve(Capacity);
  } catch (const std::bad_alloc&) {
    return failWith(UT_ERR_NO_MEMORY, "sort order array");
  }
  sortBuffer();
  RunWriter writer(Scratch, RecordLength);
  if (utFailed(writer.reserve())) return UTFAILURE;
  // Writes append, so the run starts at the file's present size; this must be read before the
  // first put.
  Run run{Scratch.getSize(), Used};
  for (U32 i : Order)
    if (utFailed(writer.put(Records.data() + size_t{i} * RecordLength))) return UTFAILURE;
  if (utFailed(writer.flush())) return UTFAILURE;
  Runs.push_back(run);
  ++RunsSpilled;
  // Records keeps its storage, and the next records overwrite it from the start.
  Used = 0;
  return UTSUCCESS;
}

// Merges groups of runs into longer runs until few enough remain to merge in one pass within
// the budget. Groups are consecutive, so the input order of equal keys survives.
UtStatus UtSort::mergePass() {
  // At the 16 KiB minimum with 100-byte records, perRun is 4096 and fanIn 4, so groups have 3
  // runs: 10 runs become 3 + 3 + 3 + 1, that is 4, and the loop ends. A group is never smaller
  // than 2, so each round leaves fewer runs.
  size_t perRun = std::max<size_t>(4096, size_t{16} * RecordLength);
  size_t fanIn = std::max<size_t>(2, MemoryBudget / perRun);
  while (Runs.size() > fanIn) {
    std::vector<Run> merged;
    size_t group = std::max<size_t>(2, fanIn - 1);  // one share of the budget writes the output
    for (size_t first = 0; first < Runs.size(); first += group) {
      size_t n = std::min(group, Runs.size() - first);
      // A lone last run is carried over without being rewritten, and keeps its place behind the
      // merged ones.
      if (n == 1) {
        merged.push_back(Runs[first]);
        continue;
      }
      Merger m(*this, Runs.data() + first, n, perRun / RecordLength);
      if (utFailed(m.start())) return UTFAILURE;
      RunWriter writer(Scratch, RecordLength);
      if (utFailed(writer.reserve())) return UTFAILURE;
      // The merged run goes to the end of the same file its sources are read from, so its offset
      // is fixed before the first write and the sources stay intact.
      Run out{Scratch.getSize(), 0};
      const U8* record = nullptr;
      for (;;) {
        if (utFailed(m.next(record))) return UTFAILURE;
        if (!record) break;
        if (utFailed(writer.put(record))) return UTFAILURE;
        ++out.Count;
      }
      if (utFailed(writer.flush())) return UTFAILURE;
      merged.push_back(out);
    }
    Runs.swap(merged);
  }
  return UTSUCCESS;
}

// Also serves a sort with no records: startInput still demands a record length, then Order stays
// empty and the output ends at once. State changes before the work is done; getSorted turns it to
// Failed if a step here fails.
UtStatus UtSort::finishInput() {
  if (State == Phase::Setup && utFailed(startInput())) return UTFAILURE;
  State = Phase::Output;
  if (Runs.empty()) {
    sortBuffer();
    return UTSUCCESS;
  }
  if (Used > 0 && utFailed(spillBuffer())) return UTFAILURE;
  // The input buffer's memory goes back before the merge buffers take it.
  std::vector<U8>().swap(Records);
  std::vector<U32>().swap(Order);
  if (utFailed(mergePass())) return UTFAILURE;
  // Runs is not empty here, so the division is valid. With the default budget, 8 runs and 100-byte
  // records, each run gets 2097152 / 100 = 20971 records of buffer.
  size_t bufferRecords = MemoryBudget / Runs.size() / RecordLength;
  Output = std::make_unique<Merger>(*this, Runs.data(), Runs.size(), bufferRecords);
  return Output->start();
}

// Once the input has ended, Output tells the two sources apart: it is set only when runs were
// spilled. Otherwise Order gives the position of each record in Records, and OutputNext stays at
// the end, so later calls return null again.
UtStatus UtSort::getSorted(const U8*& record) {
  record = nullptr;
  if (State == Phase::Setup || State == Phase::Input) {
    if (utFailed(finishInput())) {
      State = Phase::Failed;
      return UTFAILURE;
    }
  }
  if (State == Phase::Failed) return failWith(UT_ERR_BAD_ARGUMENT, "the sort failed earlier");
  if (Output) {
    if (utFailed(Output->next(record))) {
      State = Phase::Failed;
      return UTFAILURE;
    }
    return UTSUCCESS;
  }
  if (OutputNext < Order.size()) record = Records.data() + size_t{Order[OutputNext++]} * RecordLength;
  return UTSUCCESS;
}
