#include "lib/yaml/composer.h"

#include <string>
#include <unordered_map>

#include "lib/yaml/errors.h"
#include "lib/yaml/parser.h"

namespace yaml {

namespace {

ScalarStyle styleOf(yaml_scalar_style_t style) {
  switch (style) {
    case YAML_SINGLE_QUOTED_SCALAR_STYLE:
      return ScalarStyle::kSingleQuoted;
    case YAML_DOUBLE_QUOTED_SCALAR_STYLE:
      return ScalarStyle::kDoubleQuoted;
    case YAML_LITERAL_SCALAR_STYLE:
      return ScalarStyle::kLiteral;
    case YAML_FOLDED_SCALAR_STYLE:
      return ScalarStyle::kFolded;
    default:
      return ScalarStyle::kPlain;
  }
}

// Builds the tree event by event with an explicit stack of open collections.
class Composer {
 public:
  explicit Composer(Document& document) : document_(document) {}

  // Adds the node of one event and returns whether the document is complete.
  bool Take(const Event& event) {
    const yaml_event_t& raw = event.Raw();
    switch (event.Type()) {
      case YAML_SCALAR_EVENT: {
        NodeId id = add(NodeKind::kScalar, event, raw.data.scalar.anchor, raw.data.scalar.tag);
        Node& node = document_.nodes[id];
        node.style = styleOf(raw.data.scalar.style);
        node.plainImplicit = raw.data.scalar.plain_implicit != 0;
        setValue(node, std::string_view(reinterpret_cast<const char*>(raw.data.scalar.value),
                                        raw.data.scalar.length));
        return false;
      }
      case YAML_SEQUENCE_START_EVENT:
        open(NodeKind::kSequence, event, raw.data.sequence_start.anchor, raw.data.sequence_start.tag);
        return false;
      case YAML_MAPPING_START_EVENT:
        open(NodeKind::kMapping, event, raw.data.mapping_start.anchor, raw.data.mapping_start.tag);
        return false;
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT:
        open_.pop_back();
        return false;
      case YAML_ALIAS_EVENT: {
        std::string_view name = text(raw.data.alias.anchor);
        auto found = anchors_.find(name);
        if (found == anchors_.end())
          throw Error("yaml: unknown anchor '" + std::string(name) + "' referenced");
        NodeId target = found->second;
        NodeId id = add(NodeKind::kAlias, event, nullptr, nullptr);
        Node& node = document_.nodes[id];
        node.first = target;
        setValue(node, name);
        return false;
      }
      case YAML_DOCUMENT_END_EVENT:
        return true;
      default:
        return false;
    }
  }

 private:
  struct Open {
    NodeId id;
    NodeId last;
  };

  static std::string_view text(const yaml_char_t* bytes) {
    return bytes != nullptr ? std::string_view(reinterpret_cast<const char*>(bytes)) : std::string_view();
  }

  void setValue(Node& node, std::string_view value) {
    node.valueOffset = document_.text.size();
    node.valueSize = value.size();
    document_.text.append(value);
  }

  uint32_t tagIndex(std::string_view tag) {
    if (tag.empty()) return 0;
    auto found = tagIndex_.find(tag);
    if (found != tagIndex_.end()) return found->second;
    uint32_t index = static_cast<uint32_t>(document_.tags.size());
    document_.tags.emplace_back(tag);
    tagIndex_.emplace(std::string(tag), index);
    return index;
  }

  NodeId add(NodeKind kind, const Event& event, const yaml_char_t* anchor, const yaml_char_t* tag) {
    if (document_.nodes.size() >= kNoNode) throw Error("yaml: document has too many nodes");
    NodeId id = static_cast<NodeId>(document_.nodes.size());
    Node& node = document_.nodes.emplace_back();
    node.kind = kind;
    node.line = event.Line();
    node.tag = tagIndex(text(tag));
    // The anchor counts from its node's start, so an alias inside the node's own value finds it;
    // a later anchor of the same name wins for the aliases after it.
    std::string_view name = text(anchor);
    if (!name.empty()) anchors_.insert_or_assign(std::string(name), id);
    if (open_.empty()) {
      document_.hasRoot = true;
      document_.root = id;
    } else {
      Open& parent = open_.back();
      Node& parentNode = document_.nodes[parent.id];
      if (parent.last == kNoNode)
        parentNode.first = id;
      else
        document_.nodes[parent.last].next = id;
      parent.last = id;
      ++parentNode.size;
    }
    return id;
  }

  void open(NodeKind kind, const Event& event, const yaml_char_t* anchor, const yaml_char_t* tag) {
    if (open_.size() >= static_cast<size_t>(kMaxDepth))
      throw Error("yaml: line " + std::to_string(event.Line()) + ": exceeded max depth of " +
                  std::to_string(kMaxDepth));
    open_.push_back(Open{add(kind, event, anchor, tag), kNoNode});
  }

  // Lets the maps below be searched by string_view.
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
  };

  Document& document_;
  std::vector<Open> open_;
  std::unordered_map<std::string, NodeId, Hash, std::equal_to<>> anchors_;
  std::unordered_map<std::string, uint32_t, Hash, std::equal_to<>> tagIndex_;
};

}  // namespace

Document ComposeFirstDocument(std::string_view input) {
  Document document;
  // Sized from the input so that the arrays are not copied as they grow; pages never written cost
  // nothing. A node takes at least two bytes of input (as in "[a,b]") but usually far more.
  document.text.reserve(input.size());
  document.nodes.reserve(input.size() / 8 + 16);
  Parser parser(input);
  Composer composer(document);
  Event event;
  for (;;) {
    parser.Next(event);
    if (event.Type() == YAML_STREAM_END_EVENT) break;
    if (composer.Take(event)) break;
  }
  return document;
}

}  // namespace yaml
