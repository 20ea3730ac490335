// A scratch area of bytes addressed by offset. The first BufferSize bytes live in memory; the
// rest spill to a temporary file made in TMPDIR on first need and unlinked at once, so it
// vanishes with the object. Operations return UtStatus after recording one error on failure.
#pragma once
#include <string>
#include <vector>

#include "util/status.h"
#include "util/types.h"

constexpr U64 UT_TMP_APPEND = ~U64{0};        // tmpWrite offset meaning "at the current end"
constexpr U32 UT_TMP_DEFAULT_BUFFER = 32768;  // memory kept before spilling, by default

class UtTmpFile {
 public:
  explicit UtTmpFile(U32 bufferSize = UT_TMP_DEFAULT_BUFFER);
  ~UtTmpFile();
  UtTmpFile(const UtTmpFile&) = delete;
  UtTmpFile& operator=(const UtTmpFile&) = delete;

  // Writes `length` bytes at `offset` (UT_TMP_APPEND: at the end). Writing past the end is
  // allowed; the gap reads as zeros. On failure the size and content are unchanged.
  UtStatus tmpWrite(U64 offset, const void* data, U32 length);
  // Reads `length` bytes at `offset`; the whole range must lie below getSize().
  UtStatus tmpRead(U64 offset, void* data, U32 length);
  // Sets the size to `offset`: drops what lies beyond, or extends with zeros.
  UtStatus tmpTruncate(U64 offset);

  U64 getSize() const { return Size; }
  U32 getBufferSize() const { return BufferSize; }
  bool isSpilled() const { return Fd >= 0; }  // whether the temporary file exists

 private:
  UtStatus openFile();
  UtStatus reserveMemory(size_t bytes);

  U32 BufferSize;
  U64 Size = 0;             // logical size of the content
  std::vector<U8> Memory;   // bytes [0, min(Size, BufferSize)); always that long
  int Fd = -1;              // bytes [BufferSize, Size) at file offset - BufferSize
};

// Makes an unlinked temporary file in TMPDIR (or /tmp), opened read-write; sets `fd`.
UtStatus utOpenScratchFile(int& fd);
