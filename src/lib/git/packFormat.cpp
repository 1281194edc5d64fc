/*
 * Decodes pack entry headers, computes object ids, does full-length file reads and writes, and
 * keeps inflated objects in a byte-bounded cache. ReadPackEntry joins the reading half: ReadAt
 * fetches a chunk, ParsePackEntryHeader decodes its front, and an Inflater takes the rest chunk by
 * chunk. A delta comes back as its own bytes, with the base named in the header but not applied.
 */
#include "lib/git/packFormat.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "lib/git/errors.h"
#include "lib/git/zstream.h"

namespace git {

namespace {

// Positioned reads go in pieces of this size, so a huge object never needs its whole compressed
// form in memory next to its inflated form.
constexpr size_t kReadChunk = size_t{128} << 10;

std::string systemText(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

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
  // The first byte holds the low four size bits, each further byte seven more, lowest first. Bytes
  // 0x95 0x0a mean type 1 and size 5 + (10 << 4) = 165.
  for (unsigned shift = 4; byte & 0x80; shift += 7) {
    auto b = next();
    if (!b) return std::nullopt;
    // Keeps the shift below 64, the width of the size: after 60 the next step would be 67.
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
      // Below 2^56 the step (distance + 1) << 7 still fits in 64 bits.
      if (distance >= (uint64_t{1} << 56)) throw Error("delta base offset overflows");
      byte = *b;
      // Highest bits come first here, unlike the size. The + 1 starts each longer form where the
      // shorter one ends: one byte reaches 127, and 0x80 0x00 gives (0 + 1) << 7 = 128.
      distance = ((distance + 1) << 7) | (byte & 0x7f);
    }
    // A zero distance would make the entry its own base, and one beyond offset would wrap the
    // subtraction below.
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

std::string ObjectHashHeader(ObjectType type, uint64_t size) {
  std::string header(TypeName(type));
  header += ' ';
  header += std::to_string(size);
  // Appended as a char, so that the NUL counts in the string's length and is hashed; the literal
  // "\0" would append nothing.
  header += '\0';
  return header;
}

Sha1::Sha1() : md_(EVP_MD_fetch(nullptr, "SHA1", nullptr)), ctx_(EVP_MD_CTX_new()) {
  if (md_ == nullptr || ctx_ == nullptr) {
    // The destructor does not run when a constructor throws, so whichever half was obtained is
    // released here; both calls accept null.
    EVP_MD_free(md_);
    EVP_MD_CTX_free(ctx_);
    throw Error("OpenSSL: SHA-1 is not available");
  }
  Reset();
}

Sha1::~Sha1() {
  EVP_MD_CTX_free(ctx_);
  EVP_MD_free(md_);
}

void Sha1::Reset() {
  if (EVP_DigestInit_ex2(ctx_, md_, nullptr) != 1) throw Error("OpenSSL: cannot start SHA-1");
}

void Sha1::Update(std::span<const std::byte> bytes) {
  // An empty span may carry a null pointer and adds nothing to the digest, so it is not passed on.
  if (!bytes.empty() && EVP_DigestUpdate(ctx_, bytes.data(), bytes.size()) != 1)
    throw Error("OpenSSL: SHA-1 update failed");
}

ObjectId Sha1::Final() {
  ObjectId id;
  unsigned length = 0;
  if (EVP_DigestFinal_ex(ctx_, id.bytes.data(), &length) != 1 || length != id.bytes.size())
    throw Error("OpenSSL: SHA-1 final failed");
  return id;
}

ObjectId HashObject(Sha1& sha, ObjectType type, std::string_view data) {
  sha.Reset();
  sha.Update(ObjectHashHeader(type, data.size()));
  sha.Update(data);
  return sha.Final();
}

UniqueFd OpenForReading(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Error(systemText("open " + path));
  return UniqueFd(fd);
}

void ReadAt(int fd, uint64_t offset, std::span<std::byte> buffer) {
  while (!buffer.empty()) {
    // pread may return fewer bytes than asked for, hence the loop, and leaves the descriptor's
    // file position alone.
    ssize_t n = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Error(systemText("read"));
    }
    if (n == 0) throw Error("pack file is shorter than its index says");
    buffer = buffer.subspan(static_cast<size_t>(n));
    offset += static_cast<uint64_t>(n);
  }
}

void WriteAllBytes(int fd, std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Error(systemText("write"));
    }
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
}

PackEntry ReadPackEntry(int fd, uint64_t offset, uint64_t end) {
  if (end <= offset) throw Error("pack entry at offset " + std::to_string(offset) + " is empty");
  std::string chunk(static_cast<size_t>(std::min<uint64_t>(end - offset, kReadChunk)), '\0');
  auto chunkBytes = std::as_writable_bytes(std::span<char>(chunk));
  ReadAt(fd, offset, chunkBytes);
  auto header = ParsePackEntryHeader(chunkBytes, offset);
  // A header fits in kMaxPackEntryHeader bytes, far less than a full chunk, so running out here
  // means that the entry itself ends early.
  if (!header) throw Error("pack entry at offset " + std::to_string(offset) + " is truncated");
  PackEntry entry{*header, {}};
  Inflater inflater;
  inflater.Start(header->size);
  // The declared size is only trusted as far as output actually arrives.
  entry.data.resize(static_cast<size_t>(std::min<uint64_t>(header->size, uint64_t{1} << 20)));
  size_t filled = 0;
  std::span<const std::byte> input = chunkBytes.subspan(header->length);
  uint64_t next = offset + chunkBytes.size();
  while (true) {
    // Output space doubles only once it is full, capped at the declared size: for 3 MiB it goes 1,
    // 2, 3 MiB.
    if (filled == entry.data.size() && inflater.Remaining() > 0)
      entry.data.resize(
          static_cast<size_t>(std::min<uint64_t>(header->size, uint64_t{entry.data.size()} * 2)));
    auto step = inflater.Inflate(input, std::as_writable_bytes(std::span<char>(entry.data)).subspan(filled));
    input = input.subspan(step.consumed);
    filled += step.produced;
    // Tested before the refill, so that a stream ending exactly at the end of a chunk is not taken
    // for a truncated one.
    if (step.finished) break;
    if (input.empty()) {
      if (next >= end) throw Error("pack entry at offset " + std::to_string(offset) + " is truncated");
      // The chunk may be overwritten only because input is used up; input points into it and is
      // set anew after the read.
      chunk.resize(static_cast<size_t>(std::min<uint64_t>(end - next, kReadChunk)));
      chunkBytes = std::as_writable_bytes(std::span<char>(chunk));
      ReadAt(fd, next, chunkBytes);
      next += chunkBytes.size();
      input = chunkBytes;
    } else if (step.consumed == 0 && step.produced == 0) {
      // Input is left but nothing moved, so another round would loop forever.
      throw Error("corrupt zlib stream in pack entry at offset " + std::to_string(offset));
    }
  }
  return entry;
}

std::optional<ObjectCache::Value> ObjectCache::Find(uint64_t offset) {
  auto it = index_.find(offset);
  if (it == index_.end()) return std::nullopt;
  // splice relinks the node without invalidating iterators, so index_ needs no update.
  items_.splice(items_.begin(), items_, it->second);
  return it->second->value;
}

std::optional<ObjectCache::Value> ObjectCache::Peek(uint64_t offset) const {
  auto it = index_.find(offset);
  if (it == index_.end()) return std::nullopt;
  return it->second->value;
}

void ObjectCache::Insert(uint64_t offset, Value value) {
  size_t size = value.data->size();
  // With a budget of 1000, 250 bytes are kept and 251 are not. An offset already present keeps its
  // old value and its place in the order.
  if (size > budget_ / 4 || index_.count(offset) != 0) return;
  items_.push_front({offset, std::move(value)});
  index_.emplace(offset, items_.begin());
  bytes_ += size;
  // Evicts from the least recently used end. The new item sits at the front and takes at most a
  // quarter of the budget, so the loop stops before reaching it.
  while (bytes_ > budget_) {
    Item& last = items_.back();
    bytes_ -= last.value.data->size();
    index_.erase(last.offset);
    items_.pop_back();
  }
}

}  // namespace git
