#pragma once

#include <map>
#include <optional>
#include <string>

/// One dependency of the product manifest.
struct DependencyConfig {
  std::string Version;
  std::string Repository;  ///< the URL the dependency is cloned from
  std::string Artifacts;

  bool operator==(const DependencyConfig&) const = default;
};

/// The decoded product manifest. A dependency name may map to no record (an empty or null entry).
/// The table keeps no order that anything may rely on.
struct ProductConfig {
  std::string Name;
  std::string Version;
  std::string Description;
  std::map<std::string, std::optional<DependencyConfig>> Dependencies;
};
