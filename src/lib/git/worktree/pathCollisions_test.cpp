#include "lib/git/worktree/pathCollisions.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "lib/git/object/gitFixture_test.h"
#include "lib/git/worktree/repoFiles.h"
#include "lib/uniqueFd.h"

using gitfixture::Sh;
using gitfixture::TempDir;

// On a file system that keeps case apart every name stands for itself, so a failed write is never
// taken for a collision and keeps its error. (A case-insensitive file system, where the collisions
// themselves happen, is in tests/test_case_collisions.py.)
TEST(PathCollisions, NoneWhereEveryNameStandsForItself) {
  TempDir tmp;
  git::InitRepository(tmp.Path());
  EXPECT_FALSE(git::IgnoresCase(tmp / ".git"));
  Sh("cd " + tmp.Path() + " && echo x > README && mkdir docs && echo y > file");
  UniqueFd root(::open(tmp.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(root.Valid());

  git::PathCollisions collisions;
  for (const char* path : {
           "readme",      // nothing of that name: the failure was something else
           "README",      // there under its own name (written before, or left in the destination)
           "docs",        // an empty directory of the destination where a file goes
           "file/inner",  // a file where a directory goes, under its own name
           "docs/a/b",    // nothing on the way
       })
    EXPECT_FALSE(collisions.Collided(root.Get(), path)) << path;

  git::IndexEntry written;
  written.path = "README";
  written.ino = 1;
  EXPECT_TRUE(collisions.Groups({written}).empty());
}
