#include "cmdline/help.h"

#include <gtest/gtest.h>

namespace cmdline {
namespace {

TEST(RenderFlag, Columns) {
  struct Case {
    Flag flag;
    std::string rendered;
  } cases[] = {
      {TextFlag({"branch", "b"}, "refs/heads/develop", "branch to checkout"),
       "--branch value, -b value\tbranch to checkout (default: \"refs/heads/develop\")"},
      {SwitchFlag({"progress", "p"}, "show clone progress"), "--progress, -p\tshow clone progress"},
      {SwitchFlag({"no-deps", "no-dep"}, "don't install dependencies (e.g. npm i)"),
       "--no-deps, --no-dep\tdon't install dependencies (e.g. npm i)"},
      {TextFlag({"config", "c"}, "./velmora.yml", "load manifest from `FILE.yml`"),
       "--config FILE.yml, -c FILE.yml\tload manifest from FILE.yml (default: \"./velmora.yml\")"},
      {TextFlag({"target", "t"}, "./", "setup project in `PATH`"),
       "--target PATH, -t PATH\tsetup project in PATH (default: \"./\")"},
      // An empty default shows no default part; the right column is trimmed.
      {TextFlag({"x"}, "", "  plain  "), "-x value\tplain"},
      {TextFlag({"q"}, "a\"b\\c", ""), "-q value\t(default: \"a\\\"b\\\\c\")"},
      // Only the first pair of marks counts; a lone mark stays.
      {TextFlag({"f"}, "", "from `A` to `B`"), "-f A\tfrom A to `B`"},
      {TextFlag({"g"}, "", "a ` b"), "-g value\ta ` b"},
      // A switch never shows a placeholder, even a marked one.
      {SwitchFlag({"s"}, "turn `ON`"), "-s\tturn ON"},
  };
  for (const Case& c : cases) EXPECT_EQ(RenderFlag(c.flag), c.rendered);
}

TEST(AlignColumns, EachRunOfLinesAlignsByItself) {
  EXPECT_EQ(AlignColumns("A:\n   ab\tx\n   abcd\ty\n\n a\tz\n   \n"),
            "A:\n   ab    x\n   abcd  y\n\n a  z\n   \n");
  EXPECT_EQ(AlignColumns("no tabs"), "no tabs");
  EXPECT_EQ(AlignColumns("\xc3\xa9\tx\nab\ty"), "\xc3\xa9   x\nab  y");
}

}  // namespace
}  // namespace cmdline
