/*
 * Opens a pack with its index, checks that the two belong together, and then serves objects by id.
 * A read turns the id into an offset through the index, and ResolveDeltaChain works from there,
 * calling back into ChainSource for cached bases, raw entries and base offsets. The constructor's
 * sorted list of entry starts later gives each entry's end and vets base offsets. Reads share the
 * cache, so each access to it takes the mutex.
 */
#include "lib/git/pack/objectStore.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "lib/git/errors.h"
#include "lib/git/pack/deltaChain.h"
#include "lib/systemIo.h"

namespace git {

namespace {

constexpr size_t kCacheBudget = size_t{16} << 20;

// Each byte is widened to 32 bits before its shift, so a high first byte never lands in the sign
// bit of an int. Bytes 00 00 01 2c give 256 + 44 = 300.
uint32_t bigEndian32(const std::byte* p) {
  return uint32_t{static_cast<uint8_t>(p[0])} << 24 | uint32_t{static_cast<uint8_t>(p[1])} << 16 |
         uint32_t{static_cast<uint8_t>(p[2])} << 8 | uint32_t{static_cast<uint8_t>(p[3])};
}

UniqueFd openForReading(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) ThrowSystem("open", path, errno);
  return fd;
}

uint64_t sizeOf(int fd, const std::string& path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) ThrowSystem("stat", path, errno);
  return static_cast<uint64_t>(st.st_size);
}

std::vector<std::byte> readWhole(const std::string& path) {
  UniqueFd file = openForReading(path);
  std::vector<std::byte> bytes(static_cast<size_t>(sizeOf(file.Get(), path)));
  if (!ReadAt(file.Get(), 0, bytes, path)) throw Error("bad pack index " + path + ": too short");
  return bytes;
}

}  // namespace

PackObjectStore::PackObjectStore(const std::string& packPath, const std::string& idxPath)
    : pack_(openForReading(packPath)), idx_(readWhole(idxPath), idxPath), cache_(kCacheBudget) {
  uint64_t size = sizeOf(pack_.Get(), packPath);
  // 32 is the 12-byte header plus the 20-byte trailing checksum; the check also keeps the
  // subtraction below from wrapping.
  if (size < 32) throw Error("bad pack " + packPath + ": too short");
  packLength_ = size - 20;
  std::byte header[12];
  std::byte trailer[20];
  ReadPackBytes(pack_.Get(), 0, header);
  ReadPackBytes(pack_.Get(), packLength_, trailer);
  if (std::memcmp(header, "PACK", 4) != 0 || bigEndian32(header + 8) != idx_.Count())
    throw Error("bad pack " + packPath + ": header does not match its index");
  // Compares two stored checksums, which ties the files together without reading the pack's
  // entries.
  if (std::memcmp(trailer, idx_.PackChecksum().data(), 20) != 0)
    throw Error("bad pack " + packPath + ": checksum does not match its index");

  auto bad = [&](const std::string& why) { return Error("bad pack index " + idxPath + ": " + why); };
  starts_.reserve(idx_.Count());
  for (uint32_t i = 0; i < idx_.Count(); ++i) {
    uint64_t offset = idx_.OffsetAt(i);
    if (offset < 12 || offset >= packLength_) throw bad("offset outside the pack");
    starts_.push_back(offset);
  }
  // The index lists objects by id, so offsets arrive in no useful order; the searches in endOf and
  // ChainSource::Read need them ascending.
  std::sort(starts_.begin(), starts_.end());
  if (std::adjacent_find(starts_.begin(), starts_.end()) != starts_.end())
    throw bad("two objects share an offset");
}

// An entry ends where the next one starts, or at the trailing checksum for the last. With starts
// 12, 40, 95 and packLength_ 130, endOf(12) is 40 and endOf(95) is 130.
uint64_t PackObjectStore::endOf(uint64_t offset) const {
  auto it = std::upper_bound(starts_.begin(), starts_.end(), offset);
  return it == starts_.end() ? packLength_ : *it;
}

std::vector<ObjectId> PackObjectStore::Ids() const {
  std::vector<ObjectId> ids;
  ids.reserve(idx_.Count());
  for (uint32_t i = 0; i < idx_.Count(); ++i) ids.push_back(idx_.IdAt(i));
  return ids;
}

bool PackObjectStore::Contains(const ObjectId& id) { return idx_.Find(id).has_value(); }

Object PackObjectStore::Read(const ObjectId& id) {
  auto offset = idx_.Find(id);
  if (!offset) throw Error("object not found");
  return readAt(*offset);
}

// The chain's entries are named by their offsets; the store's cache is shared by the reading threads.
class PackObjectStore::ChainSource : public DeltaChainSource {
 public:
  explicit ChainSource(PackObjectStore& store) : store_(store) {}

  std::optional<ObjectCache::Value> Cached(uint64_t offset) override {
    // The returned optional is built before the lock is released.
    std::lock_guard lock(store_.cacheMutex_);
    return store_.cache_.Find(offset);
  }
  PackEntry Read(uint64_t offset) override {
    // A base offset comes from the pack's own data and could point into the middle of an entry, so
    // it must match a known start before anything is read there.
    if (!std::binary_search(store_.starts_.begin(), store_.starts_.end(), offset))
      throw Error("delta base offset " + std::to_string(offset) + " does not start an object");
    return ReadPackEntry(store_.pack_.Get(), offset, store_.endOf(offset));
  }
  // An ofs-delta already carries its base's offset; otherwise the base is named by id and must be
  // found in this same pack's index.
  uint64_t BaseOf(uint64_t, const PackEntryHeader& header) override {
    if (header.type == PackEntryType::kOfsDelta) return header.baseOffset;
    auto base = store_.idx_.Find(header.baseId);
    if (!base) throw Error("delta base " + header.baseId.Hex() + " is not in the pack");
    return *base;
  }
  void Keep(uint64_t offset, const ObjectCache::Value& base) override {
    // The lock covers just the insertion. Lookup and insertion lock separately, so two threads may
    // resolve the same base and both offer it.
    std::lock_guard lock(store_.cacheMutex_);
    store_.cache_.Insert(offset, base);
  }

 private:
  PackObjectStore& store_;
};

Object PackObjectStore::readAt(uint64_t offset) {
  ChainSource source(*this);
  return ResolveDeltaChain(source, offset);
}

}  // namespace git
