#include "lib/quote.h"

#include <gtest/gtest.h>

TEST(Quote, Escapes) {
  struct Case {
    std::string_view in;
    const char* out;
  } cases[] = {
      {"yarn", "\"yarn\""},
      {"", "\"\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"a\nb\tc\r", "\"a\\nb\\tc\\r\""},
      {std::string_view("\x00\x1b\x7f", 3), "\"\\x00\\x1b\\x7f\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"\xc2\x85", "\"\\u0085\""},
      {"a\xe2\x80\xa8\xe2\x80\xa9\xef\xbb\xbf\xc2\xad", "\"a\\u2028\\u2029\\ufeff\\u00ad\""},
      {"\xef\xbf\xbe\xef\xbf\xbf\xef\xbf\xbd\xf0\x9f\x98\x80",
       "\"\\ufffe\\uffff\xef\xbf\xbd\xf0\x9f\x98\x80\""},
      {"\xff\xc3", "\"\\xff\\xc3\""},
      {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},
  };
  for (const Case& c : cases) EXPECT_EQ(Quote(c.in), c.out);
}
