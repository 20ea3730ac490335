/*
 * Manages the tags of a compound index through the compact tree at offset 0, whose keys are padded
 * tag names and whose record numbers are header offsets. open() and create() attach the directory
 * descriptor to the file; finding, listing and adding tags then refresh it before reading it.
 * Adding a tag appends a new tree to the file and enters its offset, while removing one drops only
 * the entry. Tag descriptors are opened on this object's own file handle, so the CdxFile has to
 * stay alive while they are in use.
 */
#include "dbase/formats/cdx_tag_directory.h"

#include "dbase/formats/fox_tree_cursor.h"
#include "util/error.h"

namespace {

// Gives the stored form of a name: ID gets eight blanks after it, and CUSTOMER_NAME is cut to
// CUSTOMER_N.
std::string directoryKey(std::string_view name) {
  std::string key(name.substr(0, CDX_TAG_NAME_LENGTH));
  key.resize(CDX_TAG_NAME_LENGTH, ' ');
  return key;
}

// Reverses the padding; a key of blanks alone gives an empty name.
std::string tagName(const std::string& key) {
  size_t end = key.find_last_not_of(' ');
  return end == std::string::npos ? std::string() : key.substr(0, end + 1);
}

}  // namespace

UtStatus CdxFile::open(const std::string& path, bool writable, std::unique_ptr<CdxFile>* file) {
  // Built in a local pointer and handed over only after the last check, so a failure leaves the
  // caller's pointer as it was.
  std::unique_ptr<CdxFile> f(new CdxFile());
  f->FileName = path;
  if (utFailed(bosFileOpen(path, writable ? BOS_OPEN_READ_WRITE : BOS_OPEN_READ, &f->File))) return UTFAILURE;
  if (utFailed(FoxIdxDesc::open(f->File.get(), path, 0, ' ', &f->Directory))) return UTFAILURE;
  if (!f->Directory->isCompact() || f->Directory->getKeyLength() != CDX_TAG_NAME_LENGTH)
    return foxIndexCorrupt(path, "the tag directory is not a compact index of 10-byte names");
  *file = std::move(f);
  return UTSUCCESS;
}

UtStatus CdxFile::create(const std::string& path, std::unique_ptr<CdxFile>* file) {
  std::unique_ptr<CdxFile> f(new CdxFile());
  f->FileName = path;
  if (utFailed(bosFileOpen(path, BOS_OPEN_CREATE_READ_WRITE, &f->File))) return UTFAILURE;
  FoxTreeOptions options;
  options.KeyLength = CDX_TAG_NAME_LENGTH;
  // The directory must be written as compact with 10-byte keys, because open() refuses anything
  // else at offset 0.
  if (utFailed(foxWriteNewTree(f->File.get(), path, 0, true, FOX_COMPOUND | FOX_CDX_HEADER, options))) return UTFAILURE;
  if (utFailed(FoxIdxDesc::open(f->File.get(), path, 0, ' ', &f->Directory))) return UTFAILURE;
  *file = std::move(f);
  return UTSUCCESS;
}

UtStatus CdxFile::listTags(std::vector<CdxTagEntry>* tags) {
  tags->clear();
  if (utFailed(Directory->refresh())) return UTFAILURE;
  FoxTreeCursor cursor(*Directory);
  if (utFailed(cursor.firstPhysical())) return UTFAILURE;
  while (!cursor.atEnd()) {
    // Tested before the entry is added, so 100 tags pass and one more fails. It also ends the walk
    // when damaged links lead round in a circle.
    if (tags->size() >= CDX_MAX_TAGS) return foxIndexCorrupt(FileName, "the tag directory holds more than 100 tags");
    tags->push_back({tagName(cursor.key()), cursor.recordNumber()});
    if (utFailed(cursor.stepForward())) return UTFAILURE;
  }
  return UTSUCCESS;
}

UtStatus CdxFile::findTag(std::string_view name, CdxTagEntry* entry) {
  bool found = false;
  if (utFailed(Directory->refresh())) return UTFAILURE;
  std::string key = directoryKey(name);
  FoxTreeCursor cursor(*Directory);
  if (utFailed(cursor.seekPhysical(key, 0))) return UTFAILURE;
  // The seek can stop at a greater key, so equality is tested here: looking for AB when only ABC
  // exists stops at ABC.
  if (!cursor.atEnd() && cursor.key() == key) {
    found = true;
    entry->Name = tagName(key);
    entry->HeaderOffset = cursor.recordNumber();
  }
  if (!found) {
    utAddError(4404) << ": " << FileName << ": " << name;
    return UTFAILURE;
  }
  return UTSUCCESS;
}

UtStatus CdxFile::openTag(std::string_view name, U8 trailByte, std::unique_ptr<FoxIdxDesc>* tag) {
  CdxTagEntry entry;
  if (utFailed(findTag(name, &entry))) return UTFAILURE;
  // Offset 0 would open the directory itself as a tag, and an offset inside a block cannot be the
  // start of a header.
  if (entry.HeaderOffset % FOX_BLOCK_SIZE != 0 || entry.HeaderOffset < CDX_HEADER_LENGTH)
    return foxIndexCorrupt(FileName, "a tag's header offset is not a block past the directory");
  if (utFailed(FoxIdxDesc::open(File.get(), FileName, entry.HeaderOffset, trailByte, tag))) return UTFAILURE;
  if (!(*tag)->isCompact()) return foxIndexCorrupt(FileName, "a tag header is not compact");
  return UTSUCCESS;
}

UtStatus CdxFile::addTag(std::string_view name, const FoxTreeOptions& options, std::unique_ptr<FoxIdxDesc>* tag) {
  if (name.empty() || name.size() > CDX_TAG_NAME_LENGTH) {
    utAddError(4403) << ": " << FileName << ": tag name " << name;
    return UTFAILURE;
  }
  std::vector<CdxTagEntry> tags;
  if (utFailed(listTags(&tags))) return UTFAILURE;
  if (tags.size() >= CDX_MAX_TAGS) {
    utAddError(4409) << ": " << FileName;
    return UTFAILURE;
  }
  for (const CdxTagEntry& t : tags) {
    // Compared in stored form, so a name given with trailing blanks counts as the existing one.
    if (t.Name == tagName(directoryKey(name))) {
      utAddError(1279) << ": " << FileName << ": " << name;
      return UTFAILURE;
    }
  }
  U64 size = 0;
  if (utFailed(bosFileSize(File.get(), &size))) return UTFAILURE;
  if (size % FOX_BLOCK_SIZE != 0) return foxIndexCorrupt(FileName, "the file length is not a multiple of 512");
  // Offsets are 32 bits wide. The tag's header and its root leaf must both end at or below 4 GB
  // less one 512-byte block, which also makes the cast below lossless.
  if (size + CDX_HEADER_LENGTH + FOX_BLOCK_SIZE > 0xFFFFFE00u) return foxIndexCorrupt(FileName, "the index file is full");
  U32 headerOffset = static_cast<U32>(size);
  if (utFailed(foxWriteNewTree(File.get(), FileName, headerOffset, true, FOX_COMPOUND, options))) return UTFAILURE;
  if (utFailed(Directory->addKey(directoryKey(name), headerOffset))) return UTFAILURE;
  return FoxIdxDesc::open(File.get(), FileName, headerOffset, options.TrailByte, tag);
}

UtStatus CdxFile::removeTag(std::string_view name) {
  CdxTagEntry entry;
  if (utFailed(findTag(name, &entry))) return UTFAILURE;
  // The entry is identified by name and header offset together, hence the lookup first.
  return Directory->deleteKey(directoryKey(name), entry.HeaderOffset);
}
