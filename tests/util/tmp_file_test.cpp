#include "util/tmp_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "util/error.h"

namespace {

// Sets TMPDIR for the scope and restores the old value afterwards.
class TmpDirScope {
 public:
  explicit TmpDirScope(const char* dir) {
    const char* old = std::getenv("TMPDIR");
    HadOld = old != nullptr;
    if (old) Old = old;
    setenv("TMPDIR", dir, 1);
  }
  ~TmpDirScope() {
    if (HadOld) setenv("TMPDIR", Old.c_str(), 1);
    else unsetenv("TMPDIR");
  }

 private:
  bool HadOld = false;
  std::string Old;
};

U32 slot(UtTmpFile& file, U32 n) {
  U32 v = 0;
  EXPECT_EQ(file.tmpRead(U64{n} * 4, &v, 4), UTSUCCESS);
  return v;
}

TEST(UtTmpFile, SpillsPastItsBufferAndReadsAcrossTheBoundary) {
  utCurrentErrors().clear();
  UtTmpFile file(64);  // 16 record numbers in memory, the rest on file
  for (U32 i = 0; i < 8; ++i) ASSERT_EQ(file.tmpWrite(UT_TMP_APPEND, &i, 4), UTSUCCESS);
  EXPECT_FALSE(file.isSpilled());
  for (U32 i = 8; i < 1000; ++i) ASSERT_EQ(file.tmpWrite(UT_TMP_APPEND, &i, 4), UTSUCCESS);
  EXPECT_TRUE(file.isSpilled());
  EXPECT_EQ(file.getSize(), 4000u);
  for (U32 i = 0; i < 1000; i += 37) EXPECT_EQ(slot(file, i), i);
  // One read and one write that straddle the memory/file boundary at byte 64.
  std::vector<U32> got(4);
  ASSERT_EQ(file.tmpRead(56, got.data(), 16), UTSUCCESS);
  EXPECT_EQ(got, (std::vector<U32>{14, 15, 16, 17}));
  const U32 over[4] = {90, 91, 92, 93};
  ASSERT_EQ(file.tmpWrite(56, over, 16), UTSUCCESS);
  EXPECT_EQ(slot(file, 13), 13u);
  EXPECT_EQ(slot(file, 14), 90u);
  EXPECT_EQ(slot(file, 17), 93u);
  EXPECT_EQ(slot(file, 18), 18u);
  EXPECT_EQ(file.getSize(), 4000u);
  EXPECT_EQ(utCurrentErrors().getCount(), 0u);
}

TEST(UtTmpFile, TruncateDropsTheTailAndExtensionsReadZeros) {
  utCurrentErrors().clear();
  UtTmpFile file(64);
  for (U32 i = 1; i <= 100; ++i) ASSERT_EQ(file.tmpWrite(UT_TMP_APPEND, &i, 4), UTSUCCESS);
  ASSERT_EQ(file.tmpTruncate(40), UTSUCCESS);
  EXPECT_EQ(file.getSize(), 40u);
  U32 v = 0;
  EXPECT_EQ(file.tmpRead(40, &v, 4), UTFAILURE);  // past the new end
  EXPECT_EQ(utLastErrorNumber(), UT_ERR_BAD_ARGUMENT);
  utCurrentErrors().clear();

  // A new scan reuses the file from the start: only the new values show.
  ASSERT_EQ(file.tmpTruncate(0), UTSUCCESS);
  for (U32 i = 500; i < 530; ++i) ASSERT_EQ(file.tmpWrite(UT_TMP_APPEND, &i, 4), UTSUCCESS);
  EXPECT_EQ(file.getSize(), 120u);
  EXPECT_EQ(slot(file, 0), 500u);
  EXPECT_EQ(slot(file, 29), 529u);

  // Growing by truncation or by a write past the end never shows the old bytes.
  ASSERT_EQ(file.tmpTruncate(8), UTSUCCESS);
  ASSERT_EQ(file.tmpTruncate(400), UTSUCCESS);
  for (U32 i = 2; i < 100; i += 7) EXPECT_EQ(slot(file, i), 0u) << i;
  const U32 last = 7;
  ASSERT_EQ(file.tmpWrite(800, &last, 4), UTSUCCESS);
  EXPECT_EQ(slot(file, 150), 0u);
  EXPECT_EQ(slot(file, 200), 7u);
  EXPECT_EQ(utCurrentErrors().getCount(), 0u);
}

TEST(UtTmpFile, SmallContentStaysInMemory) {
  TmpDirScope scope("/nonexistent-dir-for-scratch");
  UtTmpFile file;  // default 32768-byte buffer
  std::vector<U8> block(32768, 0xAB);
  ASSERT_EQ(file.tmpWrite(0, block.data(), static_cast<U32>(block.size())), UTSUCCESS);
  EXPECT_FALSE(file.isSpilled());
}

TEST(UtTmpFile, NoScratchDirectoryFailsTheWriteAndChangesNothing) {
  utCurrentErrors().clear();
  TmpDirScope scope("/nonexistent-dir-for-scratch");
  UtTmpFile file(8);
  const U32 a = 1, b[4] = {2, 3, 4, 5};
  ASSERT_EQ(file.tmpWrite(UT_TMP_APPEND, &a, 4), UTSUCCESS);
  EXPECT_EQ(file.tmpWrite(UT_TMP_APPEND, b, 16), UTFAILURE);
  EXPECT_EQ(utLastErrorNumber(), UT_ERR_PATH_NOT_FOUND);
  EXPECT_EQ(utCurrentErrors().getCount(), 1u);
  EXPECT_EQ(file.getSize(), 4u);
  EXPECT_EQ(slot(file, 0), 1u);
  utCurrentErrors().clear();
}

}  // namespace
