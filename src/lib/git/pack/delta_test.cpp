#include "lib/git/pack/delta.h"

#include <gtest/gtest.h>

#include "lib/git/errors.h"

namespace git {
namespace {

std::string applyDelta(std::string_view base, std::string_view delta) {
  return ApplyDelta(base, std::as_bytes(std::span<const char>(delta)));
}

TEST(Delta, CopiesAndInserts) {
  std::string base = "0123456789abcdef";
  // sizes 16 -> 9; copy 4 bytes at offset 10; insert "XYZ"; copy 2 bytes at offset 0.
  std::string delta = std::string("\x10\x09", 2) + "\x91\x0a\x04" + "\x03XYZ" + std::string("\x90\x02", 2);
  EXPECT_EQ(applyDelta(base, delta), "abcdXYZ01");
  // Size bytes left out mean 0x10000: a copy of the whole 64 KiB base.
  std::string big(0x10000, 'q');
  EXPECT_EQ(applyDelta(big, std::string("\x80\x80\x04\x80\x80\x04\x80", 7)), big);
}

TEST(Delta, BoundsAreChecked) {
  std::string base = "0123456789";
  struct Case {
    const char* name;
    std::string delta;
    const char* text;
  } cases[] = {
      {"base size", std::string("\x0b\x02\x02hi", 5), "base size"},
      {"copy past base", std::string("\x0a\x05\x91\x08\x05", 5), "outside its base"},
      {"copy offset past base", std::string("\x0a\x01\x91\x0b\x01", 5), "outside its base"},
      {"insert past delta", std::string("\x0a\x05\x05hi", 5), "past its own end"},
      {"result too long", std::string("\x0a\x01\x02hi", 5), "exceeds its declared size"},
      {"result too short", std::string("\x0a\x05\x02hi", 5), "shorter than its declared size"},
      {"reserved op", std::string("\x0a\x01\x00", 3), "reserved"},
      {"cut header", std::string("\x0a\x81", 2), "truncated"},
      {"cut copy", std::string("\x0a\x02\x91\x01", 4), "truncated"},
      {"huge result", std::string("\x0a\xff\xff\xff\xff\x0f\x01x", 8), "shorter than its declared size"},
  };
  for (const Case& c : cases) {
    try {
      applyDelta(base, c.delta);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << c.name << ": " << e.what();
    }
  }
}

}  // namespace
}  // namespace git
