#include "lib/git/protocol/lsRefs.h"

#include <gtest/gtest.h>

#include "lib/git/errorOf_test.h"
#include "lib/git/errors.h"
#include "lib/git/wire/memoryReader.h"

namespace git {
namespace {

const std::string kA(40, 'a');
const std::string kB(40, 'b');

std::string pkts(std::initializer_list<std::string> lines) {
  std::string out;
  for (const std::string& line : lines) line.empty() ? AppendFlush(out) : AppendPktLine(out, line);
  return out;
}

Advertisement offering(std::initializer_list<std::string> capabilities) {
  Advertisement a;
  a.version = ProtocolVersion::kV2;
  a.capabilities = capabilities;
  return a;
}

TEST(LsRefs, Request) {
  EXPECT_EQ(
      BuildLsRefsRequest(offering({"agent=git/2.39.5", "ls-refs=unborn", "object-format=sha1"}),
                         {"refs/heads/develop", "refs/tags/"}, "velmora/t"),
      pkts({"command=ls-refs\n", "agent=velmora/t\n", "object-format=sha1\n"}) + "0001" +
          pkts({"peel\n", "symrefs\n", "ref-prefix refs/heads/develop\n", "ref-prefix refs/tags/\n", ""}));
  // No prefix lists every reference; a server without an agent of its own gets none of ours.
  EXPECT_EQ(BuildLsRefsRequest(offering({"ls-refs"}), {}, "velmora/t"),
            pkts({"command=ls-refs\n"}) + "0001" + pkts({"peel\n", "symrefs\n", ""}));
}

std::vector<AdvertisedRef> parse(const std::string& bytes) {
  MemoryReader source(bytes, 7);
  PktLineReader reader(source);
  return ParseLsRefs(reader);
}

std::string errorOf(const std::string& bytes) {
  return testing::ErrorOf([&] { parse(bytes); });
}

TEST(LsRefs, Answer) {
  std::vector<AdvertisedRef> refs = parse(pkts({
      kA + " HEAD symref-target:refs/heads/develop\n",
      kA + " refs/heads/develop\n",
      kB + " refs/tags/v1 peeled:" + kA + "\n",
      kB + " refs/tags/odd future-attribute:x\n",
      "",
  }));
  ASSERT_EQ(refs.size(), 4u);
  EXPECT_EQ(refs[0].name, "HEAD");
  EXPECT_EQ(refs[0].symrefTarget, "refs/heads/develop");
  EXPECT_FALSE(refs[1].symrefTarget);
  EXPECT_EQ(refs[2].peeled->Hex(), kA);
  EXPECT_EQ(refs[3].name, "refs/tags/odd");
  EXPECT_FALSE(refs[3].peeled);
  EXPECT_TRUE(parse("0000").empty());

  struct Case {
    std::string bytes;
    std::string error;
  } cases[] = {
      {pkts({"ERR ls-refs: unexpected argument\n"}), "unexpected error: ls-refs: unexpected argument"},
      {pkts({kA + " HEAD\n"}), "the server closed the connection during the reference listing"},
      {pkts({kA + "\n", ""}), "protocol error: bad ls-refs line \"" + kA + "\""},
      {pkts({kA + " \n", ""}), "protocol error: bad ls-refs line \"" + kA + " \""},
      {pkts({kB + " refs/tags/v1 peeled:zz\n", ""}),
       "protocol error: bad ls-refs line \"" + kB + " refs/tags/v1 peeled:zz\""},
      {"0001", "protocol error: unexpected special pkt-line in the reference listing"},
  };
  for (const Case& c : cases) EXPECT_EQ(errorOf(c.bytes), c.error) << c.bytes;
}

}  // namespace
}  // namespace git
