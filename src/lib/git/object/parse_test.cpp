#include "lib/git/object/parse.h"

#include <gtest/gtest.h>

#include "lib/git/errors.h"

namespace {

std::string rawEntry(const std::string& mode, const std::string& name, uint8_t fill = 0xab) {
  return mode + " " + name + std::string(1, '\0') + std::string(20, static_cast<char>(fill));
}

}  // namespace

TEST(Objects, CommitTree) {
  git::Object commit{git::ObjectType::kCommit,
                     "tree 4b825dc642cb6eb9a060e54bf8d69288fbee4904\nauthor A <a@b> 0 +0000\n\nmsg\n"};
  EXPECT_EQ(git::CommitTree(commit).Hex(), "4b825dc642cb6eb9a060e54bf8d69288fbee4904");
  EXPECT_THROW(
      git::CommitTree({git::ObjectType::kCommit, "parent 4b825dc642cb6eb9a060e54bf8d69288fbee4904\n"}),
      git::Error);
  EXPECT_THROW(git::CommitTree({git::ObjectType::kBlob, commit.data}), git::Error);
  EXPECT_THROW(git::CommitTree({git::ObjectType::kCommit, "tree 4b825dc6"}), git::Error);
}

TEST(Objects, TreeEntriesAndKinds) {
  std::string data =
      rawEntry("100644", "a.txt", 1) + rawEntry("100755", "run", 2) + rawEntry("120000", "link", 3) +
      rawEntry("40000", "dir", 4) + rawEntry("160000", "sub", 5) + rawEntry("100664", "old", 6) +
      rawEntry("100644", ".gitignore") + rawEntry("100644", ".github") + rawEntry("100644", "...");
  auto entries = git::ParseTree(data);
  ASSERT_EQ(entries.size(), 9u);
  EXPECT_EQ(entries[0].name, "a.txt");
  EXPECT_EQ(entries[0].kind, git::EntryKind::kFile);
  EXPECT_EQ(entries[0].id.bytes[0], 1);
  EXPECT_EQ(entries[1].kind, git::EntryKind::kExecutable);
  EXPECT_EQ(entries[2].kind, git::EntryKind::kSymlink);
  EXPECT_EQ(entries[3].kind, git::EntryKind::kTree);
  EXPECT_EQ(entries[4].kind, git::EntryKind::kGitlink);
  EXPECT_EQ(entries[5].kind, git::EntryKind::kFile);
  EXPECT_EQ(git::IndexMode(entries[1].kind), 0100755u);
  EXPECT_TRUE(git::ParseTree("").empty());
}

TEST(Objects, TreeEntriesGitRefuses) {
  struct Case {
    std::string data;
    std::string error;
  } cases[] = {
      {rawEntry("100644", ""), "invalid tree entry \"\": empty name"},
      {rawEntry("40000", "."), "invalid tree entry \".\": not a file name"},
      {rawEntry("40000", ".."), "invalid tree entry \"..\": not a file name"},
      {rawEntry("40000", ".git"), "invalid tree entry \".git\": names the repository directory"},
      {rawEntry("100644", ".GiT"), "invalid tree entry \".GiT\": names the repository directory"},
      {rawEntry("40000", ".git. "), "invalid tree entry \".git. \": names the repository directory"},
      {rawEntry("40000", "GIT~1"), "invalid tree entry \"GIT~1\": names the repository directory"},
      {rawEntry("100644", "a/b"), "invalid tree entry \"a/b\": name contains \"/\""},
      {rawEntry("100644", "../x"), "invalid tree entry \"../x\": name contains \"/\""},
      {rawEntry("100600", "x"), "invalid tree entry \"x\": unknown mode 100600"},
      {rawEntry("644", "x"), "invalid tree entry \"x\": unknown mode 644"},
      {rawEntry("120000", "x") + rawEntry("40000", "x"), "invalid tree entry \"x\": name appears twice"},
      {rawEntry("100644", "x").substr(0, 20), "invalid tree: truncated entry"},
      {"100644 x", "invalid tree: truncated entry"},
  };
  for (const Case& c : cases) {
    try {
      git::ParseTree(c.data);
      ADD_FAILURE() << "accepted: " << c.error;
    } catch (const git::Error& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
}
