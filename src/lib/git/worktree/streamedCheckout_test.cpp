#include "lib/git/worktree/streamedCheckout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "lib/git/errors.h"
#include "lib/git/object/hash.h"
#include "lib/git/worktree/checkout.h"
#include "lib/git/worktree/gitFixture_test.h"
#include "lib/git/worktree/indexFile.h"
#include "lib/git/worktree/repoFiles.h"

using gitfixture::GitObjectReader;
using gitfixture::Line;
using gitfixture::Oid;
using gitfixture::Sh;
using gitfixture::TempDir;

namespace {

using Sent = std::vector<std::pair<git::ObjectId, git::Object>>;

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

  // Streams sent, then finishes as the clone does; returns how many leaves were written on the way.
  size_t Clone(const Sent& sent) {
    GitObjectReader reader(src);
    git::WriteRef(work + "/.git", "refs/heads/master", Oid(tip));
    size_t streamed = 0;
    {
      git::StreamedCheckout checkout(work + "/.git", work, Oid(tip));
      for (const auto& [id, object] : sent)
        checkout.Take(id, object.type, std::make_shared<const std::string>(object.data));
      checkout.Finish();
      streamed = checkout.Written();
      auto plan = checkout.Plan();
      std::vector<git::CheckoutItem> full = git::PlanCheckout(reader, git::CommitTree(reader.Read(Oid(tip))));
      if (plan) {
        EXPECT_EQ(plan->size(), full.size());
        for (size_t i = 0; i < std::min(plan->size(), full.size()); ++i) {
          EXPECT_EQ((*plan)[i].path, full[i].path);
          EXPECT_EQ((*plan)[i].id, full[i].id);
          EXPECT_EQ((*plan)[i].kind, full[i].kind);
        }
      }
      git::CheckWorktreeClean(work);
      std::vector<git::IndexEntry> entries = checkout.Publish();
      auto rest = git::WriteCheckout(reader, git::Unwritten(full, entries), work);
      entries.insert(entries.end(), rest.begin(), rest.end());
      git::WriteIndex(work + "/.git", entries);
    }
    return streamed;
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
      // Blobs first: each is held under its id, and moved into place once a tree names it.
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
    {
      git::StreamedCheckout checkout(f.work + "/.git", f.work, commit);
      for (const auto& [oid, object] : sent)
        checkout.Take(oid, object.type, std::make_shared<const std::string>(object.data));
      checkout.Finish();
      EXPECT_FALSE(checkout.Plan().has_value());
    }
    EXPECT_EQ(Sh("cd " + f.work + " && find . -path ./.git -prune -o -print"), ".\n");
    EXPECT_EQ(Sh("cd " + f.work + "/.git && ls -d checkout-staging-* 2>/dev/null || true"), "");
  }
}
