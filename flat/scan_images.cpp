// Record bytes seen by a statement's scans; see scan_images.h.
#include "flat/scan_images.h"

#include <algorithm>

void FlatScanImages::note(U64 generation, U32 recordNumber, std::span<const U8> bytes) {
  if (generation != Generation) {
    Images.clear();
    Generation = generation;
  }
  auto [it, added] = Images.try_emplace(recordNumber);
  Image& image = it->second;
  if (added) {
    image.Bytes.assign(bytes.begin(), bytes.end());
    return;
  }
  if (!std::equal(bytes.begin(), bytes.end(), image.Bytes.begin(), image.Bytes.end())) image.SeenDifferently = true;
}

FlatScanImages::Check FlatScanImages::check(U64 generation, U32 recordNumber, std::span<const U8> bytes) const {
  if (generation != Generation) return Check::NotSeen;
  const auto it = Images.find(recordNumber);
  if (it == Images.end()) return Check::NotSeen;
  const Image& image = it->second;
  if (image.SeenDifferently) return Check::Changed;
  return std::equal(bytes.begin(), bytes.end(), image.Bytes.begin(), image.Bytes.end()) ? Check::Same : Check::Changed;
}

bool FlatScanImages::wasSeen(U64 generation, U32 recordNumber) const {
  return generation == Generation && Images.count(recordNumber) != 0;
}

void FlatScanImages::clear() {
  Images.clear();
  Generation = 0;
}
