#pragma once

#include <string_view>

#include "lib/yaml/node.h"

namespace yaml {

/// Collections may nest this deep; libyaml's scanner slows down quadratically with flow depth.
inline constexpr int kMaxDepth = 1000;

/// Parses the first document of a YAML stream into a node tree; later documents are not read.
/// An empty stream gives a document without a root. Aliases are linked to their anchors, never
/// copied. Throws yaml::Error for a syntax error, an unknown anchor or nesting beyond kMaxDepth.
Document ComposeFirstDocument(std::string_view input);

}  // namespace yaml
