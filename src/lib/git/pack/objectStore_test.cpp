/*
 * Builds small packs in memory, indexes them in a temporary directory, and checks what the store
 * reads back or refuses to open. Both tests take their input from chainPack, which makes one delta
 * chain with an entry per version. The first reads a long chain from two threads at once; the
 * second pairs a pack with damaged, foreign and missing indexes and matches the error text.
 */
#include "lib/git/pack/objectStore.h"

#include <gtest/gtest.h>

#include <thread>

#include "lib/git/errors.h"
#include "lib/git/pack/indexer.h"
#include "lib/git/pack/packFixture_test.h"

namespace git {
namespace {

using testing::AsBytes;
using testing::ReadBytes;
using testing::WriteBytes;

ObjectId blobId(std::string_view data) {
  Sha1 sha;
  return HashObject(sha, ObjectType::kBlob, data);
}

PackInfo indexPack(const std::string& directory, const std::string& pack) {
  PackIndexer indexer(directory);
  indexer.Append(AsBytes(pack));
  return indexer.Finish();
}

/// A chain of ofs-deltas: version i copies the previous version whole and appends one line.
std::string chainPack(int versions) {
  testing::PackBuilder builder;
  std::string text = "line 0\n";
  uint64_t offset = builder.Add(3, text);
  for (int i = 1; i < versions; ++i) {
    std::string line = "line " + std::to_string(i) + "\n";
    std::string delta;
    // A delta opens with the base size and the result size, seven bits per byte, lowest group
    // first, the high bit marking that more follow. 300 becomes ac 02.
    for (uint64_t value : {uint64_t{text.size()}, uint64_t{text.size() + line.size()}}) {
      do {
        delta += static_cast<char>((value & 0x7f) | (value > 0x7f ? 0x80 : 0));
        value >>= 7;
      } while (value != 0);
    }
    delta += "\xb0";  // copy, two length bytes, offset 0
    // Two length bytes reach 65535; the 300-version text is just 2590 bytes long.
    delta += static_cast<char>(text.size() & 0xff);
    delta += static_cast<char>(text.size() >> 8);
    // An instruction byte below 0x80 inserts that many literal bytes, so the line must be 1 to 127
    // bytes long.
    delta += static_cast<char>(line.size());
    delta += line;
    offset = builder.AddOfsDelta(offset, delta);
    text += line;
  }
  return builder.Bytes();
}

TEST(PackObjectStore, ReadsChainsFromManyThreadsAndReportsMissingObjects) {
  testing::TempDir dir;
  PackInfo info = indexPack(dir.Path(), chainPack(300));
  PackObjectStore store(info.packPath, info.idxPath);
  EXPECT_EQ(store.Count(), 300u);
  EXPECT_EQ(store.Ids().size(), 300u);
  std::vector<std::string> versions{"line 0\n"};
  for (int i = 1; i < 300; ++i) versions.push_back(versions.back() + "line " + std::to_string(i) + "\n");
  auto readAll = [&](int stride) {
    // Starting at the newest version makes the first read depend on the whole chain. Stride 3
    // visits 299, 296, down to 2, while stride 1 visits all versions, so the two threads overlap
    // on the shared cache.
    for (int i = 299; i >= 0; i -= stride) {
      Object object = store.Read(blobId(versions[i]));
      EXPECT_EQ(object.type, ObjectType::kBlob);
      EXPECT_EQ(object.data, versions[i]);
    }
  };
  std::thread other(readAll, 3);
  readAll(1);
  other.join();
  EXPECT_TRUE(store.Contains(blobId(versions[17])));
  EXPECT_FALSE(store.Contains(blobId("absent")));
  try {
    store.Read(blobId("absent"));
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "object not found");
  }
}

TEST(PackObjectStore, RejectsDamagedOrMismatchedIndexes) {
  testing::TempDir dir;
  PackInfo first = indexPack(dir.Path() + "/a", chainPack(3));
  // Four objects against three: pairing the first pack with this index already fails on the object
  // count in the pack header.
  PackInfo second = indexPack(dir.Path() + "/b", chainPack(4));
  std::string idx = ReadBytes(first.idxPath);
  std::string flipped = idx;
  // A version-2 index has 8 header bytes and a 1024-byte fanout table, so ids start at 1032 and
  // this flips a bit inside the first one.
  flipped[1040] = static_cast<char>(flipped[1040] ^ 1);
  WriteBytes(dir.Path() + "/flipped.idx", flipped);
  // 100 bytes end inside the fanout table.
  WriteBytes(dir.Path() + "/short.idx", idx.substr(0, 100));
  struct Case {
    std::string pack, idx;
    const char* text;
  } cases[] = {
      {first.packPath, dir.Path() + "/flipped.idx", "checksum mismatch"},
      {first.packPath, dir.Path() + "/short.idx", "too short"},
      {first.packPath, second.idxPath, "does not match its index"},
      {first.packPath, dir.Path() + "/missing.idx", "no such file"},
  };
  for (const Case& c : cases) {
    try {
      PackObjectStore store(c.pack, c.idx);
      ADD_FAILURE() << c.idx << ": no error";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << c.idx << ": " << e.what();
    }
  }
}

}  // namespace
}  // namespace git
