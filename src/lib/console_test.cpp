#include "lib/console.h"

#include <gtest/gtest.h>

TEST(Cli, ColourDecision) {
  struct Case {
    const char* term;
    bool terminal;
    bool colour;
  } cases[] = {
      {nullptr, true, true},  {"xterm", true, true},  {"DUMB", true, true},
      {"dumb", true, false},  {"dumb ", true, true},  {"xterm", false, false},
      {nullptr, false, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DecideColour(c.term, c.terminal), c.colour) << (c.term ? c.term : "(unset)") << c.terminal;
}

TEST(Cli, StyleSequences) {
  EXPECT_EQ(Catchy.StartSequence(), "\x1b[1;36m");
  EXPECT_EQ(Notice.StartSequence(), "\x1b[1;34m");
  EXPECT_EQ(Warning.StartSequence(), "\x1b[33m");
  EXPECT_EQ(Error.StartSequence(), "\x1b[1;31m");
}
