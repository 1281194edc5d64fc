#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "lib/git/object/oid.h"

// The object layer: object ids, the four object types, parsing commits and trees (parse.h) and
// the hash that names an object (hash.h). It knows nothing of packs, wires or disks.
namespace git {

/// Pack type numbers, as in the pack format.
enum class ObjectType : uint8_t { kCommit = 1, kTree = 2, kBlob = 3, kTag = 4 };

/// "commit", "tree", "blob" or "tag".
std::string_view TypeName(ObjectType type);

/// One whole object, inflated and with deltas applied.
struct Object {
  ObjectType type;
  std::string data;
};

/// Reads objects by id from wherever the repository keeps them.
class ObjectReader {
 public:
  virtual ~ObjectReader() = default;
  /// The object, or throws git::Error("object not found") when it is not there.
  virtual Object Read(const ObjectId& id) = 0;
  virtual bool Contains(const ObjectId& id) = 0;
};

/// Receives whole objects as they become known (a pack being indexed hands over each object it
/// inflated or resolved, once, one call at a time). The receiver may keep data as long as it likes
/// and must not throw for anything about the object itself.
class ObjectSink {
 public:
  virtual ~ObjectSink() = default;
  /// The pack about to stream claims to hold this many objects: room for them can be made at once
  /// rather than step by step (a claim, so within reason).
  virtual void Expect(uint32_t /*objects*/) {}
  /// An object whose id was computed from type and data.
  virtual void Take(const ObjectId& id, ObjectType type, std::shared_ptr<const std::string> data) = 0;
  /// The content of an object taken before, when the receiver still has it at hand (say, written
  /// where it can be read back cheaply); none otherwise. Lets a delta on a base long gone from
  /// memory be resolved without inflating the base again.
  virtual std::shared_ptr<const std::string> Recall(const ObjectId& /*id*/) { return nullptr; }
};

}  // namespace git
