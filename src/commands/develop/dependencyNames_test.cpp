#include "commands/develop/dependencyNames.h"

#include <gtest/gtest.h>

TEST(DependencyNames, UnsafeNames) {
  const std::string outside = " is not a directory inside the target";
  const std::string dotGit = " has a \".git\" path element";
  const std::string control = " holds a control character";
  struct Case {
    std::string target;
    std::string name;
    std::string error;  // empty: accepted
  } cases[] = {
      {"./", "api", ""},
      {"./", "a/../b", ""},
      {"./", "a/b/", ""},
      {"./", "/abs", ""},  // joined below the target like any other name
      {"/src/product", "a/../b", ""},
      {"..", "x", ""},
      {"../..", "x/y", ""},
      {"/", "x", ""},
      {"./", "..", "dependency \"..\"" + outside},
      {"./", "../x", "dependency \"../x\"" + outside},
      {"/src/product", "a/../../x", "dependency \"a/../../x\"" + outside},
      {"/src/product", "../product/x", ""},  // climbs out and back: the directory is inside
      {"..", "..", "dependency \"..\"" + outside},
      {"../..", "x/../../y", "dependency \"x/../../y\"" + outside},
      {"/", "..", "dependency \"..\"" + outside},
      {"./", "", "dependency \"\"" + outside},
      {"./", ".", "dependency \".\"" + outside},
      {"t", "a/..", "dependency \"a/..\"" + outside},
      {"", "", "dependency \"\"" + outside},
      {"./", ".git", "dependency \".git\"" + dotGit},
      {"./", "a/.GiT/b", "dependency \"a/.GiT/b\"" + dotGit},
      {"./", "a/.git/../b", "dependency \"a/.git/../b\"" + dotGit},
      {"./", ".gitx", ""},
      {"./", "x.git", ""},
      {"./", "a\nb", "dependency \"a\\nb\"" + control},
      {"./", "a\x7f", "dependency \"a\\x7f\"" + control},
      {"./", "a\xc2\x85", "dependency \"a\\u0085\"" + control},
      {"./", "caf\xc3\xa9", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UnsafeDependencyName(c.target, c.name).value_or(""), c.error) << c.target << " | " << c.name;
  }
}

TEST(DependencyNames, FirstUnsafeNameOfProduct) {
  ProductConfig product;
  product.Dependencies = {{"api", std::nullopt}, {"../b", DependencyConfig{}}, {"../a", std::nullopt}};
  EXPECT_EQ(UnsafeDependencyNames("./", product).value_or(""),
            "dependency \"../a\" is not a directory inside the target");
  product.Dependencies.erase("../a");
  product.Dependencies.erase("../b");
  EXPECT_FALSE(UnsafeDependencyNames("./", product));
}

TEST(DependencyNames, SameDirectory) {
  struct Case {
    std::string target;
    std::vector<std::string> names;
    std::string error;
  } cases[] = {
      {"./", {"api", "web", "a/b"}, ""},
      {"./", {"api", "api/"}, "dependencies \"api\" and \"api/\" name the same directory \"api\""},
      {"/t", {"b", "a/../b", "c"}, "dependencies \"a/../b\" and \"b\" name the same directory \"/t/b\""},
      {"./", {"x//y", "x/./y"}, "dependencies \"x/./y\" and \"x//y\" name the same directory \"x/y\""},
      {"./", {"Api", "api"}, ""},
  };
  for (const Case& c : cases) {
    ProductConfig product;
    for (const std::string& name : c.names) product.Dependencies[name] = std::nullopt;
    EXPECT_EQ(SameDependencyDirectory(c.target, product).value_or(""), c.error) << c.names[0];
  }
}
