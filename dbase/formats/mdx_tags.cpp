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
  if (count < MDX_TAG_DIR_START + MDX_TAG_SLOT_SIZE * (Header.NumTags + 1u)) {
    utAddError(ERR_MDX_SHORT) << ": " << fileName << ": the tag directory is short";
    return UTFAILURE;
  }
  if (Head.decode(got.subspan(MDX_TAG_DIR_START, MDX_TAG_SLOT_SIZE), fileName) != UTSUCCESS) return UTFAILURE;
  if (Head.NextTag > Header.NumTags || (Header.NumTags > 0 && Head.NextTag == 0))
    return mdxCorrupt(fileName, "name tree root slot " + std::to_string(Head.NextTag));
  Tags.resize(Header.NumTags);
  for (U32 t = 0; t < Header.NumTags; ++t) {
    MdxTagDirEntry& e = Tags[t];
    if (e.decode(got.subspan(MDX_TAG_DIR_OFFSET + MDX_TAG_SLOT_SIZE * t, MDX_TAG_SLOT_SIZE), fileName) != UTSUCCESS)
      return UTFAILURE;
    if (e.PrevTag > Header.NumTags || e.NextTag > Header.NumTags || e.ParentTag > Header.NumTags)
      return mdxCorrupt(fileName, "tag " + e.TagName + ": name tree links outside the directory");
    if (e.NdxNode < MDX_TAG_DIR_END / MDX_UNIT ||
        static_cast<U64>(e.NdxNode) * MDX_UNIT + MDX_TAG_HEADER_LENGTH > FileSize)
      return mdxCorrupt(fileName, "tag " + e.TagName + ": header block " + std::to_string(e.NdxNode));
  }
  return UTSUCCESS;
}

UtStatus dbfFindTag(const MdxDirectory& directory, const std::string& tagName, const std::string& fileName,
                    MdxTagSearch* search) {
  search->Slot = 0;
  search->Result = 1;
  U32 slot = directory.Head.NextTag;
  for (U32 steps = 0; slot != 0; ++steps) {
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
