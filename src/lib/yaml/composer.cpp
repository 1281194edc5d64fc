#include "lib/yaml/composer.h"

#include <string>
#include <unordered_map>

#include "lib/yaml/errors.h"
#include "lib/yaml/parser.h"

namespace yaml {

namespace {

std::string text(const yaml_char_t* bytes) {
  return bytes != nullptr ? std::string(reinterpret_cast<const char*>(bytes)) : std::string();
}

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
        Node& node = add(NodeKind::kScalar, event, raw.data.scalar.anchor, raw.data.scalar.tag);
        node.value.assign(reinterpret_cast<const char*>(raw.data.scalar.value), raw.data.scalar.length);
        node.style = styleOf(raw.data.scalar.style);
        node.plainImplicit = raw.data.scalar.plain_implicit != 0;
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
        std::string name = text(raw.data.alias.anchor);
        auto found = anchors_.find(name);
        if (found == anchors_.end()) throw Error("yaml: unknown anchor '" + name + "' referenced");
        NodeId target = found->second;
        Node& node = add(NodeKind::kAlias, event, nullptr, nullptr);
        node.value = std::move(name);
        node.target = target;
        return false;
      }
      case YAML_DOCUMENT_END_EVENT:
        return true;
      default:
        return false;
    }
  }

 private:
  Node& add(NodeKind kind, const Event& event, const yaml_char_t* anchor, const yaml_char_t* tag) {
    NodeId id = static_cast<NodeId>(document_.nodes.size());
    Node& node = document_.nodes.emplace_back();
    node.kind = kind;
    node.line = event.Line();
    node.tag = text(tag);
    node.anchor = text(anchor);
    // The anchor counts from its node's start, so an alias inside the node's own value finds it;
    // a later anchor of the same name wins for the aliases after it.
    if (!node.anchor.empty()) anchors_[node.anchor] = id;
    if (open_.empty()) {
      document_.hasRoot = true;
      document_.root = id;
    } else {
      document_.nodes[open_.back()].children.push_back(id);
    }
    return node;
  }

  void open(NodeKind kind, const Event& event, const yaml_char_t* anchor, const yaml_char_t* tag) {
    if (open_.size() >= static_cast<size_t>(kMaxDepth))
      throw Error("yaml: line " + std::to_string(event.Line()) + ": exceeded max depth of " +
                  std::to_string(kMaxDepth));
    add(kind, event, anchor, tag);
    open_.push_back(static_cast<NodeId>(document_.nodes.size() - 1));
  }

  Document& document_;
  std::vector<NodeId> open_;
  std::unordered_map<std::string, NodeId> anchors_;
};

}  // namespace

Document ComposeFirstDocument(std::string_view input) {
  Document document;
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
