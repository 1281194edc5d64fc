#include "lib/git/worktree/checkout.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "lib/git/errors.h"
#include "lib/git/object/gitFixture_test.h"
#include "lib/git/worktree/indexFile.h"
#include "lib/git/worktree/repoFiles.h"
#include "lib/git/worktree/worktreeCheckout.h"
#include "lib/uniqueFd.h"

using gitfixture::GitObjectReader;
using gitfixture::Line;
using gitfixture::Oid;
using gitfixture::Sh;
using gitfixture::TempDir;

namespace {

// A source repository made by git, and a fresh repository of ours that borrows its objects, so
// that real git can judge what the checkout wrote.
struct Fixture {
  TempDir tmp;
  std::string src = tmp / "src";
  std::string work = tmp / "work";

  Fixture() {
    Sh("git init -q " + src);
    git::InitRepository(work);
    Sh("echo " + src + "/.git/objects > " + work + "/.git/objects/info/alternates");
  }
  std::string Git(const std::string& dir, const std::string& args) {
    return Line("git -C '" + dir + "' " + args);
  }

  // Checks out commit into work and writes the index, as the clone does.
  void Checkout(const std::string& commit) {
    GitObjectReader reader(src);
    git::WriteRef(work + "/.git", "refs/heads/master", Oid(commit));
    git::WorktreeCheckout checkout(work + "/.git", work, Oid(commit));
    checkout.Complete(reader, git::CommitTree(reader.Read(Oid(commit))));
  }
  // Writes plan straight into work.
  std::vector<git::IndexEntry> Write(git::ObjectReader& reader, const std::vector<git::CheckoutItem>& plan,
                                     unsigned workers = 0) {
    UniqueFd root(::open(work.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return git::WriteCheckout(reader, plan, root.Get(), work, workers);
  }

  // A raw tree object written with --literally, so that git's own checks don't stop it.
  std::string Tree(const std::vector<std::tuple<std::string, std::string, std::string>>& entries) {
    std::string raw;
    for (const auto& [mode, name, hex] : entries) {
      raw += mode + " " + name + std::string(1, '\0');
      auto id = Oid(hex);
      raw.append(reinterpret_cast<const char*>(id.bytes.data()), 20);
    }
    std::string file = tmp / "tree.raw";
    FILE* f = fopen(file.c_str(), "wb");
    fwrite(raw.data(), 1, raw.size(), f);
    fclose(f);
    return Git(src, "hash-object -t tree --literally -w " + file);
  }
  std::string CommitOf(const std::string& tree) { return Git(src, "commit-tree -m crafted " + tree); }
};

}  // namespace

TEST(Checkout, WritesATreeGitSeesAsClean) {
  Fixture f;
  Sh("cd " + f.src +
     " && mkdir -p d/e empty && printf 'x\\n' > top && printf '#!/bin/sh\\n' > run && chmod +x run"
     " && printf deep > d/e/deep && ln -s d/e/deep link && ln -s ../../nowhere d/dangling && printf m > 'sp "
     "ace'"
     " && git add -A && git update-index --add --cacheinfo "
     "160000,1111111111111111111111111111111111111111,sub"
     " && git commit -qm one");
  std::string tip = f.Git(f.src, "rev-parse HEAD");
  Sh("mkdir -p " + f.work + "/d/e " + f.work + "/unrelated/empty");  // empty directories are clean
  f.Checkout(tip);

  EXPECT_EQ(f.Git(f.work, "status --porcelain --ignore-submodules=none"), "");
  EXPECT_EQ(system(("git -C " + f.work + " diff-files --quiet").c_str()), 0);
  EXPECT_EQ(f.Git(f.work, "ls-files -s"), f.Git(f.src, "ls-files -s"));
  Sh("git -C " + f.work + " fsck --full --no-dangling 2>&1");
  EXPECT_EQ(Sh("cat " + f.work + "/d/e/deep"), "deep");
  EXPECT_EQ(Line("readlink " + f.work + "/link"), "d/e/deep");
  EXPECT_EQ(Line("readlink " + f.work + "/d/dangling"), "../../nowhere");
  struct stat st;
  ASSERT_EQ(stat((f.work + "/run").c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  ASSERT_EQ(stat((f.work + "/top").c_str(), &st), 0);
  EXPECT_FALSE(st.st_mode & S_IXUSR);
  ASSERT_EQ(stat((f.work + "/sub").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(Line("ls -A " + f.work + "/sub | wc -l"), "0");
  // The stat data matches: git refreshes nothing (no racy entries are rewritten either way).
  std::string before = Sh("git -C " + f.work + " ls-files --debug");
  Sh("sleep 1; git -C " + f.work + " update-index --refresh");
  EXPECT_EQ(Sh("git -C " + f.work + " ls-files --debug"), before);
}

TEST(Checkout, DirtyDestinationIsRefusedAndLeftAsItIs) {
  const char* setups[] = {"printf mine > file", "mkdir -p a/b && printf mine > a/b/file", "ln -s /tmp link",
                          "mkdir -p a && ln -s /tmp a/link", "mkfifo fifo"};
  for (const char* setup : setups) {
    TempDir tmp;
    Sh("mkdir -p " + tmp / ".git/objects " + tmp / "empty/deeper && cd " + tmp.Path() + " && " + setup +
       " && printf x > .git/objects/file");
    std::string before =
        Sh("cd " + tmp.Path() + " && find . | sort && cat file a/b/file 2>/dev/null || true");
    try {
      git::CheckWorktreeClean(tmp.Path());
      ADD_FAILURE() << "accepted: " << setup;
    } catch (const git::Error& e) {
      EXPECT_EQ(std::string(e.what()), "worktree is not clean") << setup;
    }
    EXPECT_EQ(Sh("cd " + tmp.Path() + " && find . | sort && cat file a/b/file 2>/dev/null || true"), before);
  }
  TempDir clean;
  Sh("mkdir -p " + clean / ".git/refs " + clean / "a/b/c " + clean / "d && printf x > " +
     clean / ".git/HEAD");
  EXPECT_NO_THROW(git::CheckWorktreeClean(clean.Path()));
}

TEST(Checkout, CraftedTreesAreRefusedBeforeAnythingIsWritten) {
  Fixture f;
  std::string blob = f.Git(f.src, "hash-object -w --stdin </dev/null");
  std::string outside = f.tmp / "outside";
  Sh("mkdir " + outside);
  std::string link = Line("printf %s '" + outside + "' | git -C " + f.src + " hash-object -w --stdin");
  std::string inner = f.Tree({{"100644", "pwned", blob}});
  std::string hook = f.Tree({{"100755", "post-checkout", blob}});
  struct Case {
    std::string tree;
    std::string error;
  } cases[] = {
      {f.Tree({{"100644", "a", blob}, {"40000", ".git", hook}}), "names the repository directory"},
      {f.Tree({{"100644", "a", blob}, {"40000", ".GIT", hook}}), "names the repository directory"},
      {f.Tree({{"40000", "d", f.Tree({{"40000", "..", inner}})}}), "not a file name"},
      {f.Tree({{"40000", ".", inner}}), "not a file name"},
      {f.Tree({{"100644", "a", blob}, {"40000", "sub", f.Tree({{"100644", "../../outside/pwned", blob}})}}),
       "name contains \"/\""},
      {f.Tree({{"100644", "", blob}}), "empty name"},
      {f.Tree({{"100600", "x", blob}}), "unknown mode"},
      // A symbolic link and a directory of one name: the directory's files would follow the link.
      {f.Tree({{"120000", "ln", link}, {"40000", "ln", inner}}), "appears twice"},
  };
  for (const Case& c : cases) {
    try {
      f.Checkout(f.CommitOf(c.tree));
      ADD_FAILURE() << "accepted: " << c.error;
    } catch (const git::Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
    EXPECT_EQ(Sh("cd " + f.work + " && find . -path ./.git -prune -o -print"), ".\n") << c.error;
    EXPECT_EQ(Sh("find " + outside + " -mindepth 1"), "") << c.error;
  }
}

TEST(Checkout, NeverWritesThroughASymbolicLink) {
  // Even a plan that puts a file beneath a symbolic link (as a case-folding file system would)
  // fails at the link instead of following it.
  Fixture f;
  std::string outside = f.tmp / "outside";
  Sh("mkdir " + outside);
  std::string blob = Line("printf %s '" + outside + "' | git -C " + f.src + " hash-object -w --stdin");
  GitObjectReader reader(f.src);
  std::vector<git::CheckoutItem> plan = {{"ln", git::EntryKind::kSymlink, Oid(blob)},
                                         {"ln/pwned", git::EntryKind::kFile, Oid(blob)}};
  EXPECT_THROW(f.Write(reader, plan), git::Error);
  EXPECT_EQ(Sh("find " + outside + " -mindepth 1"), "");
  // A file of a name that is already taken is never overwritten, whatever it is.
  Sh("ln -s " + outside + "/target " + f.work + "/taken");
  std::vector<git::CheckoutItem> clash = {{"taken", git::EntryKind::kFile, Oid(blob)}};
  EXPECT_THROW(f.Write(reader, clash), git::Error);
  EXPECT_EQ(Sh("find " + outside + " -mindepth 1"), "");
}

TEST(Checkout, WorkersShareALargeTree) {
  Fixture f;
  Sh("cd " + f.src +
     " && for d in $(seq 1 20); do mkdir -p d$d/sub; for i in $(seq 1 15); do"
     " echo $d.$i > d$d/f$i; echo $i > d$d/sub/g$i; done; done && git add -A && git commit -qm many");
  GitObjectReader reader(f.src);
  std::string tip = f.Git(f.src, "rev-parse HEAD");
  git::WriteRef(f.work + "/.git", "refs/heads/master", Oid(tip));
  auto plan = git::PlanCheckout(reader, git::CommitTree(reader.Read(Oid(tip))));
  ASSERT_EQ(plan.size(), 600u);
  git::WriteIndex(f.work + "/.git", f.Write(reader, plan, 4));
  EXPECT_EQ(f.Git(f.work, "status --porcelain"), "");
  EXPECT_EQ(system(("git -C " + f.work + " diff-files --quiet").c_str()), 0);
  EXPECT_EQ(Sh("cat " + f.work + "/d17/sub/g9"), "9\n");
}
