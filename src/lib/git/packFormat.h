#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "lib/git/object.h"
#include "lib/git/oid.h"
#include "lib/uniqueFd.h"

// The pieces of git's pack format that both the indexer (writing) and the object store (reading)
// need: entry headers, object ids, positioned reads of the pack file and a cache of inflated objects.
namespace git {

/// A pack entry's kind: one of the four object types or one of the two delta forms.
enum class PackEntryType : uint8_t {
  kCommit = 1,
  kTree = 2,
  kBlob = 3,
  kTag = 4,
  kOfsDelta = 6,
  kRefDelta = 7
};

/// Room enough for any entry header: type and size, then a base offset or a base id.
inline constexpr size_t kMaxPackEntryHeader = 32;

/// The header in front of an entry's zlib data.
struct PackEntryHeader {
  PackEntryType type;
  uint64_t size;        ///< inflated size (of the delta itself, for deltas)
  uint64_t baseOffset;  ///< kOfsDelta: the base entry's absolute offset in the pack
  ObjectId baseId;      ///< kRefDelta: the base object's id
  uint32_t length;      ///< bytes the header takes
};

/// Parses the entry header that begins bytes, the entry sitting at offset in the pack. None when
/// bytes ends first; git::Error for a bad type, an oversized length or a base offset outside the pack.
std::optional<PackEntryHeader> ParsePackEntryHeader(std::span<const std::byte> bytes, uint64_t offset);

inline bool IsDelta(PackEntryType type) {
  return type == PackEntryType::kOfsDelta || type == PackEntryType::kRefDelta;
}

/// The header git hashes in front of an object's data: "<type> <size>\0".
std::string ObjectHashHeader(ObjectType type, uint64_t size);

/// Incremental SHA-1 through OpenSSL's EVP.
class Sha1 {
 public:
  Sha1();
  ~Sha1();
  Sha1(const Sha1&) = delete;
  Sha1& operator=(const Sha1&) = delete;
  /// Starts over.
  void Reset();
  void Update(std::span<const std::byte> bytes);
  void Update(std::string_view text) { Update(std::as_bytes(std::span<const char>(text))); }
  /// The digest; Reset before the next use.
  ObjectId Final();

 private:
  EVP_MD* md_;
  EVP_MD_CTX* ctx_;
};

/// The id git gives an object of this type and data.
ObjectId HashObject(Sha1& sha, ObjectType type, std::string_view data);

/// Opens path read-only; git::Error with the system's text on failure.
UniqueFd OpenForReading(const std::string& path);
/// Reads exactly buffer.size() bytes at offset; git::Error when the file is shorter.
void ReadAt(int fd, uint64_t offset, std::span<std::byte> buffer);
/// Writes all of bytes; git::Error with the system's text on failure.
void WriteAllBytes(int fd, std::span<const std::byte> bytes);

/// One inflated pack entry: an object, or a delta still to be applied.
struct PackEntry {
  PackEntryHeader header;
  std::string data;
};

/// Reads and inflates the entry that spans [offset, end) of the pack open at fd.
PackEntry ReadPackEntry(int fd, uint64_t offset, uint64_t end);

/// Whole objects by pack offset, the least recently used dropped once the bytes exceed a budget.
/// Not synchronised.
class ObjectCache {
 public:
  /// A cached object; shared so that a caller may keep it after eviction.
  struct Value {
    ObjectType type;
    std::shared_ptr<const std::string> data;
  };

  explicit ObjectCache(size_t budget) : budget_(budget) {}
  /// The object at offset, marked as recently used; none when absent.
  std::optional<Value> Find(uint64_t offset);
  /// The object at offset without touching the order, so that threads may share a frozen cache.
  std::optional<Value> Peek(uint64_t offset) const;
  /// Keeps the object unless it alone takes more than a quarter of the budget.
  void Insert(uint64_t offset, Value value);
  size_t Bytes() const { return bytes_; }

 private:
  struct Item {
    uint64_t offset;
    Value value;
  };
  size_t budget_;
  size_t bytes_ = 0;
  std::list<Item> items_;  // most recently used first
  std::unordered_map<uint64_t, std::list<Item>::iterator> index_;
};

}  // namespace git
