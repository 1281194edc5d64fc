#include "lib/path.h"

#include <gtest/gtest.h>

TEST(Path, Clean) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", "."},
      {".", "."},
      {"/", "/"},
      {"//", "/"},
      {"abc", "abc"},
      {"abc/", "abc"},
      {"a//b///c", "a/b/c"},
      {"./a/./b/.", "a/b"},
      {"a/b/..", "a"},
      {"a/../b", "b"},
      {"a/..", "."},
      {"a/../..", ".."},
      {"../../a", "../../a"},
      {"../a/../..", "../.."},
      {"/..", "/"},
      {"/../a/..", "/"},
      {"/a/../../b", "/b"},
      {"a/b/../../../c", "../c"},
      {"..a/.b/c.", "..a/.b/c."},
      {"abc/def/../../..", ".."},
  };
  for (const Case& c : cases) EXPECT_EQ(CleanPath(c.in), c.out) << c.in;
}

TEST(Path, Join) {
  struct Case {
    std::initializer_list<std::string_view> in;
    const char* out;
  } cases[] = {
      {{}, ""},
      {{"", ""}, ""},
      {{"./", "api"}, "api"},
      {{"./project/", "api"}, "project/api"},
      {{"/src/product", "a/../b"}, "/src/product/b"},
      {{"", "api"}, "api"},
      {{"a", ""}, "a"},
      {{".", "."}, "."},
      {{"a", "/b"}, "a/b"},
      {{"/", "x"}, "/x"},
      {{"t", ".."}, "."},
      {{"t", "../.."}, ".."},
      {{"a/b", "package.json"}, "a/b/package.json"},
      {{"", "/abs"}, "/abs"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (auto e : c.in) shown += "[" + std::string(e) + "]";
    EXPECT_EQ(JoinPath(c.in), c.out) << shown;
  }
}
