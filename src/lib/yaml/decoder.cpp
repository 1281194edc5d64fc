#include "lib/yaml/decoder.h"

#include <utility>

#include "lib/yaml/errors.h"
#include "lib/yaml/resolve.h"

namespace yaml {

AliasGuard::AliasGuard(AliasGuard&& other) noexcept
    : decoder_(std::exchange(other.decoder_, nullptr)), alias_(other.alias_) {}

AliasGuard& AliasGuard::operator=(AliasGuard&& other) noexcept {
  if (this != &other) {
    release();
    decoder_ = std::exchange(other.decoder_, nullptr);
    alias_ = other.alias_;
  }
  return *this;
}

void AliasGuard::release() {
  if (decoder_ == nullptr) return;
  decoder_->following_[alias_] = false;
  --decoder_->aliasDepth_;
  decoder_ = nullptr;
}

Decoder::Decoder(const Document& document) : document_(document), following_(document.nodes.size()) {}

NodeId Decoder::Follow(NodeId id, AliasGuard& guard) {
  const Node& node = At(id);
  if (node.kind != NodeKind::kAlias) return id;
  if (following_[id])
    throw Error("yaml: anchor '" + std::string(document_.Value(node)) + "' value contains itself");
  following_[id] = true;
  ++aliasDepth_;
  guard = AliasGuard(this, id);
  return node.first;
}

ScalarValue Decoder::Scalar(const Node& scalar) {
  std::string_view value = document_.Value(scalar);
  Charge(1 + value.size() / 64);
  Resolution resolution = ResolveScalar(document_.Tag(scalar), value, scalar.plainImplicit);
  if (resolution.null) return {resolution.tag, true, {}};
  if (resolution.tag == kBinaryTag) {
    std::optional<std::string> bytes = DecodeBase64(value);
    if (!bytes) throw Error("yaml: !!binary value contains invalid base64 data");
    return {resolution.tag, false, std::move(*bytes)};
  }
  return {resolution.tag, false, std::string(value)};
}

std::optional<std::string> Decoder::Text(NodeId id, std::string_view target) {
  AliasGuard guard;
  const Node& node = At(Follow(id, guard));
  if (node.kind != NodeKind::kScalar) {
    WrongKind(node, target);
    return std::nullopt;
  }
  return Scalar(node).text;
}

void Decoder::WrongKind(const Node& node, std::string_view target) {
  std::string line = "line " + std::to_string(node.line) + ": cannot unmarshal ";
  if (node.kind == NodeKind::kScalar) {
    std::string_view value = document_.Value(node);
    line += ShortTag(Scalar(node).tag);
    line += " `";
    if (value.size() > 10) {
      line += value.substr(0, 7);
      line += "...";
    } else {
      line += value;
    }
    line += '`';
  } else {
    std::string_view tag = document_.Tag(node);
    line += ShortTag(!tag.empty() ? tag : node.kind == NodeKind::kSequence ? kSeqTag : kMapTag);
  }
  line += " into ";
  line += target;
  Charge(1 + line.size() / 64);
  wrongKinds_.push_back(std::move(line));
}

void Decoder::Charge(size_t units) {
  if (aliasDepth_ == 0) {
    plainWork_ += units;
    return;
  }
  aliasWork_ += units;
  if (aliasWork_ > kAliasAllowance + kAliasRatio * plainWork_)
    throw Error("yaml: document contains excessive aliasing");
}

void Decoder::Finish() const {
  if (wrongKinds_.empty()) return;
  std::string text = "yaml: unmarshal errors:";
  for (const std::string& line : wrongKinds_) {
    text += "\n  ";
    text += line;
  }
  throw Error(text);
}

namespace {

bool isMergeKey(const Document& document, const Node& key) {
  return key.kind == NodeKind::kScalar && document.Value(key) == "<<" &&
         (key.plainImplicit || document.Tag(key) == kMergeTag);
}

[[noreturn]] void failMerge() {
  throw Error("yaml: map merge requires map or sequence of maps as the value");
}

}  // namespace

EntryWalker::EntryWalker(Decoder& decoder, NodeId mapping) : decoder_(decoder) {
  frames_.push_back(Frame{decoder_.At(mapping).first, {}, false, {}});
}

std::optional<EntryWalker::Entry> EntryWalker::Next() {
  while (!frames_.empty()) {
    Frame& top = frames_.back();
    if (top.mergeSequence) {
      if (top.merges.empty()) {
        frames_.pop_back();
        continue;
      }
      NodeId item = top.merges.back();
      top.merges.pop_back();
      pushMapping(item);
      continue;
    }
    if (top.next == kNoNode) {
      frames_.pop_back();
      continue;
    }
    NodeId key = top.next;
    NodeId value = decoder_.At(key).next;
    top.next = decoder_.At(value).next;
    decoder_.Charge(1);
    if (isMergeKey(decoder_.Source(), decoder_.At(key))) {
      merge(value);
      continue;
    }
    return Entry{key, value};
  }
  return std::nullopt;
}

void EntryWalker::merge(NodeId value) {
  const Node& node = decoder_.At(value);
  if (node.kind == NodeKind::kSequence) {
    // Taken from the last to the first, so that the first mapping's entries win.
    std::vector<NodeId> items;
    items.reserve(node.size);
    for (NodeId item = node.first; item != kNoNode; item = decoder_.At(item).next) items.push_back(item);
    decoder_.Charge(1 + items.size());
    frames_.push_back(Frame{kNoNode, std::move(items), true, {}});
    return;
  }
  pushMapping(value);
}

void EntryWalker::pushMapping(NodeId id) {
  const Node& node = decoder_.At(id);
  NodeId mapping = node.kind == NodeKind::kAlias ? node.first : id;
  if (decoder_.At(mapping).kind != NodeKind::kMapping) failMerge();
  AliasGuard guard;
  decoder_.Follow(id, guard);
  decoder_.Charge(1);
  frames_.push_back(Frame{decoder_.At(mapping).first, {}, false, std::move(guard)});
}

}  // namespace yaml
