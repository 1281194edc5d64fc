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

/// One node of a composed document.
struct Node {
  NodeKind kind = NodeKind::kScalar;
  ScalarStyle style = ScalarStyle::kPlain;
  /// A plain scalar without a tag, or one tagged "!": its type comes from resolution.
  bool plainImplicit = false;
  /// Line where the node begins, counted from 1.
  int line = 0;
  /// The explicit tag in full ("tag:yaml.org,2002:str", "!local"), empty when none was written.
  std::string tag;
  /// The anchor that names this node, empty when none.
  std::string anchor;
  /// A scalar's text after quoting and escaping; an alias's anchor name.
  std::string value;
  /// A sequence's items; a mapping's keys and values, alternating.
  std::vector<NodeId> children;
  /// The node an alias stands for.
  NodeId target = 0;
};

/// The node tree of one YAML document, flat so that no walk over it needs recursion.
struct Document {
  std::vector<Node> nodes;
  /// Whether the stream held a document at all.
  bool hasRoot = false;
  NodeId root = 0;

  /// The node with the given index.
  const Node& At(NodeId id) const { return nodes[id]; }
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
