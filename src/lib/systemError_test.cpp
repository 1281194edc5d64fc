#include "lib/systemError.h"

#include <gtest/gtest.h>

#include <cerrno>

TEST(SystemText, LowerCaseDescriptions) {
  EXPECT_EQ(SystemText(ENOENT), "no such file or directory");
  EXPECT_EQ(SystemText(EACCES), "permission denied");
  EXPECT_EQ(SystemText(EISDIR), "is a directory");
  EXPECT_EQ(SystemText(EIO), "input/output error");
  EXPECT_EQ(SystemText(12345), "errno 12345");
}

TEST(StrError, TheLibrarysOwnWording) {
  EXPECT_EQ(StrError(ECONNREFUSED), "Connection refused");
  EXPECT_EQ(StrError(ENOENT), "No such file or directory");
  EXPECT_TRUE(StrError(12345).starts_with("Unknown error")) << StrError(12345);  // then ": N" or " N"
}
