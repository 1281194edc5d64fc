#include "lib/git/wire/pktLine.h"

#include <algorithm>
#include <cstring>

#include "lib/git/errors.h"

namespace git {

namespace {

// Room for two of the longest pkt-lines, so one whole pkt-line always fits after compaction.
constexpr size_t kBufferSize = 2 * kMaxPktLength;

int hexDigit(std::byte b) {
  char c = static_cast<char>(b);
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string Printable(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c >= 0x20 && c < 0x7f) {
      out += c;
    } else {
      static constexpr char kDigits[] = "0123456789abcdef";
      out += "\\x";
      out += kDigits[static_cast<unsigned char>(c) >> 4];
      out += kDigits[static_cast<unsigned char>(c) & 0xf];
    }
  }
  return out;
}

namespace {

std::string printable(std::span<const std::byte> bytes) {
  return Printable({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

}  // namespace

std::string_view Pkt::Line() const {
  std::string_view text = Text();
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  return text;
}

PktLineReader::PktLineReader(Reader& source) : source_(source), buffer_(kBufferSize) {}

// Makes sure need bytes are buffered; false when the stream ends first. An emptied buffer is read
// into from its start again; a part the buffer's end would cut is first moved there.
bool PktLineReader::fill(size_t need) {
  if (end_ - begin_ >= need) return true;
  if (begin_ == end_) {
    begin_ = end_ = 0;
  } else if (begin_ + need > buffer_.size()) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  while (end_ - begin_ < need) {
    size_t n = source_.Read(std::span<std::byte>(buffer_).subspan(end_));
    if (n == 0) return false;
    end_ += n;
  }
  return true;
}

std::optional<PktLineReader::Header> PktLineReader::NextHeader() {
  if (!fill(4)) {
    if (begin_ == end_) return std::nullopt;
    throw Error("the server closed the connection in the middle of a pkt-line length");
  }
  std::span<const std::byte> header(buffer_.data() + begin_, 4);
  size_t length = 0;
  for (std::byte b : header) {
    int digit = hexDigit(b);
    if (digit < 0) throw Error("protocol error: bad pkt-line length \"" + printable(header) + "\"");
    length = length << 4 | static_cast<size_t>(digit);
  }
  if (length < 4) {
    begin_ += 4;
    switch (length) {
      case 0:
        return Header{PktKind::kFlush, 0};
      case 1:
        return Header{PktKind::kDelim, 0};
      case 2:
        return Header{PktKind::kResponseEnd, 0};
      default:
        throw Error("protocol error: bad pkt-line length \"" + printable(header) + "\"");
    }
  }
  if (length > kMaxPktLength)
    throw Error("protocol error: bad pkt-line length \"" + printable(header) + "\"");
  begin_ += 4;
  return Header{PktKind::kData, length - 4};
}

std::span<const std::byte> PktLineReader::ReadPayload(size_t want) {
  // Once all is handed out, fill reads into the whole buffer again, moving nothing.
  if (begin_ == end_ && !fill(1)) throw Error("the server closed the connection in the middle of a pkt-line");
  size_t n = std::min(want, end_ - begin_);
  std::span<const std::byte> piece(buffer_.data() + begin_, n);
  begin_ += n;
  return piece;
}

std::span<const std::byte> PktLineReader::ReadPayloadWhole(size_t length) {
  if (!fill(length)) throw Error("the server closed the connection in the middle of a pkt-line");
  std::span<const std::byte> payload(buffer_.data() + begin_, length);
  begin_ += length;
  return payload;
}

std::optional<Pkt> PktLineReader::Next() {
  std::optional<Header> header = NextHeader();
  if (!header) return std::nullopt;
  if (header->kind != PktKind::kData) return Pkt{header->kind, {}};
  return Pkt{PktKind::kData, ReadPayloadWhole(header->payload)};
}

size_t PktLineReader::ReadRaw(std::span<std::byte> out) {
  if (begin_ < end_) {
    size_t n = std::min(out.size(), end_ - begin_);
    std::memcpy(out.data(), buffer_.data() + begin_, n);
    begin_ += n;
    return n;
  }
  return source_.Read(out);
}

void AppendPktLine(std::string& out, std::string_view payload) {
  if (payload.size() > kMaxPktPayload) throw Error("protocol error: pkt-line payload too long");
  static constexpr char kDigits[] = "0123456789abcdef";
  size_t length = payload.size() + 4;
  for (int shift = 12; shift >= 0; shift -= 4) out += kDigits[(length >> shift) & 0xf];
  out += payload;
}

void AppendFlush(std::string& out) { out += "0000"; }

void AppendDelim(std::string& out) { out += "0001"; }

}  // namespace git
