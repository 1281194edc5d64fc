#include "lib/git/worktree/indexFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "lib/git/object/gitFixture_test.h"
#include "lib/git/worktree/repoFiles.h"
#include "lib/platform.h"

using gitfixture::Line;
using gitfixture::Sh;
using gitfixture::TempDir;

TEST(IndexFile, GitReadsEntriesInOrderWithTheirStatData) {
  TempDir tmp;
  git::InitRepository(tmp.Path());
  std::string blob = Line("printf hello | git -C " + tmp.Path() + " hash-object -w --stdin");
  auto id = gitfixture::Oid(blob);
  std::string longName(5000, 'n');  // longer than the 12-bit name length
  // Stat data of a real file whose modification time is set to the nanosecond; its status-change
  // time is now.
  std::string stamped = tmp / "stamped";
  Sh("touch " + stamped);
  const timespec times[2] = {{1700000000, 123456789}, {1700000000, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, stamped.c_str(), times, 0), 0);
  struct stat st {};
  ASSERT_EQ(::stat(stamped.c_str(), &st), 0);
  const timespec changed = platform::StatusChangeTime(st);
  ASSERT_GT(changed.tv_sec, 1700000000);
  st.st_ino = 0x1'0000'0042;  // truncated to 32 bits as git does
  st.st_size = 5;
  st.st_uid = 1000;
  std::vector<git::IndexEntry> entries = {
      git::MakeIndexEntry("b", 0100755, id, st),     git::MakeIndexEntry("a/" + longName, 0100644, id, st),
      git::MakeIndexEntry("a.txt", 0120000, id, st), git::MakeIndexEntry("a0", 0160000, id, st),
      git::MakeIndexEntry("a/b", 0100644, id, st),
  };
  git::WriteIndex(tmp / ".git", entries);
  EXPECT_EQ(Sh("git -C " + tmp.Path() + " ls-files -s"),
            "120000 " + blob + " 0\ta.txt\n100644 " + blob + " 0\ta/b\n100644 " + blob + " 0\ta/" + longName +
                "\n160000 " + blob + " 0\ta0\n100755 " + blob + " 0\tb\n");
  std::string debug = Sh("git -C " + tmp.Path() + " ls-files --debug a/b");
  EXPECT_NE(debug.find("ctime: " + std::to_string(changed.tv_sec) + ":" + std::to_string(changed.tv_nsec)),
            std::string::npos)
      << debug;
  EXPECT_NE(debug.find("mtime: 1700000000:123456789"), std::string::npos) << debug;
  EXPECT_NE(debug.find("ino: 66"), std::string::npos) << debug;
  EXPECT_NE(debug.find("uid: 1000"), std::string::npos) << debug;
  EXPECT_NE(debug.find("size: 5"), std::string::npos) << debug;
  // git verifies the trailer when it reads the index.
  Sh("git -C " + tmp.Path() + " update-index --refresh >/dev/null 2>&1 || true");
  Sh("git -C " + tmp.Path() + " ls-files >/dev/null");
}
