#include "lib/git/pack/entry.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "lib/git/errors.h"
#include "lib/git/pack/zstream.h"
#include "lib/systemIo.h"

namespace git {

namespace {

// Positioned reads go in pieces of this size, so a huge object never needs its whole compressed
// form in memory next to its inflated form.
constexpr size_t kReadChunk = size_t{128} << 10;

}  // namespace

void ReadPackBytes(int fd, uint64_t offset, std::span<std::byte> buffer) {
  if (!ReadAt(fd, offset, buffer, "pack")) throw Error("pack file is shorter than its index says");
}

std::optional<PackEntryHeader> ParsePackEntryHeader(std::span<const std::byte> bytes, uint64_t offset) {
  size_t pos = 0;
  auto next = [&]() -> std::optional<uint8_t> {
    if (pos >= bytes.size()) return std::nullopt;
    return static_cast<uint8_t>(bytes[pos++]);
  };
  auto first = next();
  if (!first) return std::nullopt;
  PackEntryHeader header{};
  unsigned type = (*first >> 4) & 7;
  if (type == 0 || type == 5)
    throw Error("pack entry at offset " + std::to_string(offset) + " has bad type " + std::to_string(type));
  header.type = static_cast<PackEntryType>(type);
  header.size = *first & 0x0f;
  uint8_t byte = *first;
  for (unsigned shift = 4; byte & 0x80; shift += 7) {
    auto b = next();
    if (!b) return std::nullopt;
    if (shift > 60)
      throw Error("pack entry at offset " + std::to_string(offset) + " has an oversized length");
    byte = *b;
    header.size |= uint64_t{byte & 0x7fu} << shift;
  }
  if (header.type == PackEntryType::kOfsDelta) {
    auto b = next();
    if (!b) return std::nullopt;
    uint64_t distance = *b & 0x7f;
    for (byte = *b; byte & 0x80;) {
      b = next();
      if (!b) return std::nullopt;
      if (distance >= (uint64_t{1} << 56)) throw Error("delta base offset overflows");
      byte = *b;
      distance = ((distance + 1) << 7) | (byte & 0x7f);
    }
    if (distance == 0 || distance > offset)
      throw Error("delta base offset is outside the pack at offset " + std::to_string(offset));
    header.baseOffset = offset - distance;
  } else if (header.type == PackEntryType::kRefDelta) {
    if (bytes.size() - pos < 20) return std::nullopt;
    header.baseId = ObjectId::FromRaw(reinterpret_cast<const uint8_t*>(bytes.data()) + pos);
    pos += 20;
  }
  header.length = static_cast<uint32_t>(pos);
  return header;
}

PackEntry ReadPackEntry(int fd, uint64_t offset, uint64_t end) {
  if (end <= offset) throw Error("pack entry at offset " + std::to_string(offset) + " is empty");
  std::string chunk(static_cast<size_t>(std::min<uint64_t>(end - offset, kReadChunk)), '\0');
  auto chunkBytes = std::as_writable_bytes(std::span<char>(chunk));
  ReadPackBytes(fd, offset, chunkBytes);
  auto header = ParsePackEntryHeader(chunkBytes, offset);
  if (!header) throw Error("pack entry at offset " + std::to_string(offset) + " is truncated");
  PackEntry entry{*header, {}};
  Inflater inflater;
  inflater.Start(header->size);
  // Room for the whole object at once when the entry's bytes could hold it: a large object is
  // inflated into one buffer of its size, never grown through copies twice its size.
  entry.data.resize(InitialInflateRoom(header->size, end - offset - header->length));
  size_t filled = 0;
  std::span<const std::byte> input = chunkBytes.subspan(header->length);
  uint64_t next = offset + chunkBytes.size();
  while (true) {
    if (filled == entry.data.size() && inflater.Remaining() > 0)
      entry.data.resize(
          static_cast<size_t>(std::min<uint64_t>(header->size, uint64_t{entry.data.size()} * 2)));
    Inflater::Step step;
    try {
      step = inflater.Inflate(input, std::as_writable_bytes(std::span<char>(entry.data)).subspan(filled));
    } catch (const InflateError& e) {
      // Read the stream again from its start, for zlib's words on what is wrong with it.
      std::string stream(static_cast<size_t>(std::min<uint64_t>(end, next) - offset - header->length), '\0');
      auto streamBytes = std::as_writable_bytes(std::span<char>(stream));
      ReadPackBytes(fd, offset + header->length, streamBytes);
      ThrowZlibVerdict(streamBytes, header->size, e);
    }
    input = input.subspan(step.consumed);
    filled += step.produced;
    if (step.finished) break;
    if (input.empty()) {
      if (next >= end) throw Error("pack entry at offset " + std::to_string(offset) + " is truncated");
      chunk.resize(static_cast<size_t>(std::min<uint64_t>(end - next, kReadChunk)));
      chunkBytes = std::as_writable_bytes(std::span<char>(chunk));
      ReadPackBytes(fd, next, chunkBytes);
      next += chunkBytes.size();
      input = chunkBytes;
    } else if (step.consumed == 0 && step.produced == 0) {
      throw Error("corrupt zlib stream in pack entry at offset " + std::to_string(offset));
    }
  }
  return entry;
}

}  // namespace git
