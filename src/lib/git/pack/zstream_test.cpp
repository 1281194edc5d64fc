#include "lib/git/pack/zstream.h"

#include <gtest/gtest.h>

#include "lib/git/errors.h"
#include "lib/git/pack/packTesting.h"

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

}  // namespace
}  // namespace git
