// Read access to table and memo files over the utility's bos* calls. A DbfFileHandle owns
// its open file and the shared whole-file flock that comes with it; failures record one
// utility error (30040, 30051, 1509, 1510, 30060) naming the path.
#pragma once
#include <span>
#include <string>
#include <string_view>

#include "util/file.h"
#include "util/status.h"
#include "util/types.h"

class DbfFileHandle {
 public:
  DbfFileHandle() = default;
  ~DbfFileHandle() { close(); }
  DbfFileHandle(const DbfFileHandle&) = delete;
  DbfFileHandle& operator=(const DbfFileHandle&) = delete;
  DbfFileHandle(DbfFileHandle&& other) noexcept;
  DbfFileHandle& operator=(DbfFileHandle&& other) noexcept;

  // Opens for reading (and writing unless readOnly) and takes a shared whole-file flock.
  UtStatus open(std::string_view path, bool readOnly);
  void close();
  bool isOpen() const { return File != nullptr; }
  const std::string& getPath() const { return Path; }

  // Reads up to buffer.size() bytes at offset; count < size only at the end of the file.
  UtStatus read(U64 offset, std::span<U8> buffer, size_t& count) const;
  UtStatus getSize(U64& size) const;
  // The open file, for writers and byte-range locks (null when closed).
  BosFile* getBosFile() const { return File.get(); }

 private:
  BosFilePtr File;
  std::string Path;
};

bool dbfFileExists(std::string_view path);
