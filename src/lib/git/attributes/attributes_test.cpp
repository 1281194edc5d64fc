/*
 * Checks AttributeRules against the git found on the machine instead of fixed answers. Each test
 * hands gitattributes contents, attribute names and paths to expectAsGit, which writes the
 * contents into a temporary repository and also feeds them to AddFile. git check-attr and Lookup
 * then answer for the same pairs of path and attribute, and the answers are compared as text. The
 * paths are only names to match; no file is created for them.
 */
#include "lib/git/attributes/attributes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <vector>

#include "lib/git/object/gitFixture_test.h"

using gitfixture::Sh;
using gitfixture::TempDir;

namespace {

using State = git::AttributeValue::State;

void writeFile(const std::string& path, const std::string& content) {
  // Binary mode keeps a test's CRs as given, and the temporary stream closes with this statement,
  // so git later reads the whole file.
  std::ofstream(path, std::ios::binary) << content;
}

// What `git check-attr` says of names for each path: "set", "unset", "unspecified" or the value.
std::map<std::pair<std::string, std::string>, std::string> gitSays(const std::string& repo,
                                                                   const std::vector<std::string>& names,
                                                                   const std::vector<std::string>& paths,
                                                                   const std::string& config = "") {
  std::string command = "cd " + repo + " && git " + config + " check-attr -z";
  for (const std::string& name : names) command += " " + name;
  command += " --";
  // Single quotes carry "sp ace" and "#hash" through the shell whole; a path holding a single
  // quote would end them early.
  for (const std::string& path : paths) command += " '" + path + "'";
  std::string out = Sh(command + " 2>/dev/null");
  std::map<std::pair<std::string, std::string>, std::string> said;
  std::vector<std::string> fields;
  for (size_t start = 0, nul; (nul = out.find('\0', start)) != std::string::npos; start = nul + 1)
    fields.push_back(out.substr(start, nul - start));
  // With -z the output is path, attribute, value, each ended by a NUL and unquoted, so a path with
  // a tab comes back as given and can serve as key.
  for (size_t i = 0; i + 2 < fields.size(); i += 3) said[{fields[i], fields[i + 1]}] = fields[i + 2];
  return said;
}

std::string describe(const git::AttributeValue& value) {
  switch (value.state) {
    case State::kSet:
      return "set";
    case State::kUnset:
      return "unset";
    case State::kUnspecified:
      return "unspecified";
    case State::kValue:
      return value.value;
  }
  return "";
}

// Lays the files out in a repository of real git's, reads them into rules, and compares every
// attribute of every path with what git says.
void expectAsGit(const std::map<std::string, std::string>& files, const std::vector<std::string>& names,
                 const std::vector<std::string>& paths,
                 git::AttributeCase matching = git::AttributeCase::kExact) {
  TempDir tmp;
  Sh("git init -q " + tmp.Path());
  git::AttributeRules rules(matching);
  for (const auto& [dir, content] : files) {
    Sh("mkdir -p '" + tmp.Path() + "/" + dir + "'");
    writeFile(tmp.Path() + "/" + (dir.empty() ? "" : dir + "/") + ".gitattributes", content);
    rules.AddFile(dir, content);
  }
  auto said = gitSays(tmp.Path(), names, paths,
                      matching == git::AttributeCase::kFold ? "-c core.ignorecase=true" : "");
  std::vector<std::string_view> views(names.begin(), names.end());
  for (const std::string& path : paths) {
    std::vector<git::AttributeValue> values = rules.Lookup(path, views);
    for (size_t i = 0; i < names.size(); ++i) {
      // A pair git did not report becomes an empty string here, which differs from "set", "unset"
      // and "unspecified".
      const std::string& expected = said[std::make_pair(path, names[i])];
      EXPECT_EQ(describe(values[i]), expected) << path << " " << names[i];
    }
  }
}

}  // namespace

TEST(AttributeRules, PatternsMatchAsGitMatchesThem) {
  expectAsGit(
      {{"",
        "*.bat eol=crlf\n"
        "doc/*.txt a=doc-star\n"
        "/top a=anchored\n"
        "**/deep a=any-depth\n"
        "lib/** b=everything-inside\n"
        "x/**/y b=zero-or-more\n"
        "mid**dle b=plain-star\n"
        "?.q c=one-char\n"
        "[a-c]?.r c=range\n"
        "[!a]z.r c=negated\n"
        "[[:digit:]]*.n c=class\n"
        "\\#hash c=escaped\n"
        "\"sp ace\" c=quoted\n"
        "\"tab\\tname\" d=quoted-escape\n"
        "dir/ d=directories-only\n"
        "!*.neg d=negated-pattern\n"
        "*.Up d=case\n"}},
      {"eol", "a", "b", "c", "d"},
      {"run.bat", "sub/run.bat", "doc/a.txt", "doc/sub/a.txt", "sub/doc/a.txt", "top",       "sub/top",
       "deep",    "a/b/deep",    "lib/x",     "lib/a/b",       "lib",           "x/y",       "x/a/b/y",
       "xy",      "middle",      "mid/dle",   "a.q",           "ab.q",          "bz.r",      "dz.r",
       "az.r",    "1x.n",        "x1.n",      "#hash",         "sp ace",        "tab\tname", "dir",
       "dir/f",   "a.neg",       "a.up",      "a.Up"});
}

TEST(AttributeRules, DeeperFilesAndLaterLinesWinAttributeByAttribute) {
  expectAsGit({{"",
                "* a=root b=root c=root\n"
                "*.c a=root-later\n"
                "t/abc foo bar baz\n"
                "t/* e=root-path\n"},
               {"t",
                "ab* merge=filfre\n"
                "abc -foo -bar\n"
                "*.c a=t !c\n"
                "/k y=2\n"
                "u/** x=1\n"},
               {"t/u", "*.c b=u\n"}},
              {"a", "b", "c", "e", "foo", "bar", "baz", "merge", "x", "y"},
              {"x.c", "t/x.c", "t/u/x.c", "t/abc", "t/k", "t/u/k", "t/u/v", "k", "u/v"});
}

TEST(AttributeRules, MacrosExpandWhereTheyAreSet) {
  // x.m goes through two macros: nested gives eol=crlf and mine, and mine gives text set and ident
  // unset. On the "*.v" line a "-" or "!" prefix outweighs the "=" text, and z splits at its first
  // "=" into "3=4". sub/x.l gets local alone, since a macro defined below the top is refused.
  expectAsGit({{"",
                "\xEF\xBB\xBF[attr]mine text -ident\r\n"
                "[attr]nested mine eol=crlf\n"
                "[attr]redefined a=first\n"
                "*.b1 binary text\n"  // text, decided after binary on the line, stays set
                "*.b2 text binary\n"  // binary, later on the line, unsets it
                "*.b3 -binary\n"      // an unset macro expands to nothing
                "*.m nested\n"
                "*.r redefined\n"
                "*.o text\n"
                "sub/*.o binary\n"       // a later line's macro overrides the earlier text
                "*.bad text bad@name\n"  // an invalid name drops the whole line
                "*.v -x=1 !y=2 z=3=4 w=\n"
                "[attr]redefined a=second\n"},
               {"sub", "[attr]local text\n*.l local\n"}},
              {"binary", "diff", "merge", "text", "ident", "eol", "mine", "nested", "redefined", "a", "local",
               "x", "y", "z", "w"},
              {"x.b1", "x.b2", "x.b3", "x.m", "x.r", "x.o", "sub/x.o", "x.bad", "x.v", "sub/x.l"});
}

TEST(AttributeRules, LinesGitRefusesAreLeftOut) {
  std::string longLine = "x a=" + std::string(2043, 'v') + "\n";  // 2047 bytes: still read
  std::string tooLong = "y a=" + std::string(2044, 'v') + "\n";   // 2048: left out
  expectAsGit({{"", longLine + tooLong + "  # a comment\n\n\t z   b  \n"}}, {"a", "b"}, {"x", "y", "z"});
}

TEST(AttributeRules, CaseFoldsWhereTheFileSystemDoes) {
  // DOC/y.Txt differs in case from both patterns and still gets a=upper and b=dir.
  expectAsGit({{"", "*.TXT a=upper\nDoc/** b=dir\n"}}, {"a", "b"}, {"x.txt", "doc/x", "DOC/y.Txt"},
              git::AttributeCase::kFold);
}
