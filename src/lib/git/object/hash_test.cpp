#include "lib/git/object/hash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "lib/git/object/sha1Blocks.h"

namespace git {
namespace {

std::string hexOf(Sha1& sha, std::string_view text) {
  sha.Reset();
  sha.Update(text);
  return sha.Final().Hex();
}

// FIPS 180's examples, through the processor's instructions (where this one has them) and OpenSSL.
TEST(Sha1, KnownDigests) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  Sha1 native;
  Sha1 openssl{Sha1::UseOpenSsl{}};
  for (const auto& [text, digest] : cases) {
    EXPECT_EQ(hexOf(native, text), digest) << text.size() << " bytes";
    EXPECT_EQ(hexOf(openssl, text), digest) << text.size() << " bytes";
  }
  EXPECT_EQ(HashObject(native, ObjectType::kBlob, "hello\n").Hex(), "ce013625030ba8dba906f756967f9e9ca394464a");
}

// Two streams fed piece by piece, alone or side by side, in pieces that cut blocks anywhere, end
// where OpenSSL's one pass over each stream ends.
TEST(Sha1, PiecesAloneOrSideBySideMatchOnePass) {
  std::mt19937 random(24);
  std::vector<std::byte> data(20000);
  for (auto& b : data) b = static_cast<std::byte>(random());
  const size_t lengths[] = {0, 1, 55, 56, 63, 64, 65, 119, 120, 127, 128, 129, 1000, 4097, 20000};
  Sha1 reference{Sha1::UseOpenSsl{}};
  auto onePass = [&](std::span<const std::byte> bytes) {
    reference.Reset();
    reference.Update(bytes);
    return reference.Final();
  };
  Sha1 first;
  Sha1 second;
  for (size_t i = 0; i < std::size(lengths); ++i) {
    std::span<const std::byte> a = std::span(data).first(lengths[i]);
    std::span<const std::byte> b = std::span(data).subspan(7, lengths[std::size(lengths) - 1 - i] - 7 * (i == 0));
    for (int round = 0; round < 20; ++round) {
      first.Reset();
      second.Reset();
      size_t doneA = 0;
      size_t doneB = 0;
      while (doneA < a.size() || doneB < b.size()) {
        // Pieces from nothing to a few blocks; now and then one stream alone.
        size_t pieceA = std::min<size_t>(a.size() - doneA, random() % 300);
        size_t pieceB = std::min<size_t>(b.size() - doneB, random() % 300);
        switch (random() % 4) {
          case 0:
            first.Update(a.subspan(doneA, pieceA));
            pieceB = 0;
            break;
          case 1:
            second.Update(b.subspan(doneB, pieceB));
            pieceA = 0;
            break;
          default:
            Sha1::UpdateBoth(first, a.subspan(doneA, pieceA), second, b.subspan(doneB, pieceB));
        }
        doneA += pieceA;
        doneB += pieceB;
      }
      ASSERT_EQ(first.Final(), onePass(a)) << a.size() << " bytes, round " << round;
      ASSERT_EQ(second.Final(), onePass(b)) << b.size() << " bytes, round " << round;
    }
  }
}

TEST(Sha1, WholeBlocksSideBySideMatchOneByOne) {
  if (!sha1blocks::Available()) GTEST_SKIP() << "no SHA instructions on this processor";
  std::vector<std::byte> data(64 * 9);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::byte>(i * 31 + (i >> 6));
  uint32_t one[5] = {1, 2, 3, 4, 5};
  uint32_t other[5] = {6, 7, 8, 9, 10};
  uint32_t oneAlone[5] = {1, 2, 3, 4, 5};
  uint32_t otherAlone[5] = {6, 7, 8, 9, 10};
  sha1blocks::CompressTwo(one, data.data(), other, data.data() + 64, 8);
  sha1blocks::Compress(oneAlone, data.data(), 8);
  sha1blocks::Compress(otherAlone, data.data() + 64, 8);
  EXPECT_TRUE(std::equal(one, one + 5, oneAlone));
  EXPECT_TRUE(std::equal(other, other + 5, otherAlone));
}

}  // namespace
}  // namespace git
