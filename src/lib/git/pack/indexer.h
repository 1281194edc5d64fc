#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "lib/git/object/object.h"
#include "lib/git/object/oid.h"

// The pack layer: storing a pack as it arrives and indexing it (this unit), inflating (zstream),
// deltas, entry headers, the object cache, .idx files and reading objects back (objectStore).
// Storage only: it never sees the network.
namespace git {

/// Objects larger than this pass through the indexer in pieces and never reach an ObjectSink.
inline constexpr uint64_t kWholeObjectLimit = uint64_t{16} << 20;

/// A pack stored in objects/pack with its version-2 index.
struct PackInfo {
  std::string packPath;  ///< .../pack-<checksum>.pack
  std::string idxPath;   ///< .../pack-<checksum>.idx
  ObjectId checksum;     ///< the pack's trailing SHA-1
  uint32_t objectCount;
};

/// Stores a pack as it arrives and indexes it: Append the bytes in whatever pieces they come, then
/// Finish. The pack is written to a temporary file beside its final place while its checksum is
/// computed and its entries are parsed and inflated; deltas whose bases are still in a small cache
/// are resolved on the way, the rest in Finish by reading the file back. Memory stays bounded by the
/// largest object plus small caches. Until Finish succeeds nothing appears under the final names,
/// and the destructor removes the temporary files.
class PackIndexer {
 public:
  /// Writes into packDirectory (a repository's objects/pack), creating it when missing. A sink, when
  /// given, receives every object whose whole content the stream yields (undeltified objects up to
  /// kWholeObjectLimit, and the deltas resolved on the way), as soon as its id is known, then in
  /// Finish the deltas resolved there (one call at a time, from the resolving threads); it must
  /// outlive the indexer.
  explicit PackIndexer(std::string packDirectory, ObjectSink* sink = nullptr);
  ~PackIndexer();
  PackIndexer(const PackIndexer&) = delete;
  PackIndexer& operator=(const PackIndexer&) = delete;

  /// Takes the next piece of the pack stream. Throws git::Error as soon as the data is malformed;
  /// the indexer is unusable afterwards.
  void Append(std::span<const std::byte> bytes);
  /// Checks the trailing checksum, resolves the remaining deltas, writes the .idx and renames both
  /// files to pack-<checksum>.pack/.idx. Throws git::Error for a truncated pack, a checksum mismatch,
  /// a delta whose base is missing or that loops, and for any file system failure.
  PackInfo Finish();

  /// Entries parsed so far, for progress.
  uint32_t ObjectsReceived() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace git
