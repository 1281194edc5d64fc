#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/yaml/node.h"

namespace yaml {

class Decoder;

/// Marks an alias as being followed while its node is decoded, so that an alias met again inside
/// its own anchor's value is caught instead of looping.
class AliasGuard {
 public:
  AliasGuard() = default;
  ~AliasGuard() { release(); }
  AliasGuard(AliasGuard&& other) noexcept;
  AliasGuard& operator=(AliasGuard&& other) noexcept;
  AliasGuard(const AliasGuard&) = delete;
  AliasGuard& operator=(const AliasGuard&) = delete;

 private:
  friend class Decoder;
  AliasGuard(Decoder* decoder, NodeId alias) : decoder_(decoder), alias_(alias) {}
  void release();

  Decoder* decoder_ = nullptr;
  NodeId alias_ = 0;
};

/// A scalar as a text field takes it.
struct ScalarValue {
  /// The explicit tag if written, else the resolved one (full form), valid with the document.
  std::string_view tag;
  bool null = false;
  /// The text as written, or the decoded bytes of a "!!binary" value; empty for null.
  std::string text;
};

/// Decoding state for one document: the aliases being followed, the work budget that stops alias
/// expansion ("billion laughs") from exploding, and the wrong-kind errors collected so far.
class Decoder {
 public:
  /// Work through aliases may reach this many units plus kAliasRatio times the work outside them.
  static constexpr size_t kAliasAllowance = 400'000;
  static constexpr size_t kAliasRatio = 10;

  explicit Decoder(const Document& document);

  /// The node with the given index.
  const Node& At(NodeId id) const { return document_.At(id); }
  /// The document being decoded.
  const Document& Source() const { return document_; }

  /// The node that id stands for: an alias's anchored node, held as followed by guard; any other
  /// node is itself. Throws "yaml: anchor 'x' value contains itself" for an alias already followed.
  NodeId Follow(NodeId id, AliasGuard& guard);

  /// Resolves a scalar and decodes "!!binary"; throws for a bad explicit tag or bad base64.
  ScalarValue Scalar(const Node& scalar);

  /// The text a text field or a key takes from a node: the scalar's text, "" for null. For a
  /// collection records a wrong-kind error against target and returns nullopt.
  std::optional<std::string> Text(NodeId id, std::string_view target = "string");

  /// Records "line N: cannot unmarshal TAG[ `text`] into TARGET" for a node of the wrong kind.
  void WrongKind(const Node& node, std::string_view target);

  /// Counts decoding work; throws "yaml: document contains excessive aliasing" once the work done
  /// through aliases passes its allowance.
  void Charge(size_t units);

  /// Throws the collected wrong-kind errors as one "yaml: unmarshal errors:" error, if any.
  void Finish() const;

 private:
  friend class AliasGuard;

  const Document& document_;
  std::vector<bool> following_;
  size_t aliasDepth_ = 0;
  size_t plainWork_ = 0;
  size_t aliasWork_ = 0;
  std::vector<std::string> wrongKinds_;
};

/// The entries of a mapping in the order they take effect, each merge key ("<<") replaced at its
/// place by the entries of the mappings it names: a mapping, an alias of one, or a sequence of
/// them taken from the last to the first, so that the first one's entries win.
class EntryWalker {
 public:
  /// mapping must be a mapping node (an alias already followed by the caller).
  EntryWalker(Decoder& decoder, NodeId mapping);

  /// One key and its value.
  struct Entry {
    NodeId key;
    NodeId value;
  };

  /// The next entry, or nullopt at the end. Throws "yaml: map merge requires map or sequence of
  /// maps as the value" for a merge of anything else.
  std::optional<Entry> Next();

 private:
  struct Frame {
    NodeId next;                 // a mapping's next key
    std::vector<NodeId> merges;  // a merge sequence's items still to take, the last one first
    bool mergeSequence;
    AliasGuard guard;
  };

  void merge(NodeId value);
  void pushMapping(NodeId node);

  Decoder& decoder_;
  std::vector<Frame> frames_;
};

}  // namespace yaml
