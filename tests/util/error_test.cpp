/*
 * Checks that recorded errors and warnings go to the list that a scope object has made current for
 * the calling thread, and that per-task slots last until the final matching term call. The
 * recording calls take no list argument, so the scope must be alive while they run.
 */
#include "util/error.h"

#include <gtest/gtest.h>

#include <thread>

#include "util/per_task.h"

TEST(UtErrorKeeper, EntriesAppendTextAndKeepLastNumber) {
  UtErrorKeeper list;
  UtErrorListScope scope(list);
  utAddError(UT_ERR_FILE_NOT_FOUND) << ": " << "emp.dbf";
  utAddWarning(1204);
  EXPECT_EQ(list.getCount(), 2u);
  EXPECT_EQ(list.getLastErrorNumber(), 1204u);
  EXPECT_TRUE(list.at(1).isWarning());
  EXPECT_NE(list.at(0).Text.find("emp.dbf"), std::string::npos);
  // Removes the warning, which is the newest entry, so the file error before it supplies the last
  // number again.
  list.clearLastError();
  EXPECT_EQ(utLastErrorNumber(), UT_ERR_FILE_NOT_FOUND);
  list.setWarning();
  EXPECT_FALSE(list.hasErrors());
}

TEST(UtErrorKeeper, EachThreadHasItsOwnCurrentList) {
  UtErrorKeeper list;
  UtErrorListScope scope(list);
  utAddError(1);
  std::thread other([] {
    // The scope binds the main thread alone, so this thread starts with an empty list.
    EXPECT_EQ(utCurrentErrors().getCount(), 0u);
    utAddError(2);
  });
  other.join();
  EXPECT_EQ(list.getCount(), 1u);
}

TEST(PerTaskData, SlotsSurviveUntilTheLastUserEnds) {
  ASSERT_EQ(mdsPerTaskInit(), UTSUCCESS);
  ASSERT_EQ(mdsPerTaskInit(), UTSUCCESS);
  int value = 0;
  ASSERT_EQ(mdsSetPerTaskData(MDS_ODBC_WORKAROUND, &value), UTSUCCESS);
  mdsPerTaskTerm();
  EXPECT_EQ(mdsGetPerTaskData(MDS_ODBC_WORKAROUND), &value);
  mdsPerTaskTerm();
  EXPECT_EQ(mdsGetPerTaskData(MDS_ODBC_WORKAROUND), nullptr);
  EXPECT_EQ(mdsSetPerTaskData(MDS_SLOT_COUNT, &value), UTFAILURE);
  utCurrentErrors().clear();
}
