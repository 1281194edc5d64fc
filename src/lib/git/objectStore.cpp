#include "lib/git/objectStore.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "lib/git/delta.h"
#include "lib/git/errors.h"

namespace git {

namespace {

constexpr size_t kCacheBudget = size_t{16} << 20;
// Longer chains than git ever writes (its limit is 4095) mean a crafted pack or a ref-delta loop.
constexpr size_t kMaxChain = 10000;
constexpr size_t kFanoutStart = 8;
constexpr size_t kIdsStart = kFanoutStart + 256 * 4;

uint32_t bigEndian32(const std::byte* p) {
  return uint32_t{static_cast<uint8_t>(p[0])} << 24 | uint32_t{static_cast<uint8_t>(p[1])} << 16 |
         uint32_t{static_cast<uint8_t>(p[2])} << 8 | uint32_t{static_cast<uint8_t>(p[3])};
}

std::vector<std::byte> readWhole(const std::string& path) {
  UniqueFd file = OpenForReading(path);
  struct stat st {};
  if (::fstat(file.Get(), &st) != 0) throw Error("stat " + path + ": " + std::strerror(errno));
  std::vector<std::byte> bytes(static_cast<size_t>(st.st_size));
  ReadAt(file.Get(), 0, bytes);
  return bytes;
}

}  // namespace

PackObjectStore::PackObjectStore(const std::string& packPath, const std::string& idxPath)
    : pack_(OpenForReading(packPath)), idx_(readWhole(idxPath)), cache_(kCacheBudget) {
  auto bad = [&](const std::string& why) { return Error("bad pack index " + idxPath + ": " + why); };
  if (idx_.size() < kIdsStart + 40) throw bad("too short");
  if (std::memcmp(idx_.data(), "\377tOc", 4) != 0 || bigEndian32(idx_.data() + 4) != 2)
    throw bad("not a version-2 index");
  uint32_t previous = 0;
  for (size_t i = 0; i < 256; ++i) {
    uint32_t value = bigEndian32(idx_.data() + kFanoutStart + 4 * i);
    if (value < previous) throw bad("fanout table is not sorted");
    previous = value;
  }
  count_ = previous;
  uint64_t fixed = kIdsStart + uint64_t{count_} * 28 + 40;
  if (idx_.size() < fixed || (idx_.size() - fixed) % 8 != 0)
    throw bad("size does not match its object count");
  uint64_t largeCount = (idx_.size() - fixed) / 8;
  Sha1 sha;
  sha.Update(std::span(idx_).first(idx_.size() - 20));
  if (std::memcmp(sha.Final().bytes.data(), idx_.data() + idx_.size() - 20, 20) != 0)
    throw bad("checksum mismatch");

  struct stat st {};
  if (::fstat(pack_.Get(), &st) != 0) throw Error("stat " + packPath + ": " + std::strerror(errno));
  if (st.st_size < 32) throw Error("bad pack " + packPath + ": too short");
  packLength_ = static_cast<uint64_t>(st.st_size) - 20;
  std::byte header[12];
  std::byte trailer[20];
  ReadAt(pack_.Get(), 0, header);
  ReadAt(pack_.Get(), packLength_, trailer);
  if (std::memcmp(header, "PACK", 4) != 0 || bigEndian32(header + 8) != count_)
    throw Error("bad pack " + packPath + ": header does not match its index");
  if (std::memcmp(trailer, idx_.data() + idx_.size() - 40, 20) != 0)
    throw Error("bad pack " + packPath + ": checksum does not match its index");

  const std::byte* offsets = idx_.data() + kIdsStart + uint64_t{count_} * 24;
  starts_.reserve(count_);
  for (uint32_t i = 0; i < count_; ++i) {
    uint32_t small = bigEndian32(offsets + 4 * uint64_t{i});
    if ((small & 0x80000000u) && (small & 0x7fffffffu) >= largeCount) throw bad("large offset out of range");
    uint64_t offset = offsetAt(i);
    if (offset < 12 || offset >= packLength_) throw bad("offset outside the pack");
    starts_.push_back(offset);
  }
  std::sort(starts_.begin(), starts_.end());
  if (std::adjacent_find(starts_.begin(), starts_.end()) != starts_.end())
    throw bad("two objects share an offset");
}

uint64_t PackObjectStore::offsetAt(uint32_t position) const {
  const std::byte* offsets = idx_.data() + kIdsStart + uint64_t{count_} * 24;
  uint32_t small = bigEndian32(offsets + 4 * uint64_t{position});
  if ((small & 0x80000000u) == 0) return small;
  const std::byte* large = offsets + 4 * uint64_t{count_} + 8 * uint64_t{small & 0x7fffffffu};
  return uint64_t{bigEndian32(large)} << 32 | bigEndian32(large + 4);
}

std::optional<uint64_t> PackObjectStore::find(const ObjectId& id) const {
  const std::byte* fanout = idx_.data() + kFanoutStart;
  uint32_t first = id.bytes[0];
  uint32_t low = first == 0 ? 0 : bigEndian32(fanout + 4 * (first - 1));
  uint32_t high = bigEndian32(fanout + 4 * first);
  const std::byte* ids = idx_.data() + kIdsStart;
  while (low < high) {
    uint32_t mid = low + (high - low) / 2;
    int order = std::memcmp(ids + uint64_t{mid} * 20, id.bytes.data(), 20);
    if (order == 0) return offsetAt(mid);
    if (order < 0)
      low = mid + 1;
    else
      high = mid;
  }
  return std::nullopt;
}

uint64_t PackObjectStore::endOf(uint64_t offset) const {
  auto it = std::upper_bound(starts_.begin(), starts_.end(), offset);
  return it == starts_.end() ? packLength_ : *it;
}

std::vector<ObjectId> PackObjectStore::Ids() const {
  std::vector<ObjectId> ids;
  ids.reserve(count_);
  const std::byte* raw = idx_.data() + kIdsStart;
  for (uint32_t i = 0; i < count_; ++i)
    ids.push_back(ObjectId::FromRaw(reinterpret_cast<const uint8_t*>(raw + uint64_t{i} * 20)));
  return ids;
}

bool PackObjectStore::Contains(const ObjectId& id) { return find(id).has_value(); }

Object PackObjectStore::Read(const ObjectId& id) {
  auto offset = find(id);
  if (!offset) throw Error("object not found");
  return readAt(*offset);
}

Object PackObjectStore::readAt(uint64_t offset) {
  // Walk down the chain until a whole object: a cached base or an undeltified entry.
  std::vector<std::pair<uint64_t, std::string>> deltas;
  std::optional<ObjectCache::Value> base;
  Object object{};
  while (true) {
    {
      std::lock_guard lock(cacheMutex_);
      base = cache_.Find(offset);
    }
    if (base) {
      if (deltas.empty()) return {base->type, *base->data};
      break;
    }
    if (!std::binary_search(starts_.begin(), starts_.end(), offset))
      throw Error("delta base offset " + std::to_string(offset) + " does not start an object");
    PackEntry entry = ReadPackEntry(pack_.Get(), offset, endOf(offset));
    if (!IsDelta(entry.header.type)) {
      object = {static_cast<ObjectType>(entry.header.type), std::move(entry.data)};
      break;
    }
    if (deltas.size() >= kMaxChain) throw Error("delta chain is too long or loops");
    deltas.emplace_back(offset, std::move(entry.data));
    if (entry.header.type == PackEntryType::kOfsDelta) {
      offset = entry.header.baseOffset;
    } else {
      auto next = find(entry.header.baseId);
      if (!next) throw Error("delta base " + entry.header.baseId.Hex() + " is not in the pack");
      offset = *next;
    }
  }
  if (deltas.empty()) return object;
  ObjectCache::Value value =
      base ? *base
           : ObjectCache::Value{object.type, std::make_shared<const std::string>(std::move(object.data))};
  if (!base) {
    std::lock_guard lock(cacheMutex_);
    cache_.Insert(offset, value);
  }
  // Apply from the base up; every intermediate result is a base worth keeping.
  for (size_t i = deltas.size(); i-- > 1;) {
    value.data = std::make_shared<const std::string>(
        ApplyDelta(*value.data, std::as_bytes(std::span<const char>(deltas[i].second))));
    std::lock_guard lock(cacheMutex_);
    cache_.Insert(deltas[i].first, value);
  }
  return {value.type, ApplyDelta(*value.data, std::as_bytes(std::span<const char>(deltas[0].second)))};
}

}  // namespace git
