#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/git/wire/stream.h"

namespace git {

/// The longest pkt-line, its four length digits included.
inline constexpr size_t kMaxPktLength = 65520;
/// The most payload one pkt-line carries.
inline constexpr size_t kMaxPktPayload = kMaxPktLength - 4;

/// What a pkt-line is: data, or one of the special lengths 0000, 0001 and 0002.
enum class PktKind { kData, kFlush, kDelim, kResponseEnd };

/// One pkt-line as read; data stays valid until the next read from its reader.
struct Pkt {
  PktKind kind = PktKind::kFlush;
  std::span<const std::byte> data;

  /// The payload as text.
  std::string_view Text() const { return {reinterpret_cast<const char*>(data.data()), data.size()}; }
  /// The payload as text without one trailing "\n".
  std::string_view Line() const;
};

/// Reads pkt-lines from a server's stream through a buffer, checking every length strictly.
class PktLineReader {
 public:
  /// Reads from source, which must outlive this reader.
  explicit PktLineReader(Reader& source);

  /// The next pkt-line, or none when the stream ends cleanly before a length. Throws git::Error
  /// for a malformed length or a stream that ends inside a pkt-line (the server hung up).
  std::optional<Pkt> Next();

  /// What NextHeader read: a pkt-line's kind and, for data, the length of its payload.
  struct Header {
    PktKind kind;
    size_t payload;
  };
  /// For a caller that takes a long payload in pieces rather than whole: the next pkt-line's length
  /// only, or none when the stream ends cleanly before one. Its payload follows, read with
  /// ReadPayload and Next's rules: a malformed length or a stream that ends inside it throws.
  std::optional<Header> NextHeader();
  /// Up to want bytes (want > 0) of the current payload, as many as are buffered, reading when none
  /// are; valid until the next read.
  std::span<const std::byte> ReadPayload(size_t want);
  /// The next length bytes of the current payload, whole.
  std::span<const std::byte> ReadPayloadWhole(size_t length);

  /// Reads bytes that are not framed (a pack sent without side band): buffered ones first.
  /// Returns 0 only at the end of the stream.
  size_t ReadRaw(std::span<std::byte> out);

  /// Bytes read from the source but not yet handed out.
  size_t Buffered() const { return end_ - begin_; }

 private:
  bool fill(size_t need);

  Reader& source_;
  std::vector<std::byte> buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
};

/// Appends payload as one data pkt-line. Throws git::Error when it is longer than a pkt-line holds.
void AppendPktLine(std::string& out, std::string_view payload);

/// text with every byte outside printable ASCII written as \xNN, for quoting wire data in errors.
std::string Printable(std::string_view text);

/// Appends a flush-pkt ("0000").
void AppendFlush(std::string& out);

/// Appends a delim-pkt ("0001"), which separates the sections of a version-2 message.
void AppendDelim(std::string& out);

}  // namespace git
