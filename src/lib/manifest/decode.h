#pragma once

#include <string_view>

#include "lib/manifest/productConfig.h"

namespace yaml {

/// Decodes the product manifest from the bytes of its file: the first document only, keys matched
/// exactly, every scalar taken as the text it was written as. Throws yaml::Error with the
/// user-visible text for a syntax error, a bad alias, merge, tag or base64 value, or with the
/// collected "yaml: unmarshal errors:" list for values of the wrong kind.
ProductConfig DecodeManifest(std::string_view content);

}  // namespace yaml
