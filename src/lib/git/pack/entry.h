#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "lib/git/object/object.h"
#include "lib/git/object/oid.h"

// A pack entry as git's pack format lays it out: the header in front of its zlib data, and reading
// one whole entry back from a pack file.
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

/// Reads exactly buffer.size() bytes of the pack at offset; git::Error when the file is shorter.
void ReadPackBytes(int fd, uint64_t offset, std::span<std::byte> buffer);

/// One inflated pack entry: an object, or a delta still to be applied.
struct PackEntry {
  PackEntryHeader header;
  std::string data;
};

/// Reads and inflates the entry that spans [offset, end) of the pack open at fd.
PackEntry ReadPackEntry(int fd, uint64_t offset, uint64_t end);

}  // namespace git
