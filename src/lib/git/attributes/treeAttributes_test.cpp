#include "lib/git/attributes/treeAttributes.h"

#include <gtest/gtest.h>

namespace {

git::ObjectId id(uint8_t n) {
  git::ObjectId oid;
  oid.bytes[0] = n;
  return oid;
}

using LineEnds = git::CheckoutFilter::LineEnds;

}  // namespace

// A file waits exactly while a .gitattributes file on its way up is known but not read; one that
// has none on its way up never waits, and a blob shared by two directories is read for both.
TEST(TreeAttributes, FilesWaitOnlyForTheFilesAboveThem) {
  git::TreeAttributes attributes;
  EXPECT_FALSE(attributes.Any());
  EXPECT_FALSE(attributes.FilterFor("any/path")->Converts());

  attributes.Expect("", id(1));
  attributes.Expect("a/b", id(2));
  attributes.Expect("c", id(2));
  EXPECT_TRUE(attributes.Any());
  EXPECT_TRUE(attributes.Awaits(id(1)));
  EXPECT_FALSE(attributes.FilterFor("x.bat"));
  EXPECT_FALSE(attributes.FilterFor("a/b/x.bat"));

  attributes.Supply(id(1), "*.bat eol=crlf\n");
  EXPECT_FALSE(attributes.Awaits(id(1)));
  EXPECT_EQ(attributes.FilterFor("x.bat")->lineEnds, LineEnds::kCrlf);
  EXPECT_EQ(attributes.FilterFor("a/x.bat")->lineEnds, LineEnds::kCrlf);
  EXPECT_FALSE(attributes.FilterFor("a/b/x.bat"));  // a/b/.gitattributes not read yet
  EXPECT_FALSE(attributes.FilterFor("c/x.bat"));

  attributes.Supply(id(2), "*.bat -text\n");
  EXPECT_FALSE(attributes.FilterFor("a/b/x.bat")->Converts());
  EXPECT_FALSE(attributes.FilterFor("c/d/x.bat")->Converts());
  EXPECT_EQ(attributes.FilterFor("a/bc/x.bat")->lineEnds, LineEnds::kCrlf);
}

TEST(TreeAttributes, OnlyRegularFilesOfThatNameAreRead) {
  EXPECT_TRUE(git::TreeAttributes::IsAttributesFile(".gitattributes", git::EntryKind::kFile));
  EXPECT_TRUE(git::TreeAttributes::IsAttributesFile(".gitattributes", git::EntryKind::kExecutable));
  EXPECT_FALSE(git::TreeAttributes::IsAttributesFile(".gitattributes", git::EntryKind::kSymlink));
  EXPECT_FALSE(git::TreeAttributes::IsAttributesFile(".gitattributes", git::EntryKind::kTree));
  EXPECT_FALSE(git::TreeAttributes::IsAttributesFile(".GitAttributes", git::EntryKind::kFile));
}
