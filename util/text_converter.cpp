/*
 * Converts byte text between two charsets through an iconv handle that the object owns and closes.
 * A successful open must come before convert, which pushes the input through a fixed stack chunk
 * and appends each filled part to the caller's string until the input runs out or iconv stops.
 */
#include "util/text_converter.h"

#include <cerrno>

#include "util/error.h"

namespace {

const iconv_t NO_HANDLE = reinterpret_cast<iconv_t>(-1);

}  // namespace

UtTextConverter::~UtTextConverter() {
  if (isOpen()) iconv_close(Handle);
}

UtStatus UtTextConverter::open(std::string_view from, std::string_view to) {
  // The old handle goes first, so a failed reopen leaves the converter closed, not on its former
  // pair.
  if (isOpen()) iconv_close(Handle);
  Handle = iconv_open(std::string(to).c_str(), std::string(from).c_str());
  if (Handle == NO_HANDLE) {
    utAddError(UT_ERR_BAD_ARGUMENT) << ": no conversion from " << from << " to " << to;
    return UTFAILURE;
  }
  return UTSUCCESS;
}

bool UtTextConverter::isAvailable(std::string_view from, std::string_view to) {
  const iconv_t h = iconv_open(std::string(to).c_str(), std::string(from).c_str());
  if (h == NO_HANDLE) return false;
  iconv_close(h);
  return true;
}

UtConvertResult UtTextConverter::convert(std::span<const U8> in, std::string& out, size_t& stoppedAt) {
  stoppedAt = 0;
  if (!isOpen()) return UtConvertResult::Unmappable;
  iconv(Handle, nullptr, nullptr, nullptr, nullptr);  // the initial shift state
  char* src = const_cast<char*>(reinterpret_cast<const char*>(in.data()));
  size_t srcLeft = in.size();
  char chunk[1024];
  while (srcLeft > 0) {
    char* dst = chunk;
    size_t dstLeft = sizeof chunk;
    const size_t rc = iconv(Handle, &src, &srcLeft, &dst, &dstLeft);
    // Saved before append, which may allocate and change errno.
    const int err = errno;
    out.append(chunk, sizeof chunk - dstLeft);
    stoppedAt = in.size() - srcLeft;
    // E2BIG only means the chunk is full: src and srcLeft have advanced, so the next round
    // continues from there.
    if (rc == static_cast<size_t>(-1) && err != E2BIG)
      return err == EINVAL ? UtConvertResult::Incomplete : UtConvertResult::Unmappable;
  }
  // The closing shift sequence of a stateful target.
  char* dst = chunk;
  size_t dstLeft = sizeof chunk;
  iconv(Handle, nullptr, nullptr, &dst, &dstLeft);
  out.append(chunk, sizeof chunk - dstLeft);
  stoppedAt = in.size();
  return UtConvertResult::Done;
}
