#include "lib/git/wire/pktLine.h"

#include <gtest/gtest.h>

#include "lib/git/errorOf_test.h"
#include "lib/git/errors.h"
#include "lib/git/wire/memoryReader.h"

namespace git {
namespace {

std::string errorOf(const std::string& stream) {
  MemoryReader source(stream);
  PktLineReader reader(source);
  return testing::ErrorOf([&] {
    while (reader.Next()) {
    }
  });
}

TEST(PktLine, ReadsEveryKindAcrossShortReads) {
  std::string longPayload(kMaxPktPayload, 'x');
  std::string stream = "000ahello\n0000000100020004";
  AppendPktLine(stream, longPayload);
  stream += "0006AB";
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
      {"0009abc", "the server closed the connection in the middle of a pkt-line"},
      {"00", "the server closed the connection in the middle of a pkt-line length"},
  };
  for (const Case& c : cases) EXPECT_EQ(errorOf(c.stream), c.error) << c.stream.substr(0, 12);
  std::string longest = "fff0" + std::string(kMaxPktPayload, 'y');
  EXPECT_EQ(errorOf(longest), "");
}

TEST(PktLine, Writing) {
  std::string out;
  AppendPktLine(out, "want abc\n");
  AppendFlush(out);
  AppendPktLine(out, "");
  EXPECT_EQ(out, "000dwant abc\n00000004");
  EXPECT_THROW(AppendPktLine(out, std::string(kMaxPktPayload + 1, 'x')), Error);
}

TEST(PktLine, RawBytesAfterFraming) {
  MemoryReader source("0007NAKPACK....rest", 5);
  PktLineReader reader(source);
  EXPECT_EQ(reader.Next()->Text(), "NAK");
  std::string raw;
  std::byte buffer[4];
  while (size_t n = reader.ReadRaw(buffer)) raw.append(reinterpret_cast<const char*>(buffer), n);
  EXPECT_EQ(raw, "PACK....rest");
}

}  // namespace
}  // namespace git
