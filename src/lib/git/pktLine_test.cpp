/*
 * Tests pkt-line framing in both directions and the side-band split built on it. Streams are
 * written out as literal bytes or with AppendPktLine, then fed through a MemoryReader, often in
 * small pieces so that packets straddle reads. The helpers errorOf and demultiplex turn a thrown
 * Error into its text and a clean run into an empty string, which lets the tables compare plain
 * strings.
 */
#include "lib/git/pktLine.h"

#include <gtest/gtest.h>

#include "lib/git/errors.h"
#include "lib/git/memoryReader.h"
#include "lib/git/sideband.h"

namespace git {
namespace {

std::string errorOf(const std::string& stream) {
  MemoryReader source(stream);
  PktLineReader reader(source);
  try {
    while (reader.Next()) {
    }
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

TEST(PktLine, ReadsEveryKindAcrossShortReads) {
  std::string longPayload(kMaxPktPayload, 'x');
  // The length counts its own four digits: 000a is 4 + 6 for "hello\n". Then come the three
  // special packets and 0004, a data packet with an empty payload.
  std::string stream = "000ahello\n0000000100020004";
  AppendPktLine(stream, longPayload);
  stream += "0006AB";
  // Pieces of one byte split even the length digits across reads.
  for (size_t chunk : {size_t{1}, size_t{3}, size_t{65536}}) {
    MemoryReader source(stream, chunk);
    PktLineReader reader(source);
    std::optional<Pkt> pkt = reader.Next();
    ASSERT_TRUE(pkt);
    EXPECT_EQ(pkt->Text(), "hello\n");
    EXPECT_EQ(pkt->Line(), "hello");
    EXPECT_EQ(reader.Next()->kind, PktKind::kFlush);
    EXPECT_EQ(reader.Next()->kind, PktKind::kDelim);
    EXPECT_EQ(reader.Next()->kind, PktKind::kResponseEnd);
    pkt = reader.Next();
    EXPECT_EQ(pkt->kind, PktKind::kData);
    EXPECT_TRUE(pkt->data.empty());
    EXPECT_EQ(reader.Next()->Text(), longPayload);
    EXPECT_EQ(reader.Next()->Text(), "AB");
    EXPECT_FALSE(reader.Next());
  }
}

TEST(PktLine, BadLengths) {
  // The second row passes two valid special packets before the bad one. The row with fff1 is one
  // above the largest length, although enough bytes follow, and 0009 promises five payload bytes
  // where three arrive.
  struct Case {
    std::string stream;
    std::string error;
  } cases[] = {
      {"0003", "protocol error: bad pkt-line length \"0003\""},
      {"0001"
       "0002"
       "0003x",
       "protocol error: bad pkt-line length \"0003\""},
      {"00zzabcd", "protocol error: bad pkt-line length \"00zz\""},
      {"-001abcd", "protocol error: bad pkt-line length \"-001\""},
      {"\n\x01\xff"
       "0",
       "protocol error: bad pkt-line length \"\\x0a\\x01\\xff0\""},
      {"fff1" + std::string(70000, 'x'), "protocol error: bad pkt-line length \"fff1\""},
      {"0009abc", "protocol error: stream ends inside a pkt-line"},
      {"00", "protocol error: stream ends inside a pkt-line length"},
  };
  for (const Case& c : cases) EXPECT_EQ(errorOf(c.stream), c.error) << c.stream.substr(0, 12);
  // fff0 is 65520, the four length digits plus the largest payload, so this is the upper limit
  // that still passes.
  std::string longest = "fff0" + std::string(kMaxPktPayload, 'y');
  EXPECT_EQ(errorOf(longest), "");
}

TEST(PktLine, Writing) {
  std::string out;
  AppendPktLine(out, "want abc\n");
  AppendFlush(out);
  AppendPktLine(out, "");
  // "want abc\n" has 9 bytes, and 9 + 4 = 13 is 000d. An empty payload becomes 0004, distinct from
  // the flush-pkt's 0000.
  EXPECT_EQ(out, "000dwant abc\n00000004");
  EXPECT_THROW(AppendPktLine(out, std::string(kMaxPktPayload + 1, 'x')), Error);
}

TEST(PktLine, RawBytesAfterFraming) {
  MemoryReader source("0007NAKPACK....rest", 5);
  PktLineReader reader(source);
  EXPECT_EQ(reader.Next()->Text(), "NAK");
  std::string raw;
  // Smaller than the 12 raw bytes, so ReadRaw must deliver them over several calls and then return
  // 0 to end the loop.
  std::byte buffer[4];
  while (size_t n = reader.ReadRaw(buffer)) raw.append(reinterpret_cast<const char*>(buffer), n);
  EXPECT_EQ(raw, "PACK....rest");
}

struct Collected {
  std::string pack;
  std::string progress;
};

std::string demultiplex(const std::string& stream, Collected& got, bool withProgress = true) {
  MemoryReader source(stream, 7);
  PktLineReader reader(source);
  // The returned sink holds a reference to the string, so got has to outlive the Demultiplex call.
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
  // The length is passed explicitly because the payload holds NULs, at which a plain literal would
  // end: 1 band byte + 8 pack bytes = 9.
  AppendPktLine(stream, std::string("\1PACK\0\0\0\2", 9));
  AppendPktLine(stream, std::string("\2\x1b[K\xff\0done.\n", 12));
  AppendPktLine(stream, "\1more");
  AppendFlush(stream);
  Collected got;
  EXPECT_EQ(demultiplex(stream, got), "");
  EXPECT_EQ(got.pack, std::string("PACK\0\0\0\2more", 12));
  EXPECT_EQ(got.progress, std::string("Counting objects:  50% (1/2)\r\x1b[K\xff\0done.\n", 40));

  Collected quiet;
  // An empty progress sink drops band 2 and must leave the pack bytes unchanged.
  EXPECT_EQ(demultiplex(stream, quiet, false), "");
  EXPECT_EQ(quiet.pack, got.pack);
  EXPECT_EQ(quiet.progress, "");
}

TEST(Sideband, Errors) {
  // Band 3 carries the server's error text, from which one trailing newline is removed:
  // "fatal\n\n" keeps its first. In the last row 0010 promises 12 bytes and 4 arrive.
  struct Case {
    std::string stream;
    std::string error;
  } cases[] = {
      {"0025\3upload-pack: not our ref abcdef\n", "unexpected error: upload-pack: not our ref abcdef"},
      {"000c\3fatal\n\n", "unexpected error: fatal\n"},
      {"0004", "protocol error: side-band pkt-line without a band"},
      {"0006\4x", "protocol error: bad side band 4"},
      {"0001", "protocol error: unexpected special pkt-line in side band"},
      {"0006\1x0010\1cut", "protocol error: stream ends inside a pkt-line"},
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
