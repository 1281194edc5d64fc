#include "lib/git/worktree/streamedCheckout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "lib/git/errors.h"
#include "lib/git/object/gitFixture_test.h"
#include "lib/git/object/hash.h"
#include "lib/git/worktree/checkout.h"
#include "lib/git/worktree/indexFile.h"
#include "lib/git/worktree/repoFiles.h"
#include "lib/git/worktree/worktreeCheckout.h"

using gitfixture::GitObjectReader;
using gitfixture::Line;
using gitfixture::Oid;
using gitfixture::Sh;
using gitfixture::TempDir;

namespace {

using Sent = std::vector<std::pair<git::ObjectId, git::Object>>;

// The objects of a pack, served from memory.
class SentReader : public git::ObjectReader {
 public:
  explicit SentReader(const Sent& sent) : objects_(sent.begin(), sent.end()) {}
  git::Object Read(const git::ObjectId& id) override {
    auto it = objects_.find(id);
    if (it == objects_.end()) throw git::Error("object not found");
    return it->second;
  }
  bool Contains(const git::ObjectId& id) override { return objects_.contains(id); }

 private:
  std::map<git::ObjectId, git::Object> objects_;
};

// A repository made by git with every kind of leaf, a blob at two paths, a subtree twice and an
// empty file, and a fresh repository of ours that borrows its objects, so that real git can judge
// the result.
struct Fixture {
  TempDir tmp;
  std::string src = tmp / "src";
  std::string work = tmp / "work";
  std::string tip;

  Fixture() {
    Sh("git init -q " + src + " && cd " + src +
       " && mkdir -p a/b c/d same1 same2 && printf 'x\\n' > top && printf '#!/bin/sh\\n' > run && chmod +x "
       "run"
       " && printf deep > a/b/deep && printf deep > c/d/twin && ln -s a/b/deep link && : > c/empty"
       " && printf s > same1/f && printf s > same2/f && printf t > same1/g && printf t > same2/g"
       " && git add -A && git update-index --add --cacheinfo "
       "160000,1111111111111111111111111111111111111111,c/sub"
       " && git commit -qm one && mkdir c/sub");
    tip = Line("git -C " + src + " rev-parse HEAD");
    git::InitRepository(work);
    Sh("echo " + src + "/.git/objects > " + work + "/.git/objects/info/alternates");
  }

  // The commit's objects as C git orders a depth-1 pack: the commit, then each tree before what it names.
  Sent TraversalOrder() {
    GitObjectReader reader(src);
    Sent out;
    std::set<git::ObjectId> seen;
    git::ObjectId commit = Oid(tip);
    out.emplace_back(commit, reader.Read(commit));
    std::function<void(const git::ObjectId&)> walk = [&](const git::ObjectId& tree) {
      if (!seen.insert(tree).second) return;
      git::Object object = reader.Read(tree);
      out.emplace_back(tree, object);
      for (const git::TreeEntry& e : git::ParseTree(object.data)) {
        if (e.kind == git::EntryKind::kTree)
          walk(e.id);
        else if (e.kind != git::EntryKind::kGitlink && seen.insert(e.id).second)
          out.emplace_back(e.id, reader.Read(e.id));
      }
    };
    walk(git::CommitTree(out[0].second));
    return out;
  }

  // Streams sent, then completes the checkout as the clone does, reading the pack from reader;
  // returns how many leaves were written on the way.
  size_t Clone(const Sent& sent, git::ObjectReader& reader, const git::ObjectId& commit) {
    git::WorktreeCheckout checkout(work + "/.git", work, commit);
    auto* streamed = static_cast<git::StreamedCheckout*>(checkout.Sink());
    EXPECT_NE(streamed, nullptr);
    if (!streamed) return 0;
    for (const auto& [id, object] : sent)
      streamed->Take(id, object.type, std::make_shared<const std::string>(object.data));
    checkout.Complete(reader, git::CommitTree(reader.Read(commit)));
    return streamed->Written();
  }
  size_t Clone(const Sent& sent) {
    GitObjectReader reader(src);
    git::WriteRef(work + "/.git", "refs/heads/master", Oid(tip));
    return Clone(sent, reader, Oid(tip));
  }

  // What is outside .git, and the staging directories inside it.
  std::string Left() {
    return Sh("cd " + work +
              " && find . -path ./.git -prune -o -print && ls -d .git/checkout-staging-* "
              "2>/dev/null || true");
  }

  void ExpectCleanCopy() {
    EXPECT_EQ(Line("git -C " + work + " status --porcelain --ignore-submodules=none"), "");
    EXPECT_EQ(system(("git -C " + work + " diff-files --quiet").c_str()), 0);
    EXPECT_EQ(Line("git -C " + work + " ls-files -s"), Line("git -C " + src + " ls-files -s"));
    EXPECT_EQ(Sh("cd " + work + "/.git && ls -d checkout-staging-* 2>/dev/null || true"), "");
    EXPECT_EQ(Sh("diff -r --no-dereference --exclude=.git " + src + " " + work), "");
  }
};

}  // namespace

TEST(StreamedCheckout, WritesOnTheWayWhateverTheOrder) {
  struct Case {
    const char* name;
    std::function<Sent(Sent)> order;
    size_t streamed;  // leaves written on the way, of 11
  } cases[] = {
      // Every blob after a tree that names it; the blob at two paths goes to both, as does the
      // subtree that appears twice; the second path of "deep", named after it was written, gets a copy.
      {"traversal", [](Sent s) { return s; }, 11},
      // Blobs first: each waits (in memory, these being small) until a tree names it.
      {"blobs before trees",
       [](Sent s) {
         std::stable_partition(s.begin(), s.end(),
                               [](auto& o) { return o.second.type == git::ObjectType::kBlob; });
         return s;
       },
       11},
      // The commit last: no tree is known to be wanted; all is left for the later pass.
      {"commit last",
       [](Sent s) {
         std::rotate(s.begin(), s.begin() + 1, s.end());
         return s;
       },
       0},
      {"nothing", [](Sent) { return Sent(); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    EXPECT_EQ(f.Clone(c.order(f.TraversalOrder())), c.streamed);
    f.ExpectCleanCopy();
  }
}

// Blobs ahead of every tree wait in memory up to a budget and on disk beyond it; either way each
// goes to its paths once its tree comes.
TEST(StreamedCheckout, BlobsAheadOfTheirTreesWaitInMemoryOrOnDisk) {
  Fixture f;
  Sh("cd " + f.src + " && for n in 1 2 3; do head -c 600000 /dev/urandom > big$n; done" +
     " && cp big3 a/big3-again && git add -A && git commit -qm big");
  f.tip = Line("git -C " + f.src + " rev-parse HEAD");
  Sent sent = f.TraversalOrder();
  std::stable_partition(sent.begin(), sent.end(), [](auto& o) { return o.second.type == git::ObjectType::kBlob; });
  EXPECT_EQ(f.Clone(sent), 15u);
  f.ExpectCleanCopy();
}

// Files below a .gitattributes file wait for it wherever it comes in the pack, and are still all
// written on the way, converted as git converts them; those it leaves alone are not held up by it.
TEST(StreamedCheckout, FilesWaitForTheirAttributesWhereverTheyCome) {
  for (const char* order : {"traversal", "attributes last", "blobs before trees"}) {
    SCOPED_TRACE(order);
    Fixture f;
    Sh("cd " + f.src +
       " && printf '* eol=crlf\\n' > .gitattributes && printf 'deep -text\\n' > a/b/.gitattributes"
       " && git add -A && git commit -qm attributes && git clone -q . " +
       f.tmp / "git");
    f.tip = Line("git -C " + f.src + " rev-parse HEAD");
    std::set<git::ObjectId> attributes = {
        Oid(Line("git -C " + f.src + " rev-parse HEAD:.gitattributes")),
        Oid(Line("git -C " + f.src + " rev-parse HEAD:a/b/.gitattributes"))};
    Sent sent = f.TraversalOrder();
    if (std::string(order) == "attributes last")
      std::stable_partition(sent.begin(), sent.end(), [&](auto& o) { return !attributes.contains(o.first); });
    else if (std::string(order) == "blobs before trees")
      std::stable_partition(sent.begin(), sent.end(),
                            [](auto& o) { return o.second.type == git::ObjectType::kBlob; });
    EXPECT_EQ(f.Clone(sent), 13u);
    EXPECT_EQ(Line("git -C " + f.work + " status --porcelain"), "");
    EXPECT_EQ(Line("git -C " + f.work + " ls-files -s"), Line("git -C " + f.src + " ls-files -s"));
    EXPECT_EQ(Sh("diff -r --no-dereference --exclude=.git " + f.tmp / "git" + " " + f.work), "");
    EXPECT_EQ(Sh("cat " + f.work + "/top"), "x\r\n");
  }
}

TEST(StreamedCheckout, MergesIntoDirectoriesAlreadyThere) {
  Fixture f;
  Sh("mkdir -p " + f.work + "/a/b/old " + f.work + "/same1 " + f.work + "/c/sub");
  EXPECT_EQ(f.Clone(f.TraversalOrder()), 11u);
  EXPECT_EQ(Line("git -C " + f.work + " status --porcelain"), "");
  EXPECT_EQ(Line("ls -A " + f.work + "/a/b"), "deep\nold");
}

TEST(StreamedCheckout, RefusedTreeLeavesNothingOutsideGit) {
  // A crafted subtree, anywhere in the order: blobs already staged stay inside .git and go with it.
  for (bool early : {true, false}) {
    SCOPED_TRACE(early ? "crafted tree early" : "crafted tree last");
    Fixture f;
    std::string blob = Line("printf pwned | git -C " + f.src + " hash-object -w --stdin");
    std::string raw = "100644 ok" + std::string(1, '\0');
    std::string bad = "40000 .Git" + std::string(1, '\0');
    auto id = Oid(blob);
    std::string subtreeData = raw + std::string(reinterpret_cast<const char*>(id.bytes.data()), 20);
    std::string crafted = subtreeData + bad + std::string(reinterpret_cast<const char*>(id.bytes.data()), 20);
    git::Sha1 sha;
    git::ObjectId craftedId = git::HashObject(sha, git::ObjectType::kTree, crafted);
    git::ObjectId okId = git::HashObject(sha, git::ObjectType::kTree, subtreeData);
    std::string root = "40000 evil" + std::string(1, '\0') +
                       std::string(reinterpret_cast<const char*>(craftedId.bytes.data()), 20) + "40000 fine" +
                       std::string(1, '\0') +
                       std::string(reinterpret_cast<const char*>(okId.bytes.data()), 20);
    git::ObjectId rootId = git::HashObject(sha, git::ObjectType::kTree, root);
    std::string commitData =
        "tree " + rootId.Hex() + "\nauthor A <a@b> 0 +0000\ncommitter A <a@b> 0 +0000\n\nx\n";
    git::ObjectId commit = git::HashObject(sha, git::ObjectType::kCommit, commitData);
    Sent sent = {{commit, {git::ObjectType::kCommit, commitData}},
                 {rootId, {git::ObjectType::kTree, root}},
                 {okId, {git::ObjectType::kTree, subtreeData}},
                 {id, {git::ObjectType::kBlob, "pwned"}},
                 {craftedId, {git::ObjectType::kTree, crafted}}};
    if (early) std::swap(sent[2], sent[4]);
    SentReader pack(sent);
    try {
      f.Clone(sent, pack, commit);
      ADD_FAILURE() << "accepted";
    } catch (const git::Error& e) {
      EXPECT_NE(std::string(e.what()).find("names the repository directory"), std::string::npos) << e.what();
    }
    EXPECT_EQ(f.Left(), ".\n");
  }
}

TEST(StreamedCheckout, MissingBlobLeavesNothingOutsideGit) {
  // The pack lacks one blob: whatever was written on the way, and by the pass from the pack, stays
  // inside .git and goes with the staging directory; no index is written.
  struct Case {
    const char* name;
    bool commitLast;  // nothing is written on the way
    const char* missing;
  } cases[] = {
      {"on the way, between staged files", false, "a/b/deep"},
      {"on the way, the last file", false, "top"},
      {"from the pack alone", true, "same1/g"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    git::ObjectId gone = Oid(Line("git -C " + f.src + " rev-parse HEAD:" + c.missing));
    Sent sent = f.TraversalOrder();
    std::erase_if(sent, [&](const auto& o) { return o.first == gone; });
    if (c.commitLast) std::rotate(sent.begin(), sent.begin() + 1, sent.end());
    SentReader pack(sent);
    try {
      f.Clone(sent, pack, Oid(f.tip));
      ADD_FAILURE() << "accepted";
    } catch (const git::Error& e) {
      EXPECT_EQ(std::string(e.what()), "object not found");
    }
    EXPECT_EQ(f.Left(), ".\n");
    EXPECT_EQ(Sh("ls " + f.work + "/.git/index 2>/dev/null || true"), "");
  }
}
