#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lib/git/object/oid.h"

// git's version-2 pack index (.idx): a fanout table over the first byte of the ids, the sorted ids,
// each entry's CRC-32 and offset (past 31 bits through a table of 64-bit offsets), then the pack's
// checksum and the index's own.
namespace git {

/// One row of a .idx: an object, where its entry starts in the pack and the CRC-32 of the entry.
struct IdxRow {
  ObjectId id;
  uint64_t offset;
  uint32_t crc;
};

/// The bytes of the .idx for rows (in any order) of the pack whose checksum is packChecksum.
std::vector<std::byte> EncodeIdx(std::span<const IdxRow> rows, const ObjectId& packChecksum);

/// A .idx held in memory, checked once when made.
class Idx {
 public:
  /// Takes the file's bytes; name is used in the texts. git::Error("bad pack index NAME: ...") when the
  /// bytes are not a well-formed version-2 index with a matching checksum.
  Idx(std::vector<std::byte> bytes, const std::string& name);

  uint32_t Count() const { return count_; }
  /// The id at a position of the sorted table.
  ObjectId IdAt(uint32_t position) const;
  /// The pack offset of the entry at a position of the sorted table.
  uint64_t OffsetAt(uint32_t position) const;
  /// The pack offset of an object; none when the pack does not hold it.
  std::optional<uint64_t> Find(const ObjectId& id) const;
  /// The checksum of the pack this index describes.
  std::span<const std::byte> PackChecksum() const;

 private:
  std::vector<std::byte> bytes_;
  uint32_t count_ = 0;
  uint64_t largeCount_ = 0;
};

}  // namespace git
