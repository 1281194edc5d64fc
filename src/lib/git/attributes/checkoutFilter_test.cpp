#include "lib/git/attributes/checkoutFilter.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "lib/git/errorOf_test.h"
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

// The encodings git accepts, the byte-order marks of the -BOM names and of plain UTF-16 and UTF-32
// (as the C library writes them), the order of ident, line ends and encoding, and the blobs git
// writes unconverted because the encoding fails on them. The large blobs cross the pieces the
// conversion works in: a character split between two, a CR at the end of one and its LF after.
TEST(CheckoutFilter, WorkTreeEncodingAsGitAppliesIt) {
  std::string accented;
  for (int i = 0; i < 70000; ++i) accented += "h\xc3\xa9\n";
  const std::string crAcross = std::string(65535, 'a') + "\r\nb\n";
  expectAsGit(
      "*.bomcrlf text working-tree-encoding=UTF-16LE-BOM eol=crlf\n"
      "*.bom working-tree-encoding=utf-16le-bom\n"
      "*.bombe working-tree-encoding=UTF16BE-BOM\n"
      "*.u16 working-tree-encoding=UTF-16\n"
      "*.u16crlf working-tree-encoding=utf16 eol=crlf\n"
      "*.u16le working-tree-encoding=UTF-16LE\n"
      "*.u32 working-tree-encoding=UTF-32\n"
      "*.sjis working-tree-encoding=SHIFT-JIS eol=crlf\n"
      "*.sjislf working-tree-encoding=SHIFT-JIS\n"
      "*.utf8 working-tree-encoding=utf8 eol=crlf\n"
      "*.latin working-tree-encoding=latin-1\n"
      "*.id working-tree-encoding=UTF-16LE-BOM ident eol=crlf\n"
      "*.auto text=auto eol=crlf working-tree-encoding=UTF-16\n"
      "*.unknown working-tree-encoding=NO-SUCH-ENCODING\n"
      "*.none working-tree-encoding=\n",
      {
          {"a.bomcrlf", "h\xc3\xa9llo\nw\n"},
          {"a.bom", "h\xc3\xa9llo\nw\n"},
          {"a.bombe", "h\xc3\xa9llo\n"},
          {"a.u16", "h\xc3\xa9llo\nw\n"},
          {"a.u16crlf", "h\xc3\xa9llo\nw\n"},
          {"a.u16le", "h\xc3\xa9llo\n"},
          {"a.u32", "h\xc3\xa9llo\n"},
          {"a.sjis", "\xe6\x97\xa5\xe6\x9c\xac\nx\n"},
          {"a.sjislf", "\xe6\x97\xa5\xe6\x9c\xac\nx\n"},
          {"emoji.sjis", "emoji \xf0\x9f\x98\x80\n"},  // no form in Shift JIS: written as stored
          {"truncated.u16", "abc\xc3"},                // ends inside a character
          {"invalid.u16", "a\xff\nb\n"},
          {"empty.u16", ""},
          {"a.utf8", "h\xc3\xa9llo\nw\n"},
          {"a.latin", "h\xc3\xa9llo\n"},
          {"a.id", "$Id$\nh\xc3\xa9\n"},
          {"a.auto", "h\xc3\xa9llo\nw\n"},
          {"crlf.auto", "h\xc3\xa9llo\r\nw\n"},
          {"a.unknown", "x\n"},
          {"a.none", "x\n"},
          {"large.bomcrlf", accented},
          {"large.id", "$Id$\n" + accented},
          {"cr.u16crlf", crAcross},
      });
}

TEST(CheckoutFilter, AnEncodingWithoutAValueStopsTheCheckout) {
  git::AttributeRules rules;
  rules.AddFile("", "*.set working-tree-encoding\n*.unset -working-tree-encoding\n");
  for (const char* path : {"a.set", "a.unset"})
    EXPECT_EQ(git::testing::ErrorOf([&] { git::CheckoutFilterFor(rules, path); }),
              "true/false are no valid working-tree-encodings")
        << path;
}
