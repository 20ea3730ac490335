/*
 * Reads, searches and edits the tag directory of an .mdx file. MdxDirectory::read loads the file
 * header and the slots in one piece and checks them, and the other functions work on that copy in
 * memory. Tag names form a binary tree whose links are slot numbers, with 0 meaning no child, so a
 * lookup starts at the head's NextTag and goes left or right by byte order. A removal changes the
 * links in memory and then writes the whole directory back. The two zeroing functions at the end
 * write straight to the file and need no directory.
 */
#include "dbase/formats/mdx_tags.h"

#include <array>
#include <strings.h>

#include <cstring>

#include "util/error.h"

UtStatus MdxDirectory::read(BosFile* handle) {
  const std::string& fileName = handle->getName();
  std::array<U8, MDX_TAG_DIR_END> bytes{};
  U32 count = 0;
  if (bosFileRead(handle, 0, bytes.data(), MDX_TAG_DIR_END, &count) != UTSUCCESS) return UTFAILURE;
  if (bosFileSize(handle, &FileSize) != UTSUCCESS) return UTFAILURE;
  std::span<const U8> got(bytes.data(), count);
  if (Header.decode(got, fileName) != UTSUCCESS || mdxCheckFileHeader(Header, fileName) != UTSUCCESS)
    return UTFAILURE;
  // The read may come back shorter than 2048 bytes for a small file, which is fine as long as the
  // head and every used slot arrived: 3 tags need 512 + 32 x 4 = 640 bytes. With the 47 tags that
  // the header check allows, this is exactly 2048, so the subspans below stay inside the buffer.
  if (count < MDX_TAG_DIR_START + MDX_TAG_SLOT_SIZE * (Header.NumTags + 1u)) {
    utAddError(ERR_MDX_SHORT) << ": " << fileName << ": the tag directory is short";
    return UTFAILURE;
  }
  if (Head.decode(got.subspan(MDX_TAG_DIR_START, MDX_TAG_SLOT_SIZE), fileName) != UTSUCCESS) return UTFAILURE;
  // A directory with tags must have a root, and an empty one must have none.
  if (Head.NextTag > Header.NumTags || (Header.NumTags > 0 && Head.NextTag == 0))
    return mdxCorrupt(fileName, "name tree root slot " + std::to_string(Head.NextTag));
  Tags.resize(Header.NumTags);
  for (U32 t = 0; t < Header.NumTags; ++t) {
    MdxTagDirEntry& e = Tags[t];
    if (e.decode(got.subspan(MDX_TAG_DIR_OFFSET + MDX_TAG_SLOT_SIZE * t, MDX_TAG_SLOT_SIZE), fileName) != UTSUCCESS)
      return UTFAILURE;
    // This checks each link's range but not that the links form a tree, which is why the walks
    // elsewhere count their steps.
    if (e.PrevTag > Header.NumTags || e.NextTag > Header.NumTags || e.ParentTag > Header.NumTags)
      return mdxCorrupt(fileName, "tag " + e.TagName + ": name tree links outside the directory");
    if (e.NdxNode < MDX_TAG_DIR_END / MDX_UNIT ||
        static_cast<U64>(e.NdxNode) * MDX_UNIT + MDX_TAG_HEADER_LENGTH > FileSize)
      return mdxCorrupt(fileName, "tag " + e.TagName + ": header block " + std::to_string(e.NdxNode));
  }
  return UTSUCCESS;
}

// After a miss, Slot and Result tell where the name would hang: below Slot, on the left for -1 and
// on the right for 1. An empty directory gives slot 0 and 1, which is the head's NextTag.
UtStatus dbfFindTag(const MdxDirectory& directory, const std::string& tagName, const std::string& fileName,
                    MdxTagSearch* search) {
  search->Slot = 0;
  search->Result = 1;
  U32 slot = directory.Head.NextTag;
  for (U32 steps = 0; slot != 0; ++steps) {
    // A walk that repeats no slot visits at most 47, so more steps mean a loop.
    if (steps > MDX_MAX_TAGS || slot > directory.Tags.size())
      return mdxCorrupt(fileName, "the tag name tree loops or leaves the directory");
    const MdxTagDirEntry& e = directory.Tags[slot - 1];
    search->Slot = slot;
    int c = tagName.compare(e.TagName);
    search->Result = c < 0 ? -1 : (c > 0 ? 1 : 0);
    if (c == 0) return UTSUCCESS;
    slot = c < 0 ? e.PrevTag : e.NextTag;
  }
  return UTSUCCESS;
}

UtStatus mdxGetTagNames(const std::string& indexName, std::vector<std::string>* names) {
  names->clear();
  size_t dot = indexName.find_last_of('.');
  if (dot == std::string::npos || strcasecmp(indexName.c_str() + dot, ".mdx") != 0) return UTSUCCESS;
  BosFilePtr handle;
  if (bosFileOpen(indexName, BOS_OPEN_READ, &handle) != UTSUCCESS) return UTFAILURE;
  MdxDirectory directory;
  if (directory.read(handle.get()) != UTSUCCESS) return UTFAILURE;
  for (const MdxTagDirEntry& e : directory.Tags) names->push_back(e.TagName);
  return UTSUCCESS;
}

namespace {
constexpr U32 ERR_MDX_TAG_NOT_FOUND = 4404;
constexpr U32 ERR_MDX_TAG_EXISTS = 3838;
constexpr S32 MDX_TAG_EXISTS_CLASS = 54;
}  // namespace

// The buffer starts as zeros, so a slot given up by a removal is cleared on disk. The count at
// byte 28 goes out last, and the rest of the file header is left as it is.
UtStatus MdxDirectory::write(BosFile* handle) const {
  std::array<U8, MDX_TAG_DIR_END - MDX_TAG_DIR_START> bytes{};
  Head.encode(std::span<U8>(bytes).subspan(0, MDX_TAG_SLOT_SIZE));
  for (size_t t = 0; t < Tags.size(); ++t)
    Tags[t].encode(std::span<U8>(bytes).subspan(MDX_TAG_SLOT_SIZE * (t + 1), MDX_TAG_SLOT_SIZE));
  if (bosFileWrite(handle, MDX_TAG_DIR_START, bytes.data(), static_cast<U32>(bytes.size())) != UTSUCCESS)
    return UTFAILURE;
  U8 count = static_cast<U8>(Tags.size());
  return bosFileWrite(handle, 28, &count, 1);
}

UtStatus dbfRemoveTagFromMdx(BosFile* handle, const std::string& tagName, U32* tagsRemaining) {
  const std::string& fileName = handle->getName();
  MdxDirectory dir;
  if (dir.read(handle) != UTSUCCESS) return UTFAILURE;
  MdxTagSearch search;
  if (dbfFindTag(dir, tagName, fileName, &search) != UTSUCCESS) return UTFAILURE;
  if (search.Result != 0) {
    utAddError(ERR_MDX_TAG_NOT_FOUND) << ": " << tagName;
    return UTFAILURE;
  }
  // Slot s: 0 is the head, 1..NumTags the tags.
  auto at = [&](U32 s) -> MdxTagDirEntry& { return s == 0 ? dir.Head : dir.Tags[s - 1]; };
  // The head has a root link in NextTag and no left child, so a parent of 0 takes the second
  // branch even if its PrevTag happens to match.
  auto relink = [&](U32 parent, U32 from, U32 to) {
    MdxTagDirEntry& p = at(parent);
    if (parent != 0 && p.PrevTag == from) p.PrevTag = static_cast<U8>(to);
    else p.NextTag = static_cast<U8>(to);
  };
  U32 slot = search.Slot;
  MdxTagDirEntry removed = at(slot);
  U32 replacement = removed.NextTag != 0 ? removed.NextTag : removed.PrevTag;
  relink(removed.ParentTag, slot, replacement);
  if (replacement != 0) at(replacement).ParentTag = removed.ParentTag;
  // Every name in the left subtree sorts before those in the right one, so it can hang under the
  // right one's lowest entry. If slot 5 has children 2 and 7, and 6 is the left-most below 7, then
  // 7 replaces 5 and 2 becomes the left child of 6.
  if (removed.NextTag != 0 && removed.PrevTag != 0) {
    U32 leftmost = replacement;
    for (U32 steps = 0; at(leftmost).PrevTag != 0; ++steps) {
      if (steps > MDX_MAX_TAGS) return mdxCorrupt(fileName, "the tag name tree loops");
      leftmost = at(leftmost).PrevTag;
    }
    at(leftmost).PrevTag = removed.PrevTag;
    at(removed.PrevTag).ParentTag = static_cast<U8>(leftmost);
  }
  U32 last = static_cast<U32>(dir.Tags.size());
  // Slots must stay contiguous because read decodes the first NumTags of them. The last entry is
  // copied after the relinking above, so it carries its current links. Its NdxNode moves with it,
  // so the tag header stays where it is in the file.
  if (slot != last) {
    MdxTagDirEntry moved = at(last);
    at(slot) = moved;
    relink(moved.ParentTag, last, slot);
    if (moved.PrevTag != 0) at(moved.PrevTag).ParentTag = static_cast<U8>(slot);
    if (moved.NextTag != 0) at(moved.NextTag).ParentTag = static_cast<U8>(slot);
  }
  dir.Tags.pop_back();
  if (dir.Tags.empty()) dir.Head.NextTag = 0;
  if (dir.write(handle) != UTSUCCESS) return UTFAILURE;
  *tagsRemaining = static_cast<U32>(dir.Tags.size());
  return UTSUCCESS;
}

UtStatus dbfVerifyMdxTagDoesNotExist(const std::string& mdxFile, const std::string& tagName) {
  if (!bosexist(mdxFile)) return UTSUCCESS;
  BosFilePtr handle;
  if (bosFileOpen(mdxFile, BOS_OPEN_READ, &handle) != UTSUCCESS) return UTFAILURE;
  MdxDirectory dir;
  if (dir.read(handle.get()) != UTSUCCESS) return UTFAILURE;
  MdxTagSearch search;
  // Stored names hold at most 10 characters, so a longer name is cut before the search:
  // CUSTOMER_NAME is looked up as CUSTOMER_N.
  if (dbfFindTag(dir, tagName.substr(0, MDX_TAG_NAME_LENGTH - 1), mdxFile, &search) != UTSUCCESS) return UTFAILURE;
  if (search.Result == 0) {
    utCurrentErrors().addErrorWithClass(MDX_TAG_EXISTS_CLASS, ERR_MDX_TAG_EXISTS) << ": " << tagName;
    return UTFAILURE;
  }
  return UTSUCCESS;
}

UtStatus mdxZeroTagDir(BosFile* handle) {
  std::array<U8, MDX_TAG_DIR_END - MDX_TAG_DIR_START> zeros{};
  return bosFileWrite(handle, MDX_TAG_DIR_START, zeros.data(), static_cast<U32>(zeros.size()));
}

// A tag header with its FOR text ends at 762 + 262 = 1024 bytes, so two blocks cover both.
UtStatus mdxZeroTagHeaderBlocks(U32 blockCount, BosFile* handle, U64 tagHeadOffset) {
  std::array<U8, MDX_UNIT> zeros{};
  for (U32 i = 0; i < blockCount; ++i)
    if (bosFileWrite(handle, tagHeadOffset + static_cast<U64>(i) * MDX_UNIT, zeros.data(), MDX_UNIT) != UTSUCCESS)
      return UTFAILURE;
  return UTSUCCESS;
}
