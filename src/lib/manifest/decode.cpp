#include "lib/manifest/decode.h"

#include <optional>
#include <string>

#include "lib/yaml/composer.h"
#include "lib/yaml/decoder.h"

namespace yaml {

namespace {

// Target names shown in wrong-kind errors, in the form Go's reflection prints the record types.
constexpr std::string_view kProductTarget = "lib.ProductConfig";
constexpr std::string_view kDependencyTarget = "lib.DependencyConfig";
constexpr std::string_view kTableTarget = "map[string]*lib.DependencyConfig";

using Table = std::map<std::string, std::optional<DependencyConfig>>;

// A scalar where a collection belongs: null gives nullopt, anything else a wrong-kind error.
// Returns whether the value was null.
bool nullOrWrongKind(Decoder& decoder, const Node& node, std::string_view target) {
  if (node.kind == NodeKind::kScalar && decoder.Scalar(node).null) return true;
  decoder.WrongKind(node, target);
  return false;
}

// Sets field from value unless the value is of the wrong kind.
void decodeText(Decoder& decoder, NodeId value, std::string& field) {
  if (std::optional<std::string> text = decoder.Text(value)) field = std::move(*text);
}

// One dependency's value: a record, no record (null), or nullopt after a wrong-kind error.
std::optional<std::optional<DependencyConfig>> decodeDependency(Decoder& decoder, NodeId id) {
  AliasGuard guard;
  NodeId target = decoder.Follow(id, guard);
  const Node& node = decoder.At(target);
  if (node.kind != NodeKind::kMapping) {
    if (nullOrWrongKind(decoder, node, kDependencyTarget)) return std::optional<DependencyConfig>();
    return std::nullopt;
  }
  DependencyConfig record;
  EntryWalker walker(decoder, target);
  while (std::optional<EntryWalker::Entry> entry = walker.Next()) {
    std::optional<std::string> key = decoder.Text(entry->key);
    if (!key) continue;
    if (*key == "version")
      decodeText(decoder, entry->value, record.Version);
    else if (*key == "repository")
      decodeText(decoder, entry->value, record.Repository);
    else if (*key == "artifacts")
      decodeText(decoder, entry->value, record.Artifacts);
  }
  return std::optional<DependencyConfig>(std::move(record));
}

// The dependencies table: a mapping adds its entries to what is there, null empties it.
void decodeDependencies(Decoder& decoder, NodeId id, Table& table) {
  AliasGuard guard;
  NodeId target = decoder.Follow(id, guard);
  const Node& node = decoder.At(target);
  if (node.kind != NodeKind::kMapping) {
    if (nullOrWrongKind(decoder, node, kTableTarget)) table.clear();
    return;
  }
  EntryWalker walker(decoder, target);
  while (std::optional<EntryWalker::Entry> entry = walker.Next()) {
    std::optional<std::string> name = decoder.Text(entry->key);
    if (!name) continue;
    if (std::optional<std::optional<DependencyConfig>> record = decodeDependency(decoder, entry->value))
      table.insert_or_assign(std::move(*name), std::move(*record));
  }
}

void decodeProduct(Decoder& decoder, NodeId id, ProductConfig& config) {
  const Node& node = decoder.At(id);
  if (node.kind != NodeKind::kMapping) {
    if (nullOrWrongKind(decoder, node, kProductTarget)) config = ProductConfig();
    return;
  }
  EntryWalker walker(decoder, id);
  while (std::optional<EntryWalker::Entry> entry = walker.Next()) {
    std::optional<std::string> key = decoder.Text(entry->key);
    if (!key) continue;
    if (*key == "name")
      decodeText(decoder, entry->value, config.Name);
    else if (*key == "version")
      decodeText(decoder, entry->value, config.Version);
    else if (*key == "description")
      decodeText(decoder, entry->value, config.Description);
    else if (*key == "dependencies")
      decodeDependencies(decoder, entry->value, config.Dependencies);
  }
}

}  // namespace

ProductConfig DecodeManifest(std::string_view content) {
  ProductConfig config;
  Document document = ComposeFirstDocument(content);
  if (!document.hasRoot) return config;
  Decoder decoder(document);
  decodeProduct(decoder, document.root, config);
  decoder.Finish();
  return config;
}

}  // namespace yaml
