#include "lib/git/pack/zstream.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "lib/git/errors.h"
#include "lib/git/pack/packFixture_test.h"

namespace git {
namespace {

using testing::AsBytes;
using testing::Deflate;

TEST(Inflater, ExactSizeAndTrailingInputLeftAlone) {
  std::string data(100000, 'x');
  for (size_t i = 0; i < data.size(); i += 7) data[i] = static_cast<char>(i);
  std::string stream = Deflate(data) + "NEXT";
  size_t used = 0;
  EXPECT_EQ(InflateExact(AsBytes(stream), data.size(), &used), data);
  EXPECT_EQ(used, stream.size() - 4);
  EXPECT_EQ(InflateExact(AsBytes(Deflate("")), 0), "");
}

TEST(Inflater, OneByteAtATime) {
  std::string data = "a small object, fed to zlib one byte at a time";
  std::string stream = Deflate(data);
  Inflater inflater;
  inflater.Start(data.size());
  std::string out(data.size(), '\0');
  size_t filled = 0;
  size_t fed = 0;
  while (!inflater.Finished()) {
    ASSERT_LT(fed, stream.size());
    auto step = inflater.Inflate(AsBytes(std::string_view(stream).substr(fed, 1)),
                                 std::as_writable_bytes(std::span<char>(out))
                                     .subspan(filled, std::min<size_t>(3, out.size() - filled)));
    fed += step.consumed;
    filled += step.produced;
  }
  EXPECT_EQ(fed, stream.size());
  EXPECT_EQ(out, data);
}

TEST(Inflater, SizeMismatchesAndCorruptionAreErrors) {
  std::string data(5000, 'z');
  std::string stream = Deflate(data);
  std::string corrupt = stream;
  corrupt[2] = static_cast<char>(corrupt[2] ^ 0x55);
  struct Case {
    const char* name;
    std::string input;
    uint64_t size;
    const char* text;
  } cases[] = {
      {"bomb", stream, 10, "inflates past its declared size"},
      {"short", stream, 6000, "ends before its declared size"},
      {"truncated", stream.substr(0, stream.size() / 2), 5000, "truncated"},
      {"corrupt", corrupt, 5000, "corrupt zlib stream"},
      {"not zlib", "plain text", 10, "corrupt zlib stream"},
      // Room is made for what the input could hold, not for what the header claims.
      {"size no input could hold", stream, uint64_t{1} << 40, "ends before its declared size"},
  };
  for (const Case& c : cases) {
    try {
      InflateExact(AsBytes(c.input), c.size);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << c.name << ": " << e.what();
    }
  }
}

// deflate's best ratio, on the most compressible input, still gets its whole room at once: a
// large object is inflated into one buffer, never grown.
TEST(Inflater, RoomForWhatTheInputCanHold) {
  std::string zeros(size_t{8} << 20, '\0');
  uLongf length = compressBound(static_cast<uLong>(zeros.size()));
  std::string stream(length, '\0');
  compress2(reinterpret_cast<Bytef*>(stream.data()), &length, reinterpret_cast<const Bytef*>(zeros.data()),
            static_cast<uLong>(zeros.size()), 9);
  EXPECT_EQ(InitialInflateRoom(zeros.size(), length), zeros.size());
  EXPECT_EQ(InitialInflateRoom(uint64_t{1} << 40, length), size_t{1} << 20);
  EXPECT_EQ(InitialInflateRoom(100, 2), 100u);
}

std::string deflateAt(std::string_view data, int level) {
  uLongf length = compressBound(static_cast<uLong>(data.size()));
  std::string out(length, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &length, reinterpret_cast<const Bytef*>(data.data()),
            static_cast<uLong>(data.size()), level);
  out.resize(length);
  return out;
}

// igzip reads ahead into a bit buffer; the Inflater hands back what it read past the stream's end
// (or past where it stopped for want of room), so that each pack entry starts where the last ended.
// Pinned here over stored, fixed and dynamic blocks, input in pieces from one byte to the whole, and
// output room from one byte to the whole object.
TEST(Inflater, ConsumedInputIsExactWhateverThePieces) {
  std::mt19937 rng(7);
  std::string text;
  while (text.size() < 150000) text += "line " + std::to_string(rng() % 1000) + " of some source text\n";
  std::string noise(70000, '\0');
  for (char& c : noise) c = static_cast<char>(rng());
  const std::string next = "NEXT-ENTRY-HEADER-AND-MORE";
  for (std::string data : {std::string(), std::string("x"), text.substr(0, 1000), text, noise}) {
    for (int level : {0, 1, 6, 9}) {
      std::string stream = deflateAt(data, level);
      std::string input = stream + next;
      for (size_t piece : {size_t{1}, size_t{3}, size_t{64}, size_t{4096}, size_t{65515}, input.size()}) {
        if (piece < 64 && data.size() > 5000) continue;  // tiny pieces: small objects only, for time
        for (size_t room : {size_t{1}, size_t{4099}, data.size() + 1}) {
          if (room == 1 && data.size() > 5000) continue;
          Inflater inflater;
          inflater.Start(data.size());
          std::string out(data.size(), '\0');
          size_t fed = 0, filled = 0;
          while (!inflater.Finished()) {
            ASSERT_LT(fed, input.size());
            auto in = AsBytes(std::string_view(input).substr(fed, std::min(piece, input.size() - fed)));
            auto step = inflater.Inflate(in, std::as_writable_bytes(std::span<char>(out))
                                                 .subspan(filled, std::min(room, out.size() - filled)));
            fed += step.consumed;
            filled += step.produced;
          }
          ASSERT_EQ(fed, stream.size())
              << "size " << data.size() << " level " << level << " piece " << piece << " room " << room;
          ASSERT_EQ(out, data);
        }
      }
    }
  }
}

// A fault the decoder finds reads as zlib words it, since the texts of a failed clone stay put.
TEST(Inflater, FaultsInZlibsWords) {
  std::string data(20000, 'q');
  for (size_t i = 0; i < data.size(); i += 13) data[i] = static_cast<char>('a' + i % 26);
  std::string stream = Deflate(data);
  std::string badChecksum = stream;
  badChecksum[badChecksum.size() - 1] = static_cast<char>(badChecksum.back() ^ 1);
  std::string badHeader = stream;
  badHeader[1] = static_cast<char>(badHeader[1] ^ 1);
  std::string badBlock = stream;
  badBlock[2] = static_cast<char>(badBlock[2] | 0x06);  // block type 3
  struct Case {
    std::string input;
    const char* text;
  } cases[] = {
      {badChecksum, "corrupt zlib stream: incorrect data check"},
      {badHeader, "corrupt zlib stream: incorrect header check"},
      {badBlock, "corrupt zlib stream: invalid block type"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZlibVerdict(AsBytes(c.input), data.size()), c.text);
    try {
      InflateExact(AsBytes(c.input), data.size());
      ADD_FAILURE() << c.text << ": no error";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), c.text);
    }
  }
  EXPECT_EQ(ZlibVerdict(AsBytes(stream), data.size()), std::nullopt);
  EXPECT_EQ(ZlibVerdict(AsBytes(stream).first(10), data.size()), std::nullopt);  // only cut short
}

TEST(Crc32, AsZlibComputesIt) {
  std::string data(100003, '\0');
  std::mt19937 rng(3);
  for (char& c : data) c = static_cast<char>(rng());
  uLong expected = crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
  EXPECT_EQ(Crc32(0, AsBytes(data)), expected);
  uint32_t chained = Crc32(0, AsBytes(data).first(77));
  chained = Crc32(chained, AsBytes(data).subspan(77));
  EXPECT_EQ(chained, expected);
  EXPECT_EQ(Crc32(0, {}), 0u);
}

}  // namespace
}  // namespace git
