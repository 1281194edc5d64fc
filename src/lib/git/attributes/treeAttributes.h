#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "lib/git/attributes/attributes.h"
#include "lib/git/attributes/checkoutFilter.h"
#include "lib/git/object/oid.h"
#include "lib/git/object/parse.h"

namespace git {

/// The .gitattributes files of a tree being checked out, learnt as its trees and blobs come in
/// (or all at once from a complete pack), and the checkout filter they give each file. As git reads
/// them from the index: the blobs of regular files named .gitattributes; a symbolic link of that
/// name is not followed.
class TreeAttributes {
 public:
  explicit TreeAttributes(AttributeCase matching = AttributeCase::kExact);

  /// Whether a tree entry of this name and kind is a .gitattributes file git reads.
  static bool IsAttributesFile(std::string_view name, EntryKind kind);

  /// The directory dir ("" for the top, else "a/b") holds a .gitattributes file, blob id.
  void Expect(const std::string& dir, const ObjectId& id);
  /// Whether blob id is the content of an expected file not yet supplied.
  bool Awaits(const ObjectId& id) const { return awaited_.contains(id); }
  /// Reads blob id's content for every directory that expects it.
  void Supply(const ObjectId& id, std::string_view content);

  /// Whether the tree has a .gitattributes file anywhere seen so far.
  bool Any() const { return !dirs_.empty(); }
  /// The filter for the file at path, whose directories must all be expected already: as stored
  /// when no .gitattributes file lies on its way up, none while one that does is not supplied yet.
  std::optional<CheckoutFilter> FilterFor(std::string_view path) const;

 private:
  struct Dir {
    ObjectId id;
    bool supplied = false;
  };
  AttributeRules rules_;
  std::unordered_map<std::string, Dir> dirs_;
  std::unordered_set<ObjectId, ObjectIdHash> awaited_;
};

}  // namespace git
