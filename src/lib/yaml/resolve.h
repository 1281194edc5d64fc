#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/yaml/node.h"

namespace yaml {

/// The tag of a scalar under YAML 1.1 resolution, checked against its explicit tag.
struct Resolution {
  /// The full tag: the explicit one when written (float stays float for an integer text), else
  /// the implicit type of the text. Points into the explicit tag passed in or at a constant.
  std::string_view tag;
  /// Whether the scalar stands for null.
  bool null = false;
};

/// Resolves a scalar node as YAML 1.1 does: quoted and block scalars are strings, plain ones are
/// null, bool, int, float, timestamp or str by their text; a known explicit tag must fit the text
/// ("yaml: cannot decode !!str `x` as a !!int" otherwise), an unknown one is taken as written.
/// tag is the explicit tag in full or empty; plainImplicit as in Node.
Resolution ResolveScalar(std::string_view tag, std::string_view value, bool plainImplicit);

/// The implicit YAML 1.1 tag of a text, as a plain scalar would resolve; timestamps are
/// recognised only when allowTimestamp.
std::string_view ImplicitTag(std::string_view text, bool allowTimestamp = true);

/// A tag in the standard short form: "tag:yaml.org,2002:x" becomes "!!x", others stay.
std::string ShortTag(std::string_view tag);

/// Base64 with padding as "!!binary" holds it; line breaks are skipped. nullopt when invalid.
std::optional<std::string> DecodeBase64(std::string_view text);

}  // namespace yaml
