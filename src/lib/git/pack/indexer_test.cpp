#include "lib/git/pack/indexer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "lib/git/errors.h"
#include "lib/git/pack/objectStore.h"
#include "lib/git/pack/packFixture_test.h"

namespace git {
namespace {

using testing::AsBytes;
using testing::PackBuilder;
using testing::ReadBytes;
using testing::Shell;
using testing::TempDir;
using testing::WriteBytes;

namespace fs = std::filesystem;

std::string pseudoRandom(std::mt19937_64& random, size_t size) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; i += 8) {
    uint64_t value = random();
    std::memcpy(out.data() + i, &value, std::min<size_t>(8, size - i));
  }
  return out;
}

/// Keeps what an indexer hands over, in order.
struct RecordingSink : ObjectSink {
  struct Taken {
    ObjectId id;
    ObjectType type;
    std::shared_ptr<const std::string> data;
  };
  void Take(const ObjectId& id, ObjectType type, std::shared_ptr<const std::string> data) override {
    taken.push_back({id, type, std::move(data)});
  }
  std::vector<Taken> taken;
};

/// A repository made with the real git: similar text files that git deltifies, binary files, files
/// of many sizes, large incompressible files changed over several commits (deltas on bases too big
/// to keep while streaming, in chains longer than the resolver may hold), an executable, a symlink
/// and an annotated tag. Packed by git twice: with ofs-deltas (repack) and with ref-deltas.
class GitPacks : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    repo_ = dir_->Path() + "/repo";
    const std::string git = "git -C " + repo_ + " -c user.name=t -c user.email=t@example.com ";
    Shell("git init -q -b develop " + repo_);
    std::mt19937_64 random(42);
    std::string big = pseudoRandom(random, 6 << 20);
    std::string binary = pseudoRandom(random, 100 << 10);
    for (int commit = 0; commit < 4; ++commit) {
      for (int d = 0; d < 60; ++d) {
        fs::create_directories(repo_ + "/src/m" + std::to_string(d));
        std::string text;
        for (int line = 0; line < 200; ++line)
          text += "export const value" + std::to_string(line) + " = " +
                  std::to_string(line * 7 + (line == d ? commit : 0)) + ";\n";
        WriteBytes(repo_ + "/src/m" + std::to_string(d) + "/index.js", text);
      }
      big[static_cast<size_t>(commit) * 1000003 % big.size()] ^= 0x5a;
      big.insert(static_cast<size_t>(commit) * 77777, "inserted");
      WriteBytes(repo_ + "/big.bin", big);
      binary[static_cast<size_t>(commit) * 4099] ^= 0x11;
      WriteBytes(repo_ + "/data.bin", binary);
      Shell(git + "add -A && " + git + "commit -qm c" + std::to_string(commit));
    }
    for (size_t size : {0, 1, 15, 16, 127, 128, 4095, 65536, 1 << 20})
      WriteBytes(repo_ + "/size" + std::to_string(size) + ".txt",
                 std::string(size, static_cast<char>('a' + size % 26)));
    WriteBytes(repo_ + "/run.sh", "#!/bin/sh\necho hi\n");
    fs::permissions(repo_ + "/run.sh", fs::perms::owner_exec, fs::perm_options::add);
    fs::create_symlink("run.sh", repo_ + "/link");
    Shell(git + "add -A && " + git + "commit -qm sizes && " + git + "tag -a -m release v1");
    Shell(git + "repack -qadf --window=50 --depth=50");
    Shell("git -C " + repo_ + " rev-list --objects --all | git -C " + repo_ +
          " pack-objects -q --window=50 --depth=50 " + dir_->Path() + "/ref >/dev/null");
    for (const auto& entry : fs::directory_iterator(repo_ + "/.git/objects/pack"))
      if (entry.path().extension() == ".pack") ofsPack_ = entry.path();
    for (const auto& entry : fs::directory_iterator(dir_->Path()))
      if (entry.path().extension() == ".pack") refPack_ = entry.path();

    std::string all = Shell("git -C " + repo_ + " cat-file --batch-all-objects --batch");
    for (size_t pos = 0; pos < all.size();) {
      size_t eol = all.find('\n', pos);
      std::string line = all.substr(pos, eol - pos);
      size_t space1 = line.find(' ');
      size_t space2 = line.find(' ', space1 + 1);
      size_t size = std::stoul(line.substr(space2 + 1));
      objects_[line.substr(0, space1)] = {line.substr(space1 + 1, space2 - space1 - 1),
                                          all.substr(eol + 1, size)};
      pos = eol + 1 + size + 1;
    }
  }
  static void TearDownTestSuite() { delete dir_; }

  /// Feeds the pack to a PackIndexer in pieces of random sizes and checks everything git can say.
  static void CheckIndexed(const std::string& packPath) {
    std::string pack = ReadBytes(packPath);
    ASSERT_GT(pack.size(), 6u << 20);
    // The pack really holds deltas of the kind under test (verify-pack shows chain lengths).
    EXPECT_NE(Shell("git verify-pack -v " + packPath).find("chain length = 3"), std::string::npos);

    TempDir target;
    std::string packDir = target.Path() + "/objects/pack";
    RecordingSink sink;
    PackIndexer indexer(packDir, &sink);
    std::mt19937 random(7);
    for (size_t pos = 0; pos < pack.size();) {
      size_t piece = random() % 2 ? random() % 40 + 1 : random() % 70000 + 1;
      piece = std::min(piece, pack.size() - pos);
      indexer.Append(AsBytes(std::string_view(pack).substr(pos, piece)));
      pos += piece;
    }
    PackInfo info = indexer.Finish();

    EXPECT_NE(packPath.find(info.checksum.Hex()), std::string::npos)
        << "git names its pack by the same checksum";
    EXPECT_EQ(info.packPath, packDir + "/pack-" + info.checksum.Hex() + ".pack");
    EXPECT_EQ(info.idxPath, packDir + "/pack-" + info.checksum.Hex() + ".idx");
    EXPECT_EQ(info.objectCount, objects_.size());
    EXPECT_EQ(ReadBytes(info.packPath), pack);
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(packDir)) ++files;
    EXPECT_EQ(files, 2u) << "temporary files left behind";

    Shell("git index-pack -o " + target.Path() + "/git.idx " + info.packPath + " >/dev/null");
    EXPECT_TRUE(ReadBytes(info.idxPath) == ReadBytes(target.Path() + "/git.idx")) << "idx differs from git's";
    Shell("git verify-pack " + info.idxPath);

    PackObjectStore store(info.packPath, info.idxPath);
    EXPECT_EQ(store.Count(), objects_.size());
    for (const auto& [hex, expected] : objects_) {
      Object object = store.Read(*ObjectId::FromHex(hex));
      EXPECT_EQ(TypeName(object.type), expected.first) << hex;
      EXPECT_TRUE(object.data == expected.second) << hex << " differs from git cat-file";
    }

    // The sink got every object once, under its id, and the commits and trees the pack holds
    // whole in the pack's order (it follows them from the commit down).
    std::set<std::string> seen;
    std::vector<std::string> commitsAndTrees;
    for (const RecordingSink::Taken& taken : sink.taken) {
      std::string hex = taken.id.Hex();
      EXPECT_TRUE(seen.insert(hex).second) << hex << " handed over twice";
      auto expected = objects_.find(hex);
      ASSERT_NE(expected, objects_.end()) << hex;
      EXPECT_EQ(TypeName(taken.type), expected->second.first) << hex;
      EXPECT_TRUE(*taken.data == expected->second.second) << hex << " handed over with other data";
      if (taken.type == ObjectType::kCommit || taken.type == ObjectType::kTree) commitsAndTrees.push_back(hex);
    }
    EXPECT_EQ(seen.size(), objects_.size());
    std::vector<std::pair<uint64_t, std::string>> wholeInPack;  // offset, id
    std::istringstream verify(Shell("git verify-pack -v " + packPath));
    for (std::string line; std::getline(verify, line);) {
      std::istringstream fields(line);
      std::string id, type, depth;
      uint64_t size = 0, packed = 0, offset = 0;
      if (fields >> id >> type >> size >> packed >> offset && !(fields >> depth) &&
          (type == "commit" || type == "tree"))
        wholeInPack.emplace_back(offset, id);
    }
    std::sort(wholeInPack.begin(), wholeInPack.end());
    std::vector<std::string> inPackOrder;
    for (const auto& [offset, id] : wholeInPack) inPackOrder.push_back(id);
    std::erase_if(commitsAndTrees, [&](const std::string& hex) {
      return std::find(inPackOrder.begin(), inPackOrder.end(), hex) == inPackOrder.end();
    });
    EXPECT_FALSE(inPackOrder.empty());
    EXPECT_EQ(commitsAndTrees, inPackOrder);
  }

  static TempDir* dir_;
  static std::string repo_;
  static std::string ofsPack_;
  static std::string refPack_;
  static std::map<std::string, std::pair<std::string, std::string>> objects_;  // id: type, data
};

TempDir* GitPacks::dir_;
std::string GitPacks::repo_;
std::string GitPacks::ofsPack_;
std::string GitPacks::refPack_;
std::map<std::string, std::pair<std::string, std::string>> GitPacks::objects_;

// git repack writes ofs-deltas; pack-objects without --delta-base-offset writes ref-deltas.
TEST_F(GitPacks, OfsDeltaPackMatchesGit) { CheckIndexed(ofsPack_); }

TEST_F(GitPacks, RefDeltaPackMatchesGit) { CheckIndexed(refPack_); }

}  // namespace
}  // namespace git

namespace git {
namespace {

/// A delta from base to result made of one insert of the whole result (enough for hand-made packs).
std::string insertDelta(size_t baseSize, std::string_view result) {
  std::string delta;
  for (uint64_t value : {uint64_t{baseSize}, uint64_t{result.size()}}) {
    do {
      delta += static_cast<char>((value & 0x7f) | (value > 0x7f ? 0x80 : 0));
      value >>= 7;
    } while (value != 0);
  }
  delta += static_cast<char>(result.size());
  delta += result;
  return delta;
}

ObjectId blobId(std::string_view data) {
  Sha1 sha;
  return HashObject(sha, ObjectType::kBlob, data);
}

TEST(PackIndexer, SmallHandMadePackWithBothDeltaKinds) {
  PackBuilder builder;
  uint64_t base = builder.Add(3, "hello world");
  builder.AddOfsDelta(base, insertDelta(11, "hello there"));
  builder.AddRefDelta(blobId("hello there"), insertDelta(11, "bye"));
  builder.Add(1, "tree 4b825dc642cb6eb9a060e54bf8d69288fbee4904\n\nempty\n");
  TempDir dir;
  PackIndexer indexer(dir.Path() + "/pack");
  std::string pack = builder.Bytes();
  for (char c : pack) indexer.Append(AsBytes(std::string_view(&c, 1)));
  PackInfo info = indexer.Finish();
  EXPECT_EQ(info.objectCount, 4u);
  PackObjectStore store(info.packPath, info.idxPath);
  EXPECT_EQ(store.Read(blobId("bye")).data, "bye");
  EXPECT_EQ(store.Read(blobId("hello there")).data, "hello there");
  Shell("git index-pack -o " + dir.Path() + "/git.idx " + info.packPath);
  EXPECT_TRUE(ReadBytes(info.idxPath) == ReadBytes(dir.Path() + "/git.idx"));
}

TEST(PackIndexer, BadPacksFailClearlyAndLeaveNothingBehind) {
  PackBuilder good;
  uint64_t base = good.Add(3, "hello world");
  good.AddOfsDelta(base, insertDelta(11, "hello there"));
  std::string valid = good.Bytes();

  auto pack = [](auto build, std::optional<uint32_t> count = std::nullopt) {
    PackBuilder builder;
    build(builder);
    return builder.Bytes(count);
  };
  std::string outsideBase = std::string("\x0b\x0a", 2) + "\x90\x0c";  // copy 12 bytes of an 11-byte base
  std::string flippedTrailer = valid;
  flippedTrailer.back() = static_cast<char>(flippedTrailer.back() ^ 1);
  std::string flippedData = valid;
  flippedData[16] = static_cast<char>(flippedData[16] ^ 0x40);

  struct Case {
    const char* name;
    std::string bytes;
    const char* text;
  } cases[] = {
      {"empty", "", "pack is empty"},
      {"not a pack", "PAKC" + valid.substr(4), "signature"},
      {"version 4", valid.substr(0, 7) + '\x04' + valid.substr(8), "version 4 unsupported"},
      {"truncated header", valid.substr(0, 10), "truncated"},
      {"truncated", valid.substr(0, valid.size() - 25), "truncated"},
      {"truncated trailer", valid.substr(0, valid.size() - 5), "truncated"},
      {"checksum mismatch", flippedTrailer, "pack checksum mismatch"},
      {"corrupt zlib data", flippedData, "zlib"},
      {"data after checksum", valid + "x", "data after its checksum"},
      {"absurd object count", pack([](PackBuilder& b) { b.Add(3, "x"); }, 0xffffffffu), "too many objects"},
      {"more objects claimed than sent", pack([](PackBuilder& b) { b.Add(3, "x"); }, 1000), ""},
      {"type 5", pack([](PackBuilder& b) { b.AddRaw(5, 1, testing::Deflate("x")); }), "bad type 5"},
      {"type 0", pack([](PackBuilder& b) { b.AddRaw(0, 1, testing::Deflate("x")); }), "bad type 0"},
      {"zlib bomb", pack([](PackBuilder& b) { b.AddRaw(3, 5, testing::Deflate(std::string(100000, 'a'))); }),
       "inflates past its declared size"},
      {"short zlib stream", pack([](PackBuilder& b) { b.AddRaw(3, 100, testing::Deflate("abc")); }),
       "ends before its declared size"},
      {"ofs delta outside its base",
       pack([&](PackBuilder& b) { b.AddOfsDelta(b.Add(3, "hello world"), outsideBase); }),
       "outside its base"},
      {"ref delta outside its base", pack([&](PackBuilder& b) {
         b.Add(3, "hello world");
         b.AddRefDelta(blobId("hello world"), outsideBase);
       }),
       "outside its base"},
      {"delta with wrong base size",
       pack([&](PackBuilder& b) { b.AddOfsDelta(b.Add(3, "hello world"), insertDelta(12, "x")); }),
       "base size"},
      {"ref delta base missing", pack([&](PackBuilder& b) {
         b.Add(3, "hello world");
         b.AddRefDelta(blobId("not here"), insertDelta(8, "x"));
       }),
       "is not in the pack"},
      {"ofs base inside another entry",
       pack([&](PackBuilder& b) { b.AddOfsDelta(b.Add(3, "hello world") + 1, insertDelta(11, "x")); }),
       "does not start an object"},
      {"ofs base before the pack",
       pack([&](PackBuilder& b) { b.AddRaw(6, 4, testing::Deflate(insertDelta(1, "x")), "\x64"); }),
       "outside the pack"},
      {"ofs base in the pack header", pack([&](PackBuilder& b) { b.AddOfsDelta(0, insertDelta(11, "x")); }),
       "does not start an object"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    try {
      PackIndexer indexer(dir.Path());
      indexer.Append(AsBytes(c.bytes));
      indexer.Finish();
      ADD_FAILURE() << c.name << ": no error";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << c.name << ": " << e.what();
    }
    EXPECT_TRUE(fs::is_empty(dir.Path())) << c.name << ": files left behind";
  }
}

}  // namespace
}  // namespace git
