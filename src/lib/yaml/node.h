#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace yaml {

/// Index of a node in its document.
using NodeId = uint32_t;

/// What a node is; an alias stands for the node of its anchor.
enum class NodeKind : uint8_t { kScalar, kSequence, kMapping, kAlias };

/// How a scalar was written.
enum class ScalarStyle : uint8_t { kPlain, kSingleQuoted, kDoubleQuoted, kLiteral, kFolded };

/// Marks the absence of a node in the links below.
inline constexpr NodeId kNoNode = 0xFFFFFFFF;

/// One node of a composed document. Texts live in the document's arena; children are linked, so a
/// node owns no memory of its own.
struct Node {
  NodeKind kind = NodeKind::kScalar;
  ScalarStyle style = ScalarStyle::kPlain;
  /// A plain scalar without a tag, or one tagged "!": its type comes from resolution.
  bool plainImplicit = false;
  /// Line where the node begins, counted from 1.
  int line = 0;
  /// Index of the explicit tag in Document::tags; 0 when none was written.
  uint32_t tag = 0;
  /// A collection's first child (a mapping's children alternate key, value); an alias's target.
  NodeId first = kNoNode;
  /// The next child of the same parent.
  NodeId next = kNoNode;
  /// How many children a collection has.
  uint32_t size = 0;
  /// A scalar's text after quoting and escaping, an alias's anchor name: a slice of Document::text.
  size_t valueOffset = 0;
  size_t valueSize = 0;
};

/// The node tree of one YAML document, flat so that no walk over it needs recursion.
struct Document {
  std::vector<Node> nodes;
  /// The texts of all scalars and alias names, one after the other.
  std::string text;
  /// Explicit tags in full ("tag:yaml.org,2002:str", "!local"); index 0 is the empty tag.
  std::vector<std::string> tags{std::string()};
  /// Whether the stream held a document at all.
  bool hasRoot = false;
  NodeId root = 0;

  /// The node with the given index.
  const Node& At(NodeId id) const { return nodes[id]; }
  /// A scalar's text or an alias's anchor name.
  std::string_view Value(const Node& node) const {
    return std::string_view(text).substr(node.valueOffset, node.valueSize);
  }
  /// The explicit tag of a node, empty when none.
  std::string_view Tag(const Node& node) const { return tags[node.tag]; }
};

/// The prefix of the tags of the YAML type repository.
inline constexpr std::string_view kTagPrefix = "tag:yaml.org,2002:";
inline constexpr std::string_view kNullTag = "tag:yaml.org,2002:null";
inline constexpr std::string_view kBoolTag = "tag:yaml.org,2002:bool";
inline constexpr std::string_view kIntTag = "tag:yaml.org,2002:int";
inline constexpr std::string_view kFloatTag = "tag:yaml.org,2002:float";
inline constexpr std::string_view kTimestampTag = "tag:yaml.org,2002:timestamp";
inline constexpr std::string_view kStrTag = "tag:yaml.org,2002:str";
inline constexpr std::string_view kBinaryTag = "tag:yaml.org,2002:binary";
inline constexpr std::string_view kMergeTag = "tag:yaml.org,2002:merge";
inline constexpr std::string_view kSeqTag = "tag:yaml.org,2002:seq";
inline constexpr std::string_view kMapTag = "tag:yaml.org,2002:map";

}  // namespace yaml
