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

std::string demultiplex(const std::string& stream, Collected& got, bool withProgress = true, size_t chunk = 7) {
  MemoryReader source(stream, chunk);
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

// Pack pkt-lines of every length up to the longest, read in pieces that cut them anywhere and
// run past the reader's buffer, come out whole and in order, progress lines between them too.
TEST(Sideband, LongPackLinesAcrossReads) {
  std::string stream;
  std::string pack;
  for (size_t i = 0; i < 60; ++i) {
    std::string piece(i % 3 == 0 ? kMaxPktPayload - 1 : (i * 7919) % kMaxPktPayload, static_cast<char>('a' + i % 26));
    piece[0] = static_cast<char>(i);
    pack += piece;
    AppendPktLine(stream, "\1" + piece);
    if (i % 10 == 0) AppendPktLine(stream, "\2" + std::to_string(i) + "\r");
  }
  AppendFlush(stream);
  for (size_t chunk : {size_t{7}, size_t{65536}, size_t{300000}}) {
    Collected got;
    EXPECT_EQ(demultiplex(stream, got, true, chunk), "");
    EXPECT_TRUE(got.pack == pack) << "chunk " << chunk;
    EXPECT_EQ(got.progress, "0\r10\r20\r30\r40\r50\r");
  }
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
