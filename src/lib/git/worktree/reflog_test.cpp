#include "lib/git/worktree/reflog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "lib/git/object/gitFixture_test.h"

using gitfixture::Line;
using gitfixture::Sh;
using gitfixture::TempDir;

namespace {

// Sets an environment variable for one scope, restoring what was there.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace

TEST(Reflog, UrlLeavesTheUserAndPasswordOutAsGitDoes) {
  struct Case {
    const char* url;
    const char* shown;
  } cases[] = {
      {"https://user:s3cret@example.com/r.git", "https://example.com/r.git"},
      {"http://user@example.com:8080/r.git", "http://example.com:8080/r.git"},
      {"ssh://git@example.com/srv/r.git", "ssh://example.com/srv/r.git"},
      {"git@example.com:org/r.git", "example.com:org/r.git"},
      {"file://user:pw@localhost/srv/r.git", "file://localhost/srv/r.git"},
      {"file:///srv/r.git", "file:///srv/r.git"},
      {"https://example.com/a@b/r.git", "https://example.com/a@b/r.git"},  // an '@' in the path
      {"git://example.com/r.git", "git://example.com/r.git"},
  };
  for (const Case& c : cases) EXPECT_EQ(git::ReflogUrl(c.url), c.shown) << c.url;
}

TEST(Reflog, IdentityIsCleanedAndDatedAsGitDoes) {
  EXPECT_EQ(git::FormatIdentity("  Jo <x> ", "<j@x>", "1 +0000"), "Jo x <j@x> 1 +0000");
  EXPECT_EQ(git::FormatIdentity(".Ann, B.", "a\n@b;", "1 +0000"), "Ann, B <a@b> 1 +0000");

  struct Case {
    const char* text;
    std::optional<std::string> stamp;
  } cases[] = {
      {"1700000000 +0230", "1700000000 +0230"},
      {"@1700000000 -0800", "1700000000 -0800"},
      {"2023-11-14T22:13:20Z", "1700000000 +0000"},
      {"2023-11-15 00:43:20 +02:30", "1700000000 +0230"},
      {"2023-11-14 14:13:20 -0800", "1700000000 -0800"},
      {"1700000000", std::nullopt},
      {"1700000000 +02", std::nullopt},
      {"yesterday", std::nullopt},
      {"2023-13-14T22:13:20Z", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(git::ParseIdentityDate(c.text), c.stamp) << c.text;
}

// What git itself writes in the same environment is the reference.
TEST(Reflog, EntriesMatchGitsOwn) {
  TempDir tmp;
  const char* kName =
      " Ren\xc3\xa9"
      "e <x> ";
  ScopedEnv name("GIT_COMMITTER_NAME", kName);
  ScopedEnv email("GIT_COMMITTER_EMAIL", "r@example.com");
  ScopedEnv date("GIT_COMMITTER_DATE", "1700000000 +0100");
  // Sh fixes an identity of its own; git is given ours again.
  Sh("export GIT_COMMITTER_NAME='" + std::string(kName) +
     "' GIT_COMMITTER_EMAIL=r@example.com && git init -q " + tmp / "theirs" + " && cd " + tmp / "theirs" +
     " && git -c core.logAllRefUpdates=true update-ref -m '  clone:\tfrom   x  ' refs/heads/b "
     "$(git commit-tree -m x $(git mktree </dev/null))");
  std::string theirs = Sh("cat " + tmp / "theirs/.git/logs/refs/heads/b");
  std::string id = Line("git -C " + tmp / "theirs" + " rev-parse refs/heads/b");

  Sh("mkdir -p " + tmp / "ours");
  git::AppendReflog(tmp / "ours", "refs/heads/b", git::ObjectId{}, *git::ObjectId::FromHex(id),
                    git::ReflogIdentity(), "  clone:\tfrom   x  ");
  EXPECT_EQ(Sh("cat " + tmp / "ours/logs/refs/heads/b"), theirs);
}
