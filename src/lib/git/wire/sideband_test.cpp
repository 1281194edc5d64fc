#include "lib/git/wire/sideband.h"

#include <gtest/gtest.h>

#include "lib/git/errors.h"
#include "lib/git/wire/memoryReader.h"
#include "lib/git/wire/pktLine.h"

namespace git {
namespace {

struct Collected {
  std::string pack;
  std::string progress;
};

std::string demultiplex(const std::string& stream, Collected& got, bool withProgress = true) {
  MemoryReader source(stream, 7);
  PktLineReader reader(source);
  auto append = [](std::string& to) {
    return [&to](std::span<const std::byte> bytes) {
      to.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    };
  };
  try {
    Demultiplex(reader, append(got.pack), withProgress ? ByteSink(append(got.progress)) : ByteSink());
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

TEST(Sideband, Bands) {
  std::string stream;
  AppendPktLine(stream, "\2Counting objects:  50% (1/2)\r");
  AppendPktLine(stream, std::string("\1PACK\0\0\0\2", 9));
  AppendPktLine(stream, std::string("\2\x1b[K\xff\0done.\n", 12));
  AppendPktLine(stream, "\1more");
  AppendFlush(stream);
  Collected got;
  EXPECT_EQ(demultiplex(stream, got), "");
  EXPECT_EQ(got.pack, std::string("PACK\0\0\0\2more", 12));
  EXPECT_EQ(got.progress, std::string("Counting objects:  50% (1/2)\r\x1b[K\xff\0done.\n", 40));

  Collected quiet;
  EXPECT_EQ(demultiplex(stream, quiet, false), "");
  EXPECT_EQ(quiet.pack, got.pack);
  EXPECT_EQ(quiet.progress, "");
}

TEST(Sideband, Errors) {
  struct Case {
    std::string stream;
    std::string error;
  } cases[] = {
      {"0025\3upload-pack: not our ref abcdef\n", "unexpected error: upload-pack: not our ref abcdef"},
      {"000c\3fatal\n\n", "unexpected error: fatal\n"},
      {"0004", "protocol error: side-band pkt-line without a band"},
      {"0006\4x", "protocol error: bad side band 4"},
      {"0001", "protocol error: unexpected special pkt-line in side band"},
      {"0006\1x0010\1cut", "the server closed the connection in the middle of a pkt-line"},
  };
  for (const Case& c : cases) {
    Collected got;
    EXPECT_EQ(demultiplex(c.stream, got), c.error);
  }
  // A stream that simply ends is left to the pack's own checksum to judge.
  Collected got;
  EXPECT_EQ(demultiplex("0006\1x", got), "");
  EXPECT_EQ(got.pack, "x");
}

}  // namespace
}  // namespace git
