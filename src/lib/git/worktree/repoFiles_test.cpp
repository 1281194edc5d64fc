/*
 * Checks the repository files that the git:: functions write, largely by running the git command
 * line on them, so that git itself judges whether the result is right. The tests that need files
 * build them in a temporary directory of their own and then compare command output or
 * HoldsRepository's answer. Steps within a test depend on their order, since later writes change
 * the same .git directory. The ref name tests touch no files.
 */
#include "lib/git/worktree/repoFiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "lib/git/errors.h"
#include "lib/git/object/gitFixture_test.h"

using gitfixture::Line;
using gitfixture::Sh;
using gitfixture::TempDir;

namespace {

// The directory is wrapped in single quotes, so it may hold spaces but no single quote. The
// arguments reach the shell as they are, which allows a pipe such as "log --oneline | wc -l" but
// leaves quoting to the caller.
std::string gitIn(const std::string& dir, const std::string& args) {
  return Line("git -C '" + dir + "' " + args);
}

}  // namespace

TEST(RepoFiles, InitMakesARepositoryGitAccepts) {
  TempDir tmp;
  std::string work = tmp / "a/b/c";  // parents made as needed
  EXPECT_FALSE(git::HoldsRepository(work));
  git::InitRepository(work);
  EXPECT_TRUE(git::HoldsRepository(work));
  EXPECT_EQ(Sh("cat " + work + "/.git/HEAD"), "ref: refs/heads/master\n");
  EXPECT_EQ(Sh("cat " + work + "/.git/config"),
            "[core]\n\trepositoryformatversion = 0\n\tfilemode = true\n\tbare = false\n"
            "\tlogallrefupdates = true\n");
  // A plain ".git" shows that git took this directory itself for the repository; one found in a
  // parent would be printed as a longer path.
  EXPECT_EQ(gitIn(work, "rev-parse --git-dir"), ".git");
  EXPECT_EQ(gitIn(work, "rev-parse --is-bare-repository"), "false");
  EXPECT_EQ(gitIn(work, "symbolic-ref HEAD"), "refs/heads/master");
  for (const char* dir : {"objects/pack", "objects/info", "refs/heads", "refs/tags"}) {
    struct stat st;
    EXPECT_EQ(stat((work + "/.git/" + dir).c_str(), &st), 0) << dir;
  }
  // A leftover .git without HEAD (an interrupted init) is completed, not refused.
  Sh("rm " + work + "/.git/HEAD");
  EXPECT_FALSE(git::HoldsRepository(work));
  // The second call meets the directories and config left by the first, so it must accept what
  // exists and still write HEAD.
  git::InitRepository(work);
  EXPECT_TRUE(git::HoldsRepository(work));
}

TEST(RepoFiles, HoldsRepositorySeesAnyHeadAndGitdirFiles) {
  TempDir tmp;
  // The slash operator binds tighter than plus, so each path is joined before it is added to the
  // command. HEAD here is a link to nothing: a check that followed it would report no repository.
  Sh("mkdir -p " + tmp / "dangling/.git && ln -s nowhere " + tmp / "dangling/.git/HEAD");
  EXPECT_TRUE(git::HoldsRepository(tmp / "dangling"));
  Sh("mkdir " + tmp / "linked && echo 'gitdir: /elsewhere' > " + tmp / "linked/.git");
  EXPECT_TRUE(git::HoldsRepository(tmp / "linked"));
  // A .git file counts only for its "gitdir:" content, not for being there.
  Sh("mkdir " + tmp / "plain && echo hi > " + tmp / "plain/.git");
  EXPECT_FALSE(git::HoldsRepository(tmp / "plain"));
  EXPECT_FALSE(git::HoldsRepository(tmp / "missing"));
}

TEST(RepoFiles, ConfigValuesRoundTripThroughGit) {
  TempDir tmp;
  git::InitRepository(tmp.Path());
  std::string git = tmp / ".git";
  // Each value breaks if written bare: '#' and ';' start a comment, outer spaces are trimmed, and
  // quotes, backslashes, tabs and newlines need escapes or quoting.
  const std::string urls[] = {
      "https://user@example.com/a b/repo.git",
      "https://example.com/x#frag;y",
      " leading and trailing ",
      "quote\"back\\slash\ttab\nnewline",
      "file:///srv/r.git",
  };
  for (const std::string& url : urls) {
    git::Config config = git::NewRepositoryConfig();
    git::RecordRemote(config, "origin", url);
    // The branch name is we"ird\name, which has to be escaped inside the quoted section header,
    // under rules separate from those for values.
    git::SetUpstream(config, "we\"ird\\name", "origin", "refs/heads/develop");
    git::WriteConfig(git, config);
    // Sh keeps the final newline, so the comparison covers the output to its last byte, outer
    // spaces included.
    EXPECT_EQ(Sh("git -C " + tmp.Path() + " config --get remote.origin.url"), url + "\n") << url;
    EXPECT_EQ(gitIn(tmp.Path(), "config --get remote.origin.fetch"), "+refs/heads/*:refs/remotes/origin/*");
    EXPECT_EQ(gitIn(tmp.Path(), "config --get 'branch.we\"ird\\name.merge'"), "refs/heads/develop");
  }
  git::Config config = git::NewRepositoryConfig();
  git::RecordRemote(config, "origin", "file:///srv/r.git");
  git::NarrowRemote(config, "origin", "feature/x");
  git::WriteConfig(git, config);
  // With --get-all a leftover refspec would show as an extra line. The single line proves both
  // that narrowing replaced the wildcard and that WriteConfig dropped the previous file's content.
  EXPECT_EQ(gitIn(tmp.Path(), "config --get-all remote.origin.fetch"),
            "+refs/heads/feature/x:refs/remotes/origin/feature/x");
  EXPECT_EQ(gitIn(tmp.Path(), "config --get core.logallrefupdates"), "true");
}

TEST(RepoFiles, RefsHeadAndShallowAsGitReadsThem) {
  TempDir tmp;
  std::string src = tmp / "src";
  // Two commits are needed so that cutting history at the tip is visible: the log shrinks from 2
  // entries to 1.
  Sh("git init -q " + src + " && git -C " + src + " commit -q --allow-empty -m one && git -C " + src +
     " commit -q --allow-empty -m two");
  std::string tip = gitIn(src, "rev-parse HEAD");
  std::string work = tmp / "work";
  git::InitRepository(work);
  // Borrowing the source's objects lets git resolve the ids without a fetch. The echo relies on
  // objects/info, which InitRepository made.
  Sh("echo " + src + "/.git/objects > " + work + "/.git/objects/info/alternates");
  std::string gitDir = work + "/.git";
  auto id = gitfixture::Oid(tip);
  git::WriteRef(gitDir, "refs/heads/feature/x", id);
  git::WriteRef(gitDir, "refs/remotes/origin/feature/x", id);
  git::WriteSymbolicHead(gitDir, "refs/heads/feature/x");
  // The same id twice checks that a duplicate still gives a file git can read.
  git::WriteShallow(gitDir, {id, id});
  EXPECT_EQ(gitIn(work, "rev-parse HEAD origin/feature/x"), tip + "\n" + tip);
  EXPECT_EQ(gitIn(work, "symbolic-ref --short HEAD"), "feature/x");
  EXPECT_EQ(gitIn(work, "rev-parse --is-shallow-repository"), "true");
  EXPECT_EQ(gitIn(work, "log --oneline | wc -l"), "1");
  // An empty list has to undo the shallow state, not leave the earlier boundary behind.
  git::WriteShallow(gitDir, {});
  EXPECT_EQ(gitIn(work, "rev-parse --is-shallow-repository"), "false");
  git::WriteDetachedHead(gitDir, id);
  // On a branch this would print refs/heads/feature/x; plain HEAD means that it is detached.
  EXPECT_EQ(gitIn(work, "rev-parse --symbolic-full-name HEAD"), "HEAD");
  // The three ".." steps climb from refs/heads through refs and .git, so the file would land in
  // the work tree as "escape".
  EXPECT_THROW(git::WriteRef(gitDir, "refs/heads/../../../escape", id), git::Error);
  EXPECT_THROW(git::WriteRef(gitDir, "HEAD", id), git::Error);
}

TEST(RepoFiles, RefNamesAsCheckRefFormatJudgesThem) {
  // No name may contain a single quote, because each is placed between single quotes in a shell
  // command.
  const char* names[] = {"refs/heads/develop", "refs/heads/feature/x", "refs/tags/v1.0", "refs/heads/a..b",
                         "refs/heads/.hidden", "refs/heads/x.lock",    "refs/heads/x/",  "refs/heads//x",
                         "refs/heads/a b",     "refs/heads/a~1",       "refs/heads/a^",  "refs/heads/a:b",
                         "refs/heads/a?",      "refs/heads/a*",        "refs/heads/a[",  "refs/heads/a\\b",
                         "refs/heads/x@{1}",   "refs/heads/end.",      "develop",        "@",
                         "refs/heads/ünï",     "refs/heads/a\x01"};
  for (const char* name : names) {
    // No expected results are listed: exit status 0 from the installed git means valid, and
    // anything else counts as invalid.
    bool gitSays = system(("git check-ref-format '" + std::string(name) + "' 2>/dev/null").c_str()) == 0;
    EXPECT_EQ(git::IsValidRefName(name), gitSays) << name;
  }
}

TEST(RepoFiles, ShortRefNames) {
  EXPECT_EQ(git::ShortRefName("refs/heads/develop"), "develop");
  EXPECT_EQ(git::ShortRefName("refs/heads/feature/x"), "feature/x");
  EXPECT_EQ(git::ShortRefName("refs/tags/v1"), "v1");
  // The remote's name stays, so that branches of the same name on two remotes remain distinct.
  EXPECT_EQ(git::ShortRefName("refs/remotes/origin/x"), "origin/x");
  EXPECT_EQ(git::ShortRefName("refs/notes/commits"), "commits");
  // Outside the known namespaces only "refs/" is dropped; a name without it, like HEAD below,
  // comes back unchanged.
  EXPECT_EQ(git::ShortRefName("refs/pull/1/head"), "pull/1/head");
  EXPECT_EQ(git::ShortRefName("HEAD"), "HEAD");
}
