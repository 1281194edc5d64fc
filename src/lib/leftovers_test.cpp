#include "lib/leftovers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "lib/systemIo.h"
#include "lib/tempDir_test.h"

namespace {

namespace fs = std::filesystem;

void touch(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "x";
}

TEST(Leftovers, AFatalEndTakesScratchOnlyAndAStopTakesUnfinishedClonesToo) {
  testdir::TempDir dir;
  const fs::path clone = dir.Fs() / "made" / "api";
  touch(clone / ".git" / "objects" / "pack" / "tmp_pack_1");
  touch(clone / ".git" / "checkout-staging-1" / "tree" / "a.txt");
  touch(dir.Fs() / "done" / "index.lock");

  LeftoverPath unfinished(clone.string(), Leftover::kUnfinished, {(dir.Fs() / "made").string()});
  LeftoverPath pack((clone / ".git" / "objects" / "pack" / "tmp_pack_1").string(), Leftover::kScratch);
  LeftoverPath staging((clone / ".git" / "checkout-staging-1").string(), Leftover::kScratch);
  LeftoverPath published((dir.Fs() / "done" / "index.lock").string(), Leftover::kScratch);
  published.Release();  // its owner renamed it into place: it is no scratch any more

  RemoveLeftovers(Leftover::kScratch);
  EXPECT_FALSE(fs::exists(clone / ".git" / "objects" / "pack" / "tmp_pack_1"));
  EXPECT_FALSE(fs::exists(clone / ".git" / "checkout-staging-1"));
  EXPECT_TRUE(fs::exists(clone / ".git" / "objects" / "pack"));
  EXPECT_TRUE(fs::exists(dir.Fs() / "done" / "index.lock"));

  RemoveLeftovers(Leftover::kUnfinished);
  EXPECT_FALSE(fs::exists(clone));
  EXPECT_FALSE(fs::exists(dir.Fs() / "made"));  // made on the way and empty now
  EXPECT_TRUE(fs::exists(dir.Fs() / "done"));
}

TEST(Leftovers, AParentMadeOnTheWayStaysWhileAnotherCloneUsesIt) {
  testdir::TempDir dir;
  touch(dir.Fs() / "group" / "one" / ".git" / "HEAD");
  touch(dir.Fs() / "group" / "two" / "README");  // a clone beside it that completed
  LeftoverPath one((dir.Fs() / "group" / "one").string(), Leftover::kUnfinished,
                   {(dir.Fs() / "group").string()});
  one.RemoveNow();
  EXPECT_FALSE(fs::exists(dir.Fs() / "group" / "one"));
  EXPECT_TRUE(fs::exists(dir.Fs() / "group" / "two" / "README"));
}

TEST(Leftovers, ATemporaryFileIsScratchUntilPublished) {
  testdir::TempDir dir;
  std::string published;
  {
    TempFile kept(dir.Path(), "tmp_idx_");
    TempFile dropped(dir.Path(), "tmp_pack_");
    published = dir / "pack.idx";
    kept.Publish(published, 0444);
    EXPECT_TRUE(fs::exists(dropped.Path()));
    RemoveLeftovers(Leftover::kScratch);
    EXPECT_FALSE(fs::exists(dropped.Path()));
  }
  EXPECT_TRUE(fs::exists(published));
}

}  // namespace
