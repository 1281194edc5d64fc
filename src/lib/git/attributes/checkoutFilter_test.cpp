#include "lib/git/attributes/checkoutFilter.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "lib/git/object/gitFixture_test.h"

using gitfixture::Oid;
using gitfixture::Sh;
using gitfixture::TempDir;

namespace {

struct Case {
  std::string path;
  std::string blob;
};

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// Commits the blobs exactly as given (no conversion on the way in), clones the repository with
// real git, and compares what git wrote for each path with what the filter gives.
void expectAsGit(const std::string& attributes, const std::vector<Case>& cases) {
  TempDir tmp;
  const std::string repo = tmp / "repo";
  Sh("git init -q " + repo);
  std::vector<Case> all = cases;
  all.push_back({".gitattributes", attributes});
  // One process for every blob, one for the index: git's own conversion stays out of the way.
  std::string blobPaths, indexInfo;
  for (size_t i = 0; i < all.size(); ++i) {
    std::ofstream(tmp / std::to_string(i), std::ios::binary) << all[i].blob;
    blobPaths += tmp / std::to_string(i) + "\n";
  }
  std::ofstream(tmp / "paths") << blobPaths;
  std::istringstream ids(
      Sh("git -C " + repo + " hash-object -w --no-filters --stdin-paths < " + tmp / "paths"));
  std::map<std::string, git::ObjectId> idOf;
  for (const Case& c : all) {
    std::string hex;
    ids >> hex;
    idOf.emplace(c.path, Oid(hex));
    indexInfo += "100644 " + hex + "\t" + c.path + "\n";
  }
  std::ofstream(tmp / "index-info") << indexInfo;
  Sh("cd " + repo + " && git update-index --index-info < " + tmp / "index-info" +
     " && git update-ref refs/heads/master $(echo m | git commit-tree $(git write-tree))");
  Sh("git clone -q " + repo + " " + tmp / "clone");

  git::AttributeRules rules;
  rules.AddFile("", attributes);
  for (const Case& c : all) {
    const git::ObjectId& id = idOf.at(c.path);
    git::CheckoutFilter filter = git::CheckoutFilterFor(rules, c.path);
    std::optional<std::string> converted = git::ApplyCheckoutFilter(filter, c.blob, id);
    std::string written = readFile(tmp / ("clone/" + c.path));
    EXPECT_EQ(converted.value_or(c.blob), written) << c.path;
    if (converted) {
      EXPECT_NE(*converted, c.blob) << c.path << ": reported as changed, yet the same";
    }
    if (!filter.Converts()) {
      EXPECT_FALSE(converted) << c.path;
    }
  }
}

}  // namespace

TEST(CheckoutFilter, LineEndsAsGitWritesThem) {
  const std::string printable(100, 'a');
  expectAsGit(
      "*.crlf eol=crlf\n"
      "*.CRLF eol=CRLF\n"
      "*.lf eol=lf\n"
      "*.text text\n"
      "*.auto text=auto\n"
      "*.autocrlf text=auto eol=crlf\n"
      "*.input text=input eol=crlf\n"
      "*.other text=other eol=crlf\n"
      "*.notext -text eol=crlf\n"
      "*.binary binary eol=crlf\n"
      "*.legacy crlf\n"
      "*.legacyinput crlf=input\n"
      "*.legacyoff -crlf eol=crlf\n"
      "*.textwins text -crlf eol=crlf\n",
      {
          {"a.crlf", "a\nb\n"},
          {"mixed.crlf", "a\nb\r\nc\rd\n"},  // CRLF kept, lone CR kept, lone LFs converted
          {"nul.crlf", "a\0b\n"},            // forced text: converted all the same
          {"none.crlf", "no newline"},
          {"empty.crlf", ""},
          {"a.CRLF", "a\nb\n"},  // values are case-sensitive
          {"a.lf", "a\r\nb\n"},
          {"a.text", "a\nb\n"},
          {"a.auto", "a\nb\n"},
          {"a.autocrlf", "a\nb\n"},
          {"hascrlf.autocrlf", "a\r\nb\n"},  // committed with a CRLF: left alone
          {"lonecr.autocrlf", "a\rb\n"},
          {"nul.autocrlf", std::string("a\0\nb\n", 5)},
          {"eof.autocrlf", "a\nb\n\032"},  // a final ^Z is no sign of binary
          {"ctrl.autocrlf", "\b\t\033\f" + printable + "\n"},
          {"del.autocrlf", std::string(127, 'a') + "\x7f\n"},     // 127 printable, 1 not: binary
          {"del128.autocrlf", std::string(128, 'a') + "\x7f\n"},  // 128: text
          {"high.autocrlf", "\xc3\xa9\xff\n\n"},
          {"a.input", "a\nb\n"},
          {"a.other", "a\nb\n"},
          {"a.notext", "a\nb\n"},
          {"a.binary", "a\nb\n"},
          {"a.legacy", "a\nb\n"},
          {"a.legacyinput", "a\nb\n"},
          {"a.legacyoff", "a\nb\n"},
          {"a.textwins", "a\nb\n"},
          {"a.none", "a\nb\n"},
      });
}

TEST(CheckoutFilter, IdentAsGitExpandsIt) {
  const std::string ids =
      "$Id$\n$Id: old $\n$Id: a b $\n$Id:x\n$\n$Idx$ $Id$$Id$\n$Id: abc$ $Id:  $ $Id: $\n$Id: ab$c $Id";
  expectAsGit(
      "*.id ident\n"
      "*.idcrlf ident eol=crlf\n"
      "*.idauto ident text=auto eol=crlf\n"
      "*.noid -ident\n",
      {
          {"a.id", ids},
          {"b.id", "no keyword $Id\n"},
          {"c.id", "$Id: unterminated"},
          {"a.idcrlf", ids},
          {"a.idauto", "$Id$\nb\n"},
          {"crlf.idauto", "$Id$\r\nb\n"},
          // Binary as stored (104 printable, 1 not), text once the 40 hex digits are in: which
          // of the two conversions sees the blob first decides.
          {"order.idauto", "$Id$\x01" + std::string(100, 'a') + "\n"},
          {"a.noid", "$Id$\n"},
      });
}
