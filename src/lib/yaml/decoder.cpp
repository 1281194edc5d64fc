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
  if (following_[id]) throw Error("yaml: anchor '" + node.value + "' value contains itself");
  following_[id] = true;
  ++aliasDepth_;
  guard = AliasGuard(this, id);
  return node.target;
}

ScalarValue Decoder::Scalar(const Node& scalar) {
  Charge(1 + scalar.value.size() / 64);
  Resolution resolution = ResolveScalar(scalar);
  if (resolution.null) return {std::move(resolution.tag), true, {}};
  if (resolution.tag == kBinaryTag) {
    std::optional<std::string> bytes = DecodeBase64(scalar.value);
    if (!bytes) throw Error("yaml: !!binary value contains invalid base64 data");
    return {std::move(resolution.tag), false, std::move(*bytes)};
  }
  return {std::move(resolution.tag), false, scalar.value};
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
    line += ShortTag(Scalar(node).tag);
    line += " `";
    line += node.value.size() > 10 ? node.value.substr(0, 7) + "..." : node.value;
    line += '`';
  } else {
    line += ShortTag(!node.tag.empty() ? std::string_view(node.tag)
                     : node.kind == NodeKind::kSequence ? kSeqTag
                                                        : kMapTag);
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

bool isMergeKey(const Node& key) {
  return key.kind == NodeKind::kScalar && key.value == "<<" && (key.plainImplicit || key.tag == kMergeTag);
}

[[noreturn]] void failMerge() { throw Error("yaml: map merge requires map or sequence of maps as the value"); }

}  // namespace

EntryWalker::EntryWalker(Decoder& decoder, NodeId mapping) : decoder_(decoder) {
  frames_.push_back(Frame{mapping, 0, false, {}});
}

std::optional<EntryWalker::Entry> EntryWalker::Next() {
  while (!frames_.empty()) {
    Frame& top = frames_.back();
    const Node& node = decoder_.At(top.node);
    if (top.mergeSequence) {
      if (top.next == 0) {
        frames_.pop_back();
        continue;
      }
      NodeId item = node.children[--top.next];
      pushMapping(item);
      continue;
    }
    if (top.next + 1 >= node.children.size()) {
      frames_.pop_back();
      continue;
    }
    Entry entry{node.children[top.next], node.children[top.next + 1]};
    top.next += 2;
    decoder_.Charge(1);
    if (isMergeKey(decoder_.At(entry.key))) {
      merge(entry.value);
      continue;
    }
    return entry;
  }
  return std::nullopt;
}

void EntryWalker::merge(NodeId value) {
  const Node& node = decoder_.At(value);
  if (node.kind == NodeKind::kSequence) {
    frames_.push_back(Frame{value, node.children.size(), true, {}});
    return;
  }
  pushMapping(value);
}

void EntryWalker::pushMapping(NodeId id) {
  const Node& node = decoder_.At(id);
  NodeId mapping = node.kind == NodeKind::kAlias ? node.target : id;
  if (decoder_.At(mapping).kind != NodeKind::kMapping) failMerge();
  AliasGuard guard;
  decoder_.Follow(id, guard);
  decoder_.Charge(1);
  frames_.push_back(Frame{mapping, 0, false, std::move(guard)});
}

}  // namespace yaml
