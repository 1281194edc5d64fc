#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/manifest/productConfig.h"

// A dependency name comes from the manifest, which may come from someone else's repository, and
// becomes a directory that we clone into and run programs in. These checks run before any task
// starts, so that a name that can't be carried out changes nothing on disk.

/// The error text when name is unsafe as a dependency directory under target: it holds a control
/// character, has a ".git" element in any letter case, or does not join to a directory strictly
/// inside target; nothing when it is safe.
std::optional<std::string> UnsafeDependencyName(std::string_view target, std::string_view name);

/// The error text for the first dependency of product, in name order, with an unsafe name.
std::optional<std::string> UnsafeDependencyNames(std::string_view target, const ProductConfig& product);

/// The error text naming two dependencies of product whose names join to the same directory under
/// target (api and api/, a/../b and b); nothing when every directory is distinct.
std::optional<std::string> SameDependencyDirectory(std::string_view target, const ProductConfig& product);
