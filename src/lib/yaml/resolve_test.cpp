#include "lib/yaml/resolve.h"

#include <gtest/gtest.h>

#include "lib/yaml/errors.h"

namespace {

TEST(YamlResolve, ImplicitTags) {
  struct Case {
    const char* text;
    const char* shortTag;
  } cases[] = {
      {"", "!!null"},
      {"~", "!!null"},
      {"Null", "!!null"},
      {"nULL", "!!str"},
      {"yes", "!!bool"},
      {"Y", "!!bool"},
      {"off", "!!bool"},
      {"oFF", "!!str"},
      {"12", "!!int"},
      {"-12", "!!int"},
      {"+0x1F", "!!int"},
      {"0o17", "!!int"},
      {"017", "!!int"},
      {"019", "!!float"},
      {"0b101", "!!int"},
      {"1_000", "!!int"},
      {"0x", "!!str"},
      {"18446744073709551615", "!!int"},
      {"-9223372036854775809", "!!float"},
      {"1.10", "!!float"},
      {"1.", "!!float"},
      {".5", "!!float"},
      {"1e3", "!!float"},
      {"1e", "!!str"},
      {"1e999", "!!str"},
      {".", "!!str"},
      {"-.inf", "!!float"},
      {".NaN", "!!float"},
      {"2001-12-14", "!!timestamp"},
      {"2001-2-30", "!!str"},
      {"2001-12-14t21:59:43.10-05:00", "!!timestamp"},
      {"2001-12-14 21:59:43.10", "!!timestamp"},
      {"2001-12-14T21:59:43", "!!str"},
      {"1:30", "!!str"},
      {"<<", "!!str"},
      {"-", "!!str"},
      {"text", "!!str"},
  };
  for (const Case& c : cases) EXPECT_EQ(yaml::ShortTag(yaml::ImplicitTag(c.text)), c.shortTag) << c.text;
}

TEST(YamlResolve, ExplicitTags) {
  auto resolve = [](const char* tag, const char* value, bool plain = true) {
    yaml::Resolution resolution = yaml::ResolveScalar(tag, value, plain && std::string(tag).empty());
    return yaml::ShortTag(resolution.tag) + (resolution.null ? " null" : "");
  };
  EXPECT_EQ(resolve("", "null", false), "!!str");
  EXPECT_EQ(resolve("", "null"), "!!null null");
  EXPECT_EQ(resolve("tag:yaml.org,2002:str", "12"), "!!str");
  EXPECT_EQ(resolve("tag:yaml.org,2002:float", "12"), "!!float");
  EXPECT_EQ(resolve("tag:yaml.org,2002:null", ""), "!!null null");
  EXPECT_EQ(resolve("tag:yaml.org,2002:binary", "@@"), "!!binary");
  EXPECT_EQ(resolve("!local", "x"), "!local");
  EXPECT_EQ(resolve("tag:yaml.org,2002:timestamp", "2001-01-01"), "!!timestamp");
  EXPECT_THROW(resolve("tag:yaml.org,2002:int", "2001-01-01"), yaml::Error);
  try {
    resolve("tag:yaml.org,2002:int", "1.5");
    ADD_FAILURE() << "no error";
  } catch (const yaml::Error& error) {
    EXPECT_STREQ(error.what(), "yaml: cannot decode !!float `1.5` as a !!int");
  }
}

TEST(YamlResolve, Base64) {
  struct Case {
    const char* text;
    std::optional<std::string> bytes;
  } cases[] = {
      {"", ""},
      {"aGVsbG8=", "hello"},
      {"aGVsbA==", "hell"},
      {"aGVs\nbG8h\r\n", "hello!"},
      {"aGVsbG8", std::nullopt},
      {"aGVs bG8h", std::nullopt},
      {"aGVsbA=a", std::nullopt},
      {"a===", std::nullopt},
      {"aG=sbA==", std::nullopt},
      {"====", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(yaml::DecodeBase64(c.text), c.bytes) << c.text;
}

}  // namespace
