// Text from one character set to another through the C library's iconv. A converter is opened
// once for a pair of charset names and then converts whole texts, or a text that arrives in
// pieces (a sequence cut at the end of one piece waits for the next). It never substitutes:
// a character the target cannot hold, or bytes the source does not define, stop the
// conversion and say where. Not shared between threads.
#pragma once
#include <iconv.h>

#include <span>
#include <string>
#include <string_view>

#include "util/status.h"
#include "util/types.h"

enum class UtConvertResult : U8 {
  Done,        // every byte converted
  Unmappable,  // the bytes at StoppedAt are undefined in the source or have no target form
  Incomplete,  // the text ends inside a sequence that starts at StoppedAt
};

class UtTextConverter {
 public:
  UtTextConverter() = default;
  ~UtTextConverter();
  UtTextConverter(const UtTextConverter&) = delete;
  UtTextConverter& operator=(const UtTextConverter&) = delete;

  // Opens the conversion; records UT_ERR_BAD_ARGUMENT with both names when the C library
  // has no such conversion.
  UtStatus open(std::string_view from, std::string_view to);
  bool isOpen() const { return Handle != reinterpret_cast<iconv_t>(-1); }
  // Whether the C library converts `from` to `to` (opens and closes a handle).
  static bool isAvailable(std::string_view from, std::string_view to);

  // Appends the conversion of `in` to `out`. Everything before `stoppedAt` is converted and
  // appended; `stoppedAt` is in.size() when the result is Done. Each call starts in the
  // initial shift state.
  UtConvertResult convert(std::span<const U8> in, std::string& out, size_t& stoppedAt);

 private:
  iconv_t Handle = reinterpret_cast<iconv_t>(-1);
};
