#pragma once

#include <map>
#include <string>
#include <string_view>

namespace cmdline {

/// What an action receives: the values of the running subcommand's flags, answered by name.
class Context {
 public:
  Context() = default;
  Context(std::map<std::string, std::string, std::less<>> texts, std::map<std::string, bool, std::less<>> switches)
      : texts_(std::move(texts)), switches_(std::move(switches)) {}

  /// The text value of a flag (its default when not given); empty when there is no such text flag.
  std::string String(std::string_view name) const {
    auto it = texts_.find(name);
    return it == texts_.end() ? std::string() : it->second;
  }

  /// The value of a switch; false when not given or when there is no such switch.
  bool Bool(std::string_view name) const {
    auto it = switches_.find(name);
    return it != switches_.end() && it->second;
  }

 private:
  std::map<std::string, std::string, std::less<>> texts_;
  std::map<std::string, bool, std::less<>> switches_;
};

}  // namespace cmdline
