#include "lib/manifest/decode.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <variant>

#include "lib/yaml/errors.h"

namespace {

using Dependencies = std::map<std::string, std::optional<DependencyConfig>>;

// A manifest and what it decodes to: the record, or the exact text of the error.
struct Case {
  const char* title;
  std::string yaml;
  std::variant<ProductConfig, std::string> want;
};

ProductConfig product(std::string name, std::string version, Dependencies dependencies = {},
                      std::string description = "") {
  return ProductConfig{std::move(name), std::move(version), std::move(description), std::move(dependencies)};
}

DependencyConfig dependency(std::string version, std::string repository, std::string artifacts = "") {
  return DependencyConfig{std::move(version), std::move(repository), std::move(artifacts)};
}

std::string show(const ProductConfig& config) {
  std::string text =
      "name=" + config.Name + " version=" + config.Version + " description=" + config.Description;
  for (const auto& [name, record] : config.Dependencies) {
    text += "\n  [" + name + "] ";
    text += record ? "{" + record->Version + "|" + record->Repository + "|" + record->Artifacts + "}"
                   : "no record";
  }
  return text;
}

std::string decode(const std::string& yaml) {
  try {
    return show(yaml::DecodeManifest(yaml));
  } catch (const yaml::Error& error) {
    return std::string("error: ") + error.what();
  }
}

void check(const Case& c) {
  std::string want = std::holds_alternative<ProductConfig>(c.want)
                         ? show(std::get<ProductConfig>(c.want))
                         : "error: " + std::get<std::string>(c.want);
  EXPECT_EQ(decode(c.yaml), want) << c.title << "\n--- input ---\n" << c.yaml;
}

std::string utf16(std::string_view ascii, bool bigEndian) {
  std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (char c : ascii) {
    out += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
  }
  return out;
}

TEST(Manifest, Records) {
  const Case cases[] = {
      {"empty file", "", product("", "")},
      {"comments only", "# nothing here\n   # still nothing\n", product("", "")},
      {"null document", "--- ~\n", product("", "")},
      {"full manifest",
       "name: shop\nversion: 2.0.1\ndescription: the shop\ndependencies:\n"
       "  web:\n    version: 1.2.0\n    repository: git@example.com:shop/web.git\n    artifacts: dist\n"
       "  api: {repository: 'https://example.com/api.git'}\n",
       product("shop", "2.0.1",
               {{"web", dependency("1.2.0", "git@example.com:shop/web.git", "dist")},
                {"api", dependency("", "https://example.com/api.git")}},
               "the shop")},
      {"keys match exactly", "Name: Big\nNAME: BIG\nversion: 1\nVersion: 2\n", product("", "1")},
      {"scalars stay as written",
       "name: yes\nversion: 1.10\ndescription: off\ndependencies:\n  a: {version: 0x1F, repository: "
       "2001-01-01, "
       "artifacts: .inf}\n",
       product("yes", "1.10", {{"a", dependency("0x1F", "2001-01-01", ".inf")}}, "off")},
      {"quoting and block scalars",
       "name: \"sh\\u00f6p\\t\"\nversion: '1.0'' beta'\ndescription: |\n  line one\n  line two\n",
       product("sh\xC3\xB6p\t", "1.0' beta", {}, "line one\nline two\n")},
      {"null texts", "name: ~\nversion: null\ndescription: NULL\n", product("", "")},
      {"quoted null is text", "name: 'null'\nversion: \"~\"\n", product("null", "~")},
      {"null key is the empty name", "dependencies:\n  ~: {repository: r}\n  '': {version: v}\n",
       product("", "", {{"", dependency("v", "")}})},
      {"scalar keys are their text", "dependencies:\n  1.10: {}\n  true: ~\n",
       product("", "", {{"1.10", dependency("", "")}, {"true", std::nullopt}})},
      {"null dependency values",
       "dependencies:\n  a:\n  b: ~\n  c: null\n  d: Null\n  e: !!null ''\n  f: {}\n  g: {version: 3}\n",
       product("", "",
               {{"a", std::nullopt},
                {"b", std::nullopt},
                {"c", std::nullopt},
                {"d", std::nullopt},
                {"e", std::nullopt},
                {"f", dependency("", "")},
                {"g", dependency("3", "")}})},
      {"other keys ignored",
       "team: [x, y]\nname: n\nextra: {deep: {deeper: 1}}\ndependencies:\n  a:\n    repository: r\n    "
       "owner: me\n"
       "    tags: [1, 2]\n",
       product("n", "", {{"a", dependency("", "r")}})},
      {"later key wins", "name: a\nversion: 1\nname: b\n", product("b", "1")},
      {"same dependency twice", "dependencies:\n  a: {version: 1, repository: r}\n  a: {artifacts: x}\n",
       product("", "", {{"a", dependency("", "", "x")}})},
      {"dependencies twice merge",
       "dependencies:\n  a: {version: 1}\n  b: {version: 2}\nname: n\ndependencies:\n  b: {version: 3}\n  c: "
       "~\n",
       product("n", "", {{"a", dependency("1", "")}, {"b", dependency("3", "")}, {"c", std::nullopt}})},
      {"null dependencies empties the table", "dependencies:\n  a: {version: 1}\ndependencies:\n",
       product("", "")},
      {"anchors and aliases",
       "base: &url https://example.com/base.git\nname: &n shop\ndependencies:\n  a: {repository: *url}\n"
       "  *n : {version: *n}\n",
       product("shop", "",
               {{"a", dependency("", "https://example.com/base.git")}, {"shop", dependency("shop", "")}})},
      {"merge keys and their order",
       "defaults: &defaults\n  version: '1'\n  artifacts: dist\nother: &other {version: '2', repository: "
       "r2}\n"
       "dependencies:\n"
       "  web:\n    version: '0'\n    repository: r1\n    <<: *defaults\n    artifacts: build\n"
       "  api:\n    <<: [*defaults, *other]\n"
       "  cli:\n    <<: [*other, *defaults]\n"
       "  inline:\n    <<: {repository: r3}\n",
       product("", "",
               {{"web", dependency("1", "r1", "build")},
                {"api", dependency("1", "r2", "dist")},
                {"cli", dependency("2", "r2", "dist")},
                {"inline", dependency("", "r3")}})},
      {"merge into the product and the table",
       "common: &common\n  name: shop\n  dependencies: {a: {version: 1}}\n"
       "extra: &extra {b: ~}\n<<: *common\nversion: 3\ndependencies:\n  <<: *extra\n  c: {}\n",
       product("shop", "3", {{"a", dependency("1", "")}, {"b", std::nullopt}, {"c", dependency("", "")}})},
      {"quoted << is an ordinary key", "'<<': {name: x}\n!!merge <<: {version: 2}\n", product("", "2")},
      {"alias unused inside its own anchor", "loop: &l [*l, {a: *l}]\nname: n\n", product("n", "")},
      {"self alias not followed twice", "dependencies: &d\n  a: *d\n",
       product("", "", {{"a", dependency("", "")}})},
      {"explicit tags that fit",
       "name: !!str 12\nversion: !!float 1\ndescription: !!bool yes\ndependencies:\n"
       "  a: {version: !!int 0x10, repository: !custom r, artifacts: !!timestamp "
       "2001-12-14t21:59:43.10-05:00}\n",
       product("12", "1", {{"a", dependency("0x10", "r", "2001-12-14t21:59:43.10-05:00")}}, "yes")},
      {"binary",
       "name: !!binary aGVsbG8=\nversion: !!binary |\n  d29y\n  bGQ=\n!!binary ZGVzY3JpcHRpb24=: d\n",
       product("hello", "world", {}, "d")},
      {"first document only", "name: one\n---\nname: two\n--- [\n", product("one", "")},
      {"explicit document end", "---\nname: one\n...\n%YAML 1.1\n---\nname: two\n", product("one", "")},
      {"yaml 1.1 directive", "%YAML 1.1\n---\nname: n\n", product("n", "")},
      {"utf-8 byte-order mark", "\xEF\xBB\xBFname: n\n", product("n", "")},
      {"utf-16 little-endian", utf16("name: n\nversion: 1.10\n", false), product("n", "1.10")},
      {"utf-16 big-endian", utf16("name: n\ndependencies: {a: ~}\n", true),
       product("n", "", {{"a", std::nullopt}})},
  };
  for (const Case& c : cases) check(c);
}

TEST(Manifest, Errors) {
  const Case cases[] = {
      {"dependencies as a sequence", "name: shop\ndependencies:\n  - web\n  - api\n",
       "yaml: unmarshal errors:\n  line 3: cannot unmarshal !!seq into map[string]*lib.DependencyConfig"},
      {"dependency as its URL", "dependencies:\n  web: https://example.com/web.git\n",
       "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!str `https:/...` into lib.DependencyConfig"},
      {"text of ten bytes is not cut", "dependencies:\n  web: 1234567890\n  api: 0123456789\n",
       "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!int `1234567890` into lib.DependencyConfig\n"
       "  line 3: cannot unmarshal !!float `0123456789` into lib.DependencyConfig"},
      {"quoted empty dependency", "dependencies:\n  web: ''\n",
       "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!str `` into lib.DependencyConfig"},
      {"errors in document order",
       "name: [a, b]\nversion:\n  major: 1\ndependencies:\n  web: 2001-01-01\n  api: [x]\n  ok: {}\n"
       "  bad: {repository: {url: u}}\n",
       "yaml: unmarshal errors:\n"
       "  line 1: cannot unmarshal !!seq into string\n"
       "  line 3: cannot unmarshal !!map into string\n"
       "  line 5: cannot unmarshal !!timestamp `2001-01-01` into lib.DependencyConfig\n"
       "  line 6: cannot unmarshal !!seq into lib.DependencyConfig\n"
       "  line 8: cannot unmarshal !!map into string"},
      {"dependencies as a scalar", "dependencies: yes\n",
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!bool `yes` into "
       "map[string]*lib.DependencyConfig"},
      {"top level scalar", "just text\n",
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `just text` into lib.ProductConfig"},
      {"top level sequence", "\n- a\n",
       "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!seq into lib.ProductConfig"},
      {"collection as a key", "? [a]\n: b\nname: n\n",
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into string"},
      {"explicit tag shown", "name: !thing [a]\ndependencies:\n  a: !!str 12\n",
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !thing into string\n"
       "  line 3: cannot unmarshal !!str `12` into lib.DependencyConfig"},
      {"alias error at the anchored value", "x:\n  &seq\n  - 1\nname: *seq\n",
       "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!seq into string"},
      {"unknown anchor", "name: n\nx: *nowhere\n", "yaml: unknown anchor 'nowhere' referenced"},
      {"anchor used before it is defined", "name: *later\nx: &later v\n",
       "yaml: unknown anchor 'later' referenced"},
      {"merge containing itself", "--- &top\nname: x\n<<: *top\n",
       "yaml: anchor 'top' value contains itself"},
      {"table containing itself", "dependencies: &d\n  a: {}\n  <<: *d\n",
       "yaml: anchor 'd' value contains itself"},
      {"merge of a scalar", "<<: base\n", "yaml: map merge requires map or sequence of maps as the value"},
      {"merge of null", "dependencies:\n  a:\n    <<:\n",
       "yaml: map merge requires map or sequence of maps as the value"},
      {"merge of a sequence alias", "s: &s [{a: 1}]\n<<: *s\n",
       "yaml: map merge requires map or sequence of maps as the value"},
      {"merge of a sequence holding a scalar", "m: &m {name: x}\n<<: [*m, x]\n",
       "yaml: map merge requires map or sequence of maps as the value"},
      {"explicit tag that does not fit", "name: !!int abc\n", "yaml: cannot decode !!str `abc` as a !!int"},
      {"explicit tag on a key", "!!bool maybe: x\n", "yaml: cannot decode !!str `maybe` as a !!bool"},
      {"explicit tag beats collected errors", "name: [a]\nversion: !!null 1.5\n",
       "yaml: cannot decode !!float `1.5` as a !!null"},
      {"bad base64", "name: !!binary 'aGVsbG8'\n", "yaml: !!binary value contains invalid base64 data"},
      {"bad base64 where a record belongs", "dependencies:\n  a: !!binary '%%%%'\n",
       "yaml: !!binary value contains invalid base64 data"},
      {"yaml 1.2", "%YAML 1.2\n---\nname: n\n", "yaml: line 1: found incompatible YAML document"},
      {"yaml 2.0", "# comment\n%YAML 2.0\n---\nname: n\n", "yaml: line 2: found incompatible YAML document"},
      {"mapping value in a plain scalar", "name: a: b\n",
       "yaml: line 1: mapping values are not allowed in this context"},
      {"unclosed flow sequence", "name: n\ndependencies: [a, b\nversion: 1\n",
       "yaml: line 3: did not find expected ',' or ']'"},
      {"tab indentation", "name: n\ndependencies:\n\tweb: {}\n",
       "yaml: line 3: found character that cannot start any token"},
      {"invalid utf-8", "name: \xC3\x28\n", "yaml: invalid trailing UTF-8 octet"},
  };
  for (const Case& c : cases) check(c);
}

// Hostile documents end in bounded time and memory, with a clear error or a result.
TEST(Manifest, HostileInput) {
  // Nine levels of ten aliases each: a billion leaves if expanded.
  std::string laughs = "lol0: &lol0 [lol]\n";
  for (int level = 1; level <= 9; ++level) {
    laughs += "lol" + std::to_string(level) + ": &lol" + std::to_string(level) + " [";
    for (int k = 0; k < 10; ++k) laughs += (k ? ", *lol" : "*lol") + std::to_string(level - 1);
    laughs += "]\n";
  }
  // The same through merge keys, where the decoder does follow every alias.
  std::string merges = "m0: &m0 {version: x, repository: y}\n";
  for (int level = 1; level <= 9; ++level) {
    merges += "m" + std::to_string(level) + ": &m" + std::to_string(level) + " {<<: [";
    for (int k = 0; k < 10; ++k) merges += (k ? ", *m" : "*m") + std::to_string(level - 1);
    merges += "]}\n";
  }
  std::string deepFlow = "name: n\nignored: " + std::string(100'000, '[') + "\n";
  std::string deepBlock = "name: n\nignored:\n";
  for (int depth = 0; depth < 2000; ++depth) deepBlock += std::string(depth + 2, ' ') + "-\n";
  std::string nested = "name: n\nignored: " + std::string(500, '[') + std::string(500, ']') + "\n";

  auto started = std::chrono::steady_clock::now();
  const Case cases[] = {
      {"billion laughs ignored", laughs + "name: n\n", product("n", "")},
      {"billion laughs in a field", laughs + "name: *lol9\n",
       "yaml: unmarshal errors:\n  line 10: cannot unmarshal !!seq into string"},
      {"billion laughs as the table", laughs + "dependencies: {a: *lol9}\n",
       "yaml: unmarshal errors:\n  line 10: cannot unmarshal !!seq into lib.DependencyConfig"},
      {"merge bomb as a dependency", merges + "dependencies: {a: *m9}\n",
       "yaml: document contains excessive aliasing"},
      {"merge bomb ignored", merges + "name: n\n", product("n", "")},
      {"deep flow nesting", deepFlow, "yaml: line 2: exceeded max depth of 1000"},
      {"deep block nesting", deepBlock, "yaml: line 1002: exceeded max depth of 1000"},
      {"nesting within the limit", nested, product("n", "")},
  };
  for (const Case& c : cases) check(c);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

}  // namespace
