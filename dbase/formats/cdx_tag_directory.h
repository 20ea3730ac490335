// CdxFile: an open compound FoxPro index (.cdx, also a container's .dcx). Its tag directory is
// itself a compact index at offset 0 whose keys are the tag names (10 bytes, blank-padded) and
// whose record numbers are the offsets of the tags' headers. At most CDX_MAX_TAGS tags; a
// directory that walks past that is 1238. A new tag's header and root leaf are written before its
// directory entry, so a failure leaves no entry pointing at nothing.
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dbase/formats/fox_index_file.h"
#include "dbase/formats/fox_index_tree.h"
#include "util/file.h"
#include "util/status.h"

struct CdxTagEntry {
  std::string Name;  // without trailing blanks
  U32 HeaderOffset = 0;
};

class CdxFile {
 public:
  static UtStatus open(const std::string& path, bool writable, std::unique_ptr<CdxFile>* file);
  // Creates (or empties) `path` as a .cdx without tags: the directory header at 0, its empty
  // root leaf at 1024.
  static UtStatus create(const std::string& path, std::unique_ptr<CdxFile>* file);

  // The tags in directory (name) order.
  UtStatus listTags(std::vector<CdxTagEntry>* tags);
  // Opens the tag named `name` (compared after blank padding, as stored); 4404 when absent.
  UtStatus openTag(std::string_view name, U8 trailByte, std::unique_ptr<FoxIdxDesc>* tag);
  // Adds a tag with no keys; 4409 past CDX_MAX_TAGS, 1279 when the name exists, 4403 for a name
  // that is empty or longer than 10 characters.
  UtStatus addTag(std::string_view name, const FoxTreeOptions& options, std::unique_ptr<FoxIdxDesc>* tag);
  // Removes the tag's directory entry (its nodes stay in the file); 4404 when absent.
  UtStatus removeTag(std::string_view name);

  FoxIdxDesc& directory() { return *Directory; }
  const std::string& getFileName() const { return FileName; }
  BosFile* file() const { return File.get(); }

 private:
  // The tag's directory entry; 4404 when absent.
  UtStatus findTag(std::string_view name, CdxTagEntry* entry);

  std::string FileName;
  BosFilePtr File;
  std::unique_ptr<FoxIdxDesc> Directory;
};
