#include "lib/git/worktree/stagingWriter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "lib/tempDir_test.h"
#include "lib/uniqueFd.h"

namespace {

// A root for the leaves and a directory for held blobs, as the staging directory has them.
struct Dirs {
  testdir::TempDir tmp;
  UniqueFd root;
  UniqueFd held;
  Dirs() {
    for (const char* name : {"root", "held"})
      if (::mkdir((tmp / name).c_str(), 0777) != 0) throw std::runtime_error("mkdir failed");
    root = UniqueFd(::open((tmp / "root").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    held = UniqueFd(::open((tmp / "held").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  std::string Text(const std::string& leaf) const {
    std::ifstream in(tmp / ("root/" + leaf), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

git::ObjectId IdOf(size_t n) {
  git::ObjectId id{};
  id.bytes[0] = static_cast<uint8_t>(n);
  id.bytes[1] = static_cast<uint8_t>(n >> 8);
  return id;
}

std::shared_ptr<const std::string> Blob(size_t size, size_t n) {
  return std::make_shared<const std::string>(size, static_cast<char>('a' + n % 26));
}

std::vector<git::StagedLeaf> At(const std::string& path) { return {git::StagedLeaf{path, git::EntryKind::kFile}}; }

}  // namespace

// The writer is woken for batches, not for every file: jobs too few to fill one are written by
// Finish, and a caller that must wait for room (a job larger than the whole budget behind a small
// one) wakes the idle writer rather than waiting on it forever.
TEST(StagingWriter, WritesWhatNeverFillsABatchAndWhatExceedsTheBudget) {
  const std::vector<size_t> cases[] = {
      {10},
      {100 << 10, 3 << 20},
      {300 << 10, 900 << 10, 900 << 10, 1},
      std::vector<size_t>(300, 7000),
  };
  for (const std::vector<size_t>& sizes : cases) {
    Dirs dirs;
    git::StagingWriter writer(dirs.root.Get(), dirs.held.Get());
    for (size_t i = 0; i < sizes.size(); ++i) writer.Write(IdOf(i), Blob(sizes[i], i), At("f" + std::to_string(i)));
    std::vector<git::IndexEntry> written = writer.Finish();
    ASSERT_EQ(written.size(), sizes.size());
    for (size_t i = 0; i < sizes.size(); ++i) {
      EXPECT_EQ(dirs.Text("f" + std::to_string(i)), *Blob(sizes[i], i)) << i;
      EXPECT_EQ(written[i].path, "f" + std::to_string(i));
      EXPECT_EQ(written[i].size, sizes[i]);
    }
  }
}

// A blob comes back while it waits in the queue and, once written, from its file; a blob held
// before its paths were known goes to each of them when placed.
TEST(StagingWriter, RecallsQueuedAndWrittenBlobsAndPlacesHeldOnes) {
  Dirs dirs;
  git::StagingWriter writer(dirs.root.Get(), dirs.held.Get());
  const size_t batch = 100;  // more than the writer waits for before it starts
  for (size_t i = 0; i < batch; ++i) {
    writer.Write(IdOf(i), Blob(1000 + i, i), At("d/f" + std::to_string(i)));
    std::shared_ptr<const std::string> back = writer.Recall(IdOf(i));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, *Blob(1000 + i, i));
  }
  // Jobs are done in order: once two leaves are written, the first job is done and its blob can
  // only come back from its file. (The rest may wait in the queue for Finish.)
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (writer.Written() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_GE(writer.Written(), 2u);
  for (size_t i : {size_t{0}, batch - 1}) {
    std::shared_ptr<const std::string> back = writer.Recall(IdOf(i));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, *Blob(1000 + i, i));
  }
  EXPECT_FALSE(writer.Recall(IdOf(batch)));

  writer.Hold(IdOf(batch), Blob(70, 7));
  writer.Place(IdOf(batch), {git::StagedLeaf{"e/one", git::EntryKind::kFile}, git::StagedLeaf{"two", git::EntryKind::kFile}});
  std::vector<git::IndexEntry> written = writer.Finish();
  ASSERT_EQ(written.size(), batch + 2);
  EXPECT_EQ(dirs.Text("e/one"), *Blob(70, 7));
  EXPECT_EQ(dirs.Text("two"), *Blob(70, 7));
  EXPECT_FALSE(writer.Recall(IdOf(0)));  // handed back: nothing is recalled any more
}
