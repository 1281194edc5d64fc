#include "lib/git/worktree/lockFile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "lib/git/errors.h"
#include "lib/git/object/gitFixture_test.h"

using gitfixture::Sh;
using gitfixture::TempDir;

TEST(LockFile, PublishesOnlyOnCommit) {
  TempDir dir;
  std::string path = dir / "HEAD";
  Sh("printf old > " + path);
  {
    git::LockFile lock(path);
    lock.Write("half");
    EXPECT_EQ(access((path + ".lock").c_str(), F_OK), 0);
  }
  EXPECT_EQ(Sh("cat " + path), "old");
  EXPECT_NE(access((path + ".lock").c_str(), F_OK), 0) << "an abandoned lock is removed";

  git::WriteFileAtomically(path, "new\n");
  EXPECT_EQ(Sh("cat " + path), "new\n");
  EXPECT_NE(access((path + ".lock").c_str(), F_OK), 0);
}

TEST(LockFile, RefusesAHeldLockAndLeavesItAlone) {
  TempDir dir;
  std::string path = dir / "config";
  Sh("printf held > " + path + ".lock");
  try {
    git::LockFile lock(path);
    FAIL() << "a second lock was taken";
  } catch (const git::Error& e) {
    EXPECT_EQ(std::string(e.what()), "open " + path + ".lock: file exists");
  }
  EXPECT_EQ(Sh("cat " + path + ".lock"), "held");
}
