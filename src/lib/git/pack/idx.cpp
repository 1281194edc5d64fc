#include "lib/git/pack/idx.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "lib/git/errors.h"
#include "lib/git/object/hash.h"

namespace git {

namespace {

constexpr size_t kFanoutStart = 8;
constexpr size_t kIdsStart = kFanoutStart + 256 * 4;

uint32_t bigEndian32(const std::byte* p) {
  return uint32_t{static_cast<uint8_t>(p[0])} << 24 | uint32_t{static_cast<uint8_t>(p[1])} << 16 |
         uint32_t{static_cast<uint8_t>(p[2])} << 8 | uint32_t{static_cast<uint8_t>(p[3])};
}

void appendBigEndian(std::vector<std::byte>& out, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::byte>(value >> (8 * i)));
}

void appendId(std::vector<std::byte>& out, const ObjectId& id) {
  const auto* raw = reinterpret_cast<const std::byte*>(id.bytes.data());
  out.insert(out.end(), raw, raw + id.bytes.size());
}

}  // namespace

std::vector<std::byte> EncodeIdx(std::span<const IdxRow> rows, const ObjectId& packChecksum) {
  std::vector<uint32_t> order(rows.size());
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    return rows[a].id != rows[b].id ? rows[a].id < rows[b].id : a < b;
  });
  std::vector<std::byte> out;
  out.reserve(8 + 256 * 4 + order.size() * 28 + 40);
  const std::byte magic[] = {std::byte{0xff}, std::byte{'t'}, std::byte{'O'}, std::byte{'c'}};
  for (std::byte b : magic) out.push_back(b);  // GCC 12 -O3 misreads a range insert after reserve
  appendBigEndian(out, 2, 4);
  size_t cursor = 0;
  for (unsigned byte = 0; byte < 256; ++byte) {
    while (cursor < order.size() && rows[order[cursor]].id.bytes[0] <= byte) ++cursor;
    appendBigEndian(out, cursor, 4);
  }
  for (uint32_t i : order) appendId(out, rows[i].id);
  for (uint32_t i : order) appendBigEndian(out, rows[i].crc, 4);
  // Offsets past 31 bits go to the 64-bit table, referenced with the high bit set.
  uint32_t large = 0;
  for (uint32_t i : order) {
    uint64_t offset = rows[i].offset;
    appendBigEndian(out, offset > 0x7fffffff ? (0x80000000u | large++) : offset, 4);
  }
  for (uint32_t i : order)
    if (rows[i].offset > 0x7fffffff) appendBigEndian(out, rows[i].offset, 8);
  appendId(out, packChecksum);
  Sha1 sha;
  sha.Update(out);
  appendId(out, sha.Final());
  return out;
}

Idx::Idx(std::vector<std::byte> bytes, const std::string& name) : bytes_(std::move(bytes)) {
  auto bad = [&](const std::string& why) { return Error("bad pack index " + name + ": " + why); };
  if (bytes_.size() < kIdsStart + 40) throw bad("too short");
  if (std::memcmp(bytes_.data(), "\377tOc", 4) != 0 || bigEndian32(bytes_.data() + 4) != 2)
    throw bad("not a version-2 index");
  uint32_t previous = 0;
  for (size_t i = 0; i < 256; ++i) {
    uint32_t value = bigEndian32(bytes_.data() + kFanoutStart + 4 * i);
    if (value < previous) throw bad("fanout table is not sorted");
    previous = value;
  }
  count_ = previous;
  uint64_t fixed = kIdsStart + uint64_t{count_} * 28 + 40;
  if (bytes_.size() < fixed || (bytes_.size() - fixed) % 8 != 0)
    throw bad("size does not match its object count");
  largeCount_ = (bytes_.size() - fixed) / 8;
  Sha1 sha;
  sha.Update(std::span(bytes_).first(bytes_.size() - 20));
  if (std::memcmp(sha.Final().bytes.data(), bytes_.data() + bytes_.size() - 20, 20) != 0)
    throw bad("checksum mismatch");
  const std::byte* offsets = bytes_.data() + kIdsStart + uint64_t{count_} * 24;
  for (uint32_t i = 0; i < count_; ++i) {
    uint32_t small = bigEndian32(offsets + 4 * uint64_t{i});
    if ((small & 0x80000000u) && (small & 0x7fffffffu) >= largeCount_) throw bad("large offset out of range");
  }
}

ObjectId Idx::IdAt(uint32_t position) const {
  return ObjectId::FromRaw(reinterpret_cast<const uint8_t*>(bytes_.data() + kIdsStart + uint64_t{position} * 20));
}

uint64_t Idx::OffsetAt(uint32_t position) const {
  const std::byte* offsets = bytes_.data() + kIdsStart + uint64_t{count_} * 24;
  uint32_t small = bigEndian32(offsets + 4 * uint64_t{position});
  if ((small & 0x80000000u) == 0) return small;
  const std::byte* large = offsets + 4 * uint64_t{count_} + 8 * uint64_t{small & 0x7fffffffu};
  return uint64_t{bigEndian32(large)} << 32 | bigEndian32(large + 4);
}

std::optional<uint64_t> Idx::Find(const ObjectId& id) const {
  const std::byte* fanout = bytes_.data() + kFanoutStart;
  uint32_t first = id.bytes[0];
  uint32_t low = first == 0 ? 0 : bigEndian32(fanout + 4 * (first - 1));
  uint32_t high = bigEndian32(fanout + 4 * first);
  const std::byte* ids = bytes_.data() + kIdsStart;
  while (low < high) {
    uint32_t mid = low + (high - low) / 2;
    int order = std::memcmp(ids + uint64_t{mid} * 20, id.bytes.data(), 20);
    if (order == 0) return OffsetAt(mid);
    if (order < 0)
      low = mid + 1;
    else
      high = mid;
  }
  return std::nullopt;
}

std::span<const std::byte> Idx::PackChecksum() const { return std::span(bytes_).subspan(bytes_.size() - 40, 20); }

}  // namespace git
