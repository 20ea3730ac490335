// Record bytes seen by a statement's scans; see scan_images.h.
#include "flat/scan_images.h"

#include <algorithm>

// Remembers, per record number, what the scans of one execution read, so that a later change can
// be compared with it. Noting something for a new generation drops everything held for the old
// one, while the lookups change nothing and treat another generation as unseen. Record bytes are
// kept whole, long values only as digests.
FlatScanImages::Image& FlatScanImages::entry(U64 generation, U32 recordNumber) {
  if (generation != Generation) {
    Images.clear();
    Generation = generation;
  }
  return Images[recordNumber];
}

void FlatScanImages::note(U64 generation, U32 recordNumber, std::span<const U8> bytes) {
  Image& image = entry(generation, recordNumber);
  // The flag, not the size, tells whether bytes were noted, since noteValue may have created the
  // entry without any.
  if (!image.HasBytes) {
    image.Bytes.assign(bytes.begin(), bytes.end());
    image.HasBytes = true;
  } else if (!std::equal(bytes.begin(), bytes.end(), image.Bytes.begin(), image.Bytes.end())) {
    image.SeenDifferently = true;
  }
}

void FlatScanImages::noteValue(U64 generation, U32 recordNumber, U16 column, std::span<const U8> value) {
  Image& image = entry(generation, recordNumber);
  const U64 d = digest(value);
  for (const auto& [c, known] : image.Values) {
    if (c != column) continue;
    // A differing digest marks the whole record, not just the column, and the first digest stays.
    if (known != d) image.SeenDifferently = true;
    return;
  }
  image.Values.emplace_back(column, d);
}

const std::vector<std::pair<U16, U64>>* FlatScanImages::getValues(U64 generation, U32 recordNumber) const {
  if (generation != Generation) return nullptr;
  const auto it = Images.find(recordNumber);
  // The pointer leads into the stored entry and is valid only until the images are cleared, by
  // clear or by noting another generation.
  return it == Images.end() || it->second.Values.empty() ? nullptr : &it->second.Values;
}

// FNV-1a over the bytes, then the length.
U64 FlatScanImages::digest(std::span<const U8> value) {
  U64 h = 0xcbf29ce484222325ULL;
  auto mix = [&h](U8 b) {
    h ^= b;
    h *= 0x100000001b3ULL;
  };
  for (U8 b : value) mix(b);
  // Eight length bytes are mixed in, lowest first, whatever the width of size_t.
  for (size_t n = value.size(), i = 0; i < 8; ++i, n >>= 8) mix(static_cast<U8>(n & 0xFF));
  return h;
}

FlatScanImages::Check FlatScanImages::check(U64 generation, U32 recordNumber, std::span<const U8> bytes) const {
  if (generation != Generation) return Check::NotSeen;
  const auto it = Images.find(recordNumber);
  if (it == Images.end() || !it->second.HasBytes) return Check::NotSeen;
  const Image& image = it->second;
  // Tested before the comparison, as the bytes may equal the first ones seen and still be
  // unreliable.
  if (image.SeenDifferently) return Check::Changed;
  return std::equal(bytes.begin(), bytes.end(), image.Bytes.begin(), image.Bytes.end()) ? Check::Same : Check::Changed;
}

bool FlatScanImages::wasSeen(U64 generation, U32 recordNumber) const {
  if (generation != Generation) return false;
  const auto it = Images.find(recordNumber);
  return it != Images.end() && it->second.HasBytes;
}

void FlatScanImages::clear() {
  Images.clear();
  Generation = 0;
}
