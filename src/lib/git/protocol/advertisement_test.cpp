/*
 * Tests how an advertisement is parsed and how HEAD and other names are resolved from it. The
 * stream helper frames lines as pkt-lines, parse runs them through the real reader and parser, and
 * errorOf gives the text of the error that parse throws. Most inputs are whole server answers in
 * protocol version 0, 1 or 2. States that ParseAdvertisement does not produce, such as a HEAD
 * entry with symrefTarget set, are put together by hand.
 */
#include "lib/git/protocol/advertisement.h"

#include <gtest/gtest.h>

#include "lib/git/errorOf_test.h"
#include "lib/git/errors.h"
#include "lib/git/wire/memoryReader.h"

namespace git {
namespace {

// 40 hex digits each, so that they parse as object ids; kZero is the id that the empty-repository
// placeholder must carry.
const std::string kA(40, 'a');
const std::string kB(40, 'b');
const std::string kC(40, 'c');
const std::string kZero(40, '0');

// Passing false for flush leaves the stream cut off after its last line, as when the server closes
// the connection early.
std::string stream(std::initializer_list<std::string> lines, bool flush = true) {
  std::string out;
  for (const std::string& line : lines) AppendPktLine(out, line);
  if (flush) AppendFlush(out);
  return out;
}

Advertisement parse(const std::string& bytes) {
  // Pieces of five bytes make the lines straddle reads.
  MemoryReader source(bytes, 5);
  PktLineReader reader(source);
  Advertisement advertisement = ParseAdvertisement(reader);
  // The parser must stop right behind the flush-pkt: nothing may be left in the reader's buffer or
  // in the source. A parse that throws never gets here.
  EXPECT_EQ(reader.Buffered() + source.Remaining(), 0u);
  return advertisement;
}

std::string errorOf(const std::string& bytes) {
  return testing::ErrorOf([&] { parse(bytes); });
}

// Dereferenced unchecked, so hex has to be a valid id.
ObjectId id(const std::string& hex) { return *ObjectId::FromHex(hex); }

TEST(Advertisement, RefsCapabilitiesPeeledTags) {
  // The NUL is added as a one-character string, because a literal converted to std::string would
  // end at it and lose the capabilities.
  Advertisement a = parse(stream({
      kA + " HEAD" + std::string(1, '\0') +
          "multi_ack side-band-64k ofs-delta shallow no-progress symref=HEAD:refs/heads/develop "
          "agent=git/2.39.5\n",
      kA + " refs/heads/develop\n",
      kB + " refs/heads/master\n",
      kC + " refs/tags/v1\n",
      kB + " refs/tags/v1^{}\n",
      kB + " refs/tags/light",
  }));
  // Six lines give five references: the "^{}" line is folded into refs/tags/v1 as its peeled id.
  ASSERT_EQ(a.refs.size(), 5u);
  EXPECT_EQ(a.refs[0].name, "HEAD");
  EXPECT_EQ(a.refs[3].name, "refs/tags/v1");
  EXPECT_EQ(a.refs[3].id, id(kC));
  EXPECT_EQ(a.refs[3].peeled, id(kB));
  // refs/tags/light comes right after the peeled line and must not pick up its id.
  EXPECT_FALSE(a.refs[4].peeled);
  EXPECT_TRUE(a.HasCapability("side-band-64k"));
  // "side-band-64k" is offered, but a mere prefix of a capability's name does not count.
  EXPECT_FALSE(a.HasCapability("side-band"));
  EXPECT_TRUE(a.HasCapability("agent"));
  EXPECT_EQ(a.CapabilityValue("agent"), "git/2.39.5");
  // Offered bare, so it is present but has no value.
  EXPECT_FALSE(a.CapabilityValue("shallow"));

  struct Case {
    const char* name;
    const char* resolved;  // null: not found
    // A reference to one of the constants above. Rows that expect no result carry an id only to
    // fill the field; it is not compared.
    const std::string& id;
  } cases[] = {
      {"HEAD", "refs/heads/develop", kA},   {"refs/heads/master", "refs/heads/master", kB},
      {"refs/tags/v1", "refs/tags/v1", kC}, {"develop", nullptr, kA},
      {"refs/heads/missing", nullptr, kA},
  };
  for (const Case& c : cases) {
    std::optional<ResolvedRef> r = ResolveReference(a, c.name);
    EXPECT_EQ(r.has_value(), c.resolved != nullptr) << c.name;
    if (r && c.resolved) {
      EXPECT_EQ(r->name, c.resolved);
      EXPECT_EQ(r->id, id(c.id));
    }
  }
}

TEST(Advertisement, HeadWithoutSymref) {
  std::string nul(1, '\0');
  Advertisement a = parse(stream({kB + " HEAD" + nul + "ofs-delta", kA + " refs/heads/a",
                                  kB + " refs/heads/b", kB + " refs/heads/master"}));
  // refs/heads/b holds HEAD's object too and is listed earlier, yet master is tried first.
  EXPECT_EQ(ResolveReference(a, "HEAD")->name, "refs/heads/master");
  Advertisement b =
      parse(stream({kB + " HEAD" + nul + "ofs-delta", kA + " refs/heads/a", kB + " refs/heads/b"}));
  // With no master, the list is searched in order: refs/heads/a has another id, so refs/heads/b is
  // the first match.
  EXPECT_EQ(ResolveReference(b, "HEAD")->name, "refs/heads/b");
  Advertisement detached = parse(stream({kC + " HEAD" + nul + "ofs-delta", kA + " refs/heads/a"}));
  // No branch holds kC, so the name stays "HEAD" and the id is HEAD's own.
  EXPECT_EQ(ResolveReference(detached, "HEAD")->name, "HEAD");
  EXPECT_EQ(ResolveReference(detached, "HEAD")->id, id(kC));
  // No HEAD at all (unborn on the server): nothing to resolve.
  Advertisement unborn = parse(stream({kA + " refs/heads/a" + nul + "symref=HEAD:refs/heads/gone"}));
  // The capability names refs/heads/gone, which is not listed, and there is no HEAD entry to fall
  // back on.
  EXPECT_FALSE(ResolveReference(unborn, "HEAD"));
}

// Whether the clone records the remote's HEAD: git's rule over both protocol versions.
TEST(Advertisement, HeadNamesBranch) {
  std::string nul(1, '\0');
  // Both branches share HEAD's commit, so a comparison of ids alone would accept refs/heads/same
  // as well.
  Advertisement v0 = parse(stream({kA + " HEAD" + nul + "ofs-delta symref=HEAD:refs/heads/main",
                                   kA + " refs/heads/main", kA + " refs/heads/same"}));
  Advertisement old =
      parse(stream({kA + " HEAD" + nul + "ofs-delta", kA + " refs/heads/main", kB + " refs/heads/other"}));
  Advertisement v2;
  // Filled in by hand, since ParseAdvertisement leaves symrefTarget empty. refs/heads/main is not
  // listed here, so the answer has to come from the target's name.
  v2.version = ProtocolVersion::kV2;
  v2.refs = {AdvertisedRef{"HEAD", id(kA), std::nullopt, "refs/heads/main"},
             AdvertisedRef{"refs/heads/same", id(kA), std::nullopt, std::nullopt}};
  Advertisement noHead = parse(stream({kA + " refs/heads/main" + nul + "ofs-delta"}));
  struct Case {
    // Refers to the locals above, which live until the loop is done.
    const Advertisement& advertisement;
    const char* branch;
    bool names;
  } cases[] = {
      {v0, "refs/heads/main", true},    {v0, "refs/heads/same", false},  // same commit, but HEAD names main
      {v2, "refs/heads/main", true},    {v2, "refs/heads/same", false},
      {old, "refs/heads/main", true},  // no symbolic target given: HEAD's commit decides
      {old, "refs/heads/other", false}, {noHead, "refs/heads/main", false},
  };
  for (const Case& c : cases) EXPECT_EQ(HeadNamesBranch(c.advertisement, c.branch), c.names) << c.branch;
}

TEST(Advertisement, EmptyRepositoryForms) {
  std::string nul(1, '\0');
  // The placeholder line yields capabilities but no reference.
  Advertisement a =
      parse(stream({kZero + " capabilities^{}" + nul + "multi_ack ofs-delta agent=git/2.39.5\n"}));
  EXPECT_TRUE(a.refs.empty());
  EXPECT_TRUE(a.HasCapability("ofs-delta"));
  // A lone flush-pkt is a valid, empty advertisement, whereas a stream with no bytes at all is
  // reported as "repository not found".
  EXPECT_TRUE(parse("0000").refs.empty());
  // A version line and the server's own shallow commits.
  Advertisement v1 = parse(stream({"version 1\n", kA + " HEAD" + nul + "shallow\n", "shallow " + kB + "\n"}));
  // The "version 1" line is skipped and HEAD's line still counts as the first one. The word
  // "shallow" after the NUL is a capability; the later line with an id is a shallow commit.
  ASSERT_EQ(v1.refs.size(), 1u);
  ASSERT_EQ(v1.shallow.size(), 1u);
  EXPECT_EQ(v1.shallow[0], id(kB));
}

// Version 2 opens with its capability list only; the references come from ls-refs later.
TEST(Advertisement, VersionTwoCapabilities) {
  Advertisement a =
      parse(stream({"version 2\n", "agent=git/2.39.5\n", "ls-refs=unborn\n", "fetch=shallow wait-for-done\n",
                    "server-option\n", "object-format=sha1\n"}));
  EXPECT_EQ(a.version, ProtocolVersion::kV2);
  EXPECT_TRUE(a.refs.empty());
  EXPECT_TRUE(a.HasCapability("ls-refs"));
  EXPECT_TRUE(a.CommandHasFeature("fetch", "shallow"));
  EXPECT_TRUE(a.CommandHasFeature("fetch", "wait-for-done"));
  EXPECT_FALSE(a.CommandHasFeature("fetch", "filter"));
  // server-option is offered without a value, so it has no features to search.
  EXPECT_FALSE(a.CommandHasFeature("server-option", "x"));
  // Without a version line the default, version 0, stands.
  EXPECT_EQ(parse(stream({kA + " HEAD" + std::string(1, '\0') + "shallow"})).version, ProtocolVersion::kV0);

  // A listing of HEAD alone names its branch without listing it.
  a.refs.push_back(AdvertisedRef{"HEAD", id(kA), std::nullopt, "refs/heads/develop"});
  // refs/heads/develop is not in a.refs: the name comes from HEAD's symrefTarget and the id from
  // HEAD itself.
  std::optional<ResolvedRef> head = ResolveReference(a, "HEAD");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->name, "refs/heads/develop");
  EXPECT_EQ(head->id, id(kA));
}

TEST(Advertisement, Failures) {
  std::string nul(1, '\0');
  // Rows built with false end without a flush-pkt. The message then depends on progress: nothing
  // read means "repository not found", and after a reference line the connection counts as closed
  // during the advertisement. A NUL in a quoted line shows up as \x00. In the last row 0030
  // promises 44 payload bytes and 10 arrive.
  struct Case {
    std::string bytes;
    std::string error;
  } cases[] = {
      {"", "repository not found"},
      {stream({"ERR access denied or repository not exported: /missing.git"}, false), "repository not found"},
      {stream({"ERR no such repository: /missing.git\n"}, false), "repository not found"},
      {stream({"ERR service not enabled: /x"}, false), "unexpected error: service not enabled: /x"},
      {stream({kA + " HEAD" + nul + "ofs-delta"}, false),
       "the server closed the connection during the reference advertisement"},
      {stream({kA + " HEAD"}), "protocol error: bad reference advertisement line \"" + kA + " HEAD\""},
      {stream({"zz" + kA.substr(2) + " HEAD" + nul}),
       "protocol error: bad reference advertisement line \"zz" + kA.substr(2) + " HEAD\\x00\""},
      {stream({kA + " HEAD" + nul, kB + " refs/tags/v1^{}"}),
       "protocol error: bad reference advertisement line \"" + kB + " refs/tags/v1^{}\""},
      {stream({kA + " capabilities^{}" + nul}),
       "protocol error: bad reference advertisement line \"" + kA + " capabilities^{}\\x00\""},
      {stream({"version 3\n"}), "protocol error: unsupported protocol version 3"},
      {stream({"version 2\n", "agent=git/2.39.5\n"}, false),
       "the server closed the connection during the capability advertisement"},
      {stream({"version 2\n", "object-format=sha256\n"}), "unsupported object format sha256"},
      {stream({kA + " HEAD" + nul + "object-format=sha256"}), "unsupported object format sha256"},
      {"0030" + kA.substr(0, 10), "the server closed the connection in the middle of a pkt-line"},
  };
  // The first 20 bytes are enough to tell which row failed.
  for (const Case& c : cases) EXPECT_EQ(errorOf(c.bytes), c.error) << c.bytes.substr(0, 20);
}

}  // namespace
}  // namespace git
