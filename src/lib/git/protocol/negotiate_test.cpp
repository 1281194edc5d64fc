#include "lib/git/protocol/negotiate.h"

#include <gtest/gtest.h>

#include "lib/git/errors.h"
#include "lib/git/wire/memoryReader.h"

namespace git {
namespace {

const std::string kA(40, 'a');
const std::string kB(40, 'b');

Advertisement offering(const std::string& capabilities) {
  Advertisement a;
  std::string rest = capabilities;
  while (!rest.empty()) {
    size_t space = rest.find(' ');
    a.capabilities.push_back(rest.substr(0, space));
    rest = space == std::string::npos ? "" : rest.substr(space + 1);
  }
  return a;
}

TEST(Negotiate, RequestTakesOnlyOfferedCapabilities) {
  const std::string git239 =
      "multi_ack thin-pack side-band side-band-64k ofs-delta shallow deepen-since deepen-not deepen-relative "
      "no-progress include-tag multi_ack_detailed no-done symref=HEAD:refs/heads/main object-format=sha1 "
      "agent=git/2.39.5";
  struct Case {
    std::string offered;
    bool progress;
    std::string wantLine;
    PackFraming framing;
  } cases[] = {
      {git239, false,
       "want " + kA + " side-band-64k ofs-delta shallow thin-pack include-tag no-progress agent=velmora/t\n",
       PackFraming::kSideBand64k},
      {git239, true,
       "want " + kA + " side-band-64k ofs-delta shallow thin-pack include-tag agent=velmora/t\n",
       PackFraming::kSideBand64k},
      {"side-band shallow", false, "want " + kA + " side-band shallow\n", PackFraming::kSideBand},
      {"shallow thin-pack", true, "want " + kA + " shallow thin-pack\n", PackFraming::kRaw},
  };
  for (const Case& c : cases) {
    UploadRequestBytes request =
        BuildUploadRequest(offering(c.offered), {*ObjectId::FromHex(kA), c.progress, "velmora/t"});
    std::string expected;
    AppendPktLine(expected, c.wantLine);
    expected += "000ddeepen 1\n00000009done\n";
    EXPECT_EQ(request.bytes, expected) << c.offered;
    EXPECT_EQ(request.framing, c.framing);
  }
  try {
    BuildUploadRequest(offering("side-band-64k ofs-delta"), {*ObjectId::FromHex(kA), false, "velmora/t"});
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "server does not support shallow clients");
  }
}

std::string responseError(const std::string& bytes, ShallowUpdate* update = nullptr, size_t* rest = nullptr) {
  MemoryReader source(bytes, 3);
  PktLineReader reader(source);
  try {
    ShallowUpdate got = ReadUploadResponse(reader);
    if (update) *update = got;
    if (rest) *rest = reader.Buffered() + source.Remaining();
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

// Data pkt-lines; an empty text stands for a flush-pkt.
std::string pkts(std::initializer_list<std::string> lines) {
  std::string out;
  for (const std::string& line : lines) {
    if (line.empty())
      AppendFlush(out);
    else
      AppendPktLine(out, line);
  }
  return out;
}

TEST(Negotiate, Response) {
  std::string ok;
  AppendPktLine(ok, "shallow " + kA + "\n");
  AppendPktLine(ok, "shallow " + kB);
  AppendFlush(ok);
  AppendPktLine(ok, "NAK\n");
  AppendPktLine(ok, "\1PACK");
  ShallowUpdate update;
  size_t rest = 0;
  EXPECT_EQ(responseError(ok, &update, &rest), "");
  ASSERT_EQ(update.shallow.size(), 2u);
  EXPECT_EQ(update.shallow[1].Hex(), kB);
  EXPECT_EQ(rest, 9u);  // the pack's first pkt-line is left for the side band

  struct Case {
    std::string bytes;
    std::string error;
  } cases[] = {
      // A clone sends no "have" and asks for no multi_ack: NAK is the only answer to its "done".
      {pkts({"", "ACK " + kB + "\n"}),
       "protocol error: ACK after \"done\" in the acknowledgements, but this clone offered no object in "
       "common"},
      {pkts({"", "ACK " + kA + " continue\n", "NAK\n"}),
       "protocol error: ACK after \"done\" in the acknowledgements, but this clone offered no object in "
       "common"},
      {pkts({"unshallow " + kA + "\n", ""}),
       "protocol error: shallow update unshallows " + kA + ", which this clone does not have"},
      {pkts({"ERR upload-pack: not our ref\n"}), "unexpected error: upload-pack: not our ref"},
      {pkts({"", "ERR upload-pack: no pack\n"}), "unexpected error: upload-pack: no pack"},
      {pkts({"shallow\n"}), "protocol error: bad line \"shallow\" in shallow update"},
      {pkts({"shallow 0123456789\n"}), "protocol error: bad line \"shallow 0123456789\""},
      {pkts({"", "ACK\n"}), "protocol error: bad line \"ACK\" in acknowledgements"},
      {pkts({"", "PACK\x02"}), "protocol error: bad line \"PACK\\x02\" in acknowledgements"},
      {pkts({""}), "the server closed the connection during the acknowledgements"},
      {"", "the server closed the connection during the shallow update"},
  };
  for (const Case& c : cases) EXPECT_EQ(responseError(c.bytes), c.error) << c.bytes;
}

Advertisement version2(const std::string& capabilities) {
  Advertisement a = offering(capabilities);
  a.version = ProtocolVersion::kV2;
  return a;
}

TEST(Negotiate, FetchCommand) {
  const std::string git239 =
      "agent=git/2.39.5 ls-refs=unborn fetch=shallow wait-for-done server-option "
      "object-format=sha1 object-info";
  std::string request = BuildFetchCommand(version2(git239), {*ObjectId::FromHex(kA), false, "velmora/t"});
  std::string header = pkts({"command=fetch\n", "agent=velmora/t\n", "object-format=sha1\n"}) + "0001";
  EXPECT_EQ(request, header + pkts({"thin-pack\n", "no-progress\n", "include-tag\n", "ofs-delta\n",
                                    "deepen 1\n", "want " + kA + "\n", "done\n", ""}));
  // Progress wanted; a server that names no agent gets none of ours.
  request = BuildFetchCommand(version2("fetch=shallow ls-refs"), {*ObjectId::FromHex(kA), true, "velmora/t"});
  EXPECT_EQ(request, pkts({"command=fetch\n"}) + "0001" +
                         pkts({"thin-pack\n", "include-tag\n", "ofs-delta\n", "deepen 1\n",
                               "want " + kA + "\n", "done\n", ""}));
  try {
    BuildFetchCommand(version2("fetch ls-refs"), {*ObjectId::FromHex(kA), false, ""});
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "server does not support shallow clients");
  }
}

std::string fetchError(const std::string& bytes, ShallowUpdate* update = nullptr, size_t* rest = nullptr) {
  MemoryReader source(bytes, 5);
  PktLineReader reader(source);
  try {
    ShallowUpdate got = ReadFetchResponse(reader);
    if (update) *update = got;
    if (rest) *rest = reader.Buffered() + source.Remaining();
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

TEST(Negotiate, FetchResponse) {
  const std::string delim = "0001";
  std::string ok = pkts({"shallow-info\n", "shallow " + kA + "\n"}) + delim +
                   pkts({"packfile-uris\n", "0123 https://example.com/p.pack\n"}) + delim +
                   pkts({"packfile\n", "\1PACK"});
  ShallowUpdate update;
  size_t rest = 0;
  EXPECT_EQ(fetchError(ok, &update, &rest), "");
  ASSERT_EQ(update.shallow.size(), 1u);
  EXPECT_EQ(update.shallow[0].Hex(), kA);
  EXPECT_EQ(rest, 9u);  // the side band starts right after the section header

  struct Case {
    std::string bytes;
    std::string error;
  } cases[] = {
      {pkts({"packfile\n"}), ""},
      // What the request rules out: it sent "done", no "want-ref", and has no shallow commit.
      {pkts({"acknowledgments\n", "NAK\n", "ready\n"}) + delim + pkts({"packfile\n"}),
       "protocol error: acknowledgments section after \"done\" in the fetch answer"},
      {pkts({"shallow-info\n", "shallow " + kA + "\n"}) + delim + pkts({"acknowledgments\n"}),
       "protocol error: acknowledgments section after \"done\" in the fetch answer"},
      {pkts({"wanted-refs\n", kA + " refs/heads/x\n"}) + delim + pkts({"packfile\n"}),
       "protocol error: wanted-refs section in the fetch answer, but no reference was asked for by name"},
      {pkts({"shallow-info\n", "shallow " + kA + "\n", "unshallow " + kB + "\n"}),
       "protocol error: shallow-info unshallows " + kB + ", which this clone does not have"},
      {pkts({"packfile-uris\n"}) + delim + pkts({"shallow-info\n"}),
       "protocol error: shallow-info section out of order in the fetch answer"},
      {pkts({"shallow-info\n"}) + delim + pkts({"shallow-info\n"}),
       "protocol error: shallow-info section out of order in the fetch answer"},
      {pkts({"ERR upload-pack: not our ref " + kA + "\n"}),
       "unexpected error: upload-pack: not our ref " + kA},
      {pkts({"shallow-info\n", "ERR deepen failed\n"}), "unexpected error: deepen failed"},
      {pkts({"shallow-info\n", ""}), "protocol error: the fetch answer ends without a packfile section"},
      {pkts({"shallow-info\n", "shallow 12\n"}), "protocol error: bad line \"shallow 12\""},
      {pkts({"shallow-info\n", "deepen\n"}), "protocol error: bad line \"deepen\" in shallow-info"},
      {pkts({"surprise\n"}), "protocol error: unknown section \"surprise\" in the fetch answer"},
      {pkts({"shallow-info\n", "shallow " + kA + "\n"}),
       "the server closed the connection during the shallow-info"},
      {"", "the server closed the connection during the fetch answer"},
  };
  for (const Case& c : cases) EXPECT_EQ(fetchError(c.bytes), c.error) << c.bytes;
}

}  // namespace
}  // namespace git
