#include "lib/git/attributes/wildmatch.h"

#include <gtest/gtest.h>

#include <string>

namespace git {
namespace {

std::string repeated(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// A run of "**/" tries, at every one, both no directory and every directory: matched naively that
// is 2^n tries, which git 2.39 itself takes (git check-attr with 16 of them on a 17-element path:
// 40 s). Found by the glob fuzz target; each must answer at once.
TEST(WildMatch, RunsOfDoubleStarsCostLittle) {
  const WildFlags pathname = WildFlags::kPathname;
  EXPECT_FALSE(WildMatch(repeated("**/", 60) + "x", repeated("a/", 60) + "y", pathname));
  EXPECT_FALSE(WildMatch(repeated("**/**/", 40) + "x", repeated("a/", 120) + "y", pathname));
  EXPECT_FALSE(WildMatch(repeated("**/", 60) + "x", repeated("/", 60) + "y", pathname));
  EXPECT_FALSE(WildMatch(repeated("*a", 60) + "b", repeated("a", 200), WildFlags::kNone));
  // The same patterns where they do match.
  EXPECT_TRUE(WildMatch(repeated("**/", 60) + "x", repeated("a/", 60) + "x", pathname));
  EXPECT_TRUE(WildMatch(repeated("**/", 60) + "x", "x", pathname));
  EXPECT_TRUE(WildMatch(repeated("**/**/", 40) + "x", "a/b/x", pathname));
  EXPECT_TRUE(WildMatch(repeated("*a", 60) + "b", repeated("a", 200) + "b", WildFlags::kNone));
}

// The pattern and path the glob fuzz target stopped at (13 s each before): "**/" and "***/" runs
// with control bytes, case folded.
TEST(WildMatch, FuzzTimeoutAnswersAtOnce) {
  using namespace std::string_literals;
  const std::string pattern =
      "**/**/***/**/**/**\003**/**/***/**/**/**/***/**/**/**\003**/**/***/**/**/**/***/*****/**/***/**/***/**/**//**/*[!asp\001t[a-g]cba:]a"s;
  const std::string path =
      "\000@\000-dD*/**/****/*\003**/**/**/*/*//**/c]\001\000\377\003\233U@/**/***/**/**/*[!asp\001t_a-g]cba:]a\000\000@\000-dD*/**/****/**/***/**/**//\377\377\003/*\233"s;
  EXPECT_FALSE(WildMatch(pattern, path, WildFlags::kPathname | WildFlags::kCaseFold));
}

}  // namespace
}  // namespace git
