#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace cmdline {

/// What an action receives: the values of the running subcommand's flags, answered by name, and the
/// positional arguments left over after its flags.
class Context {
 public:
  Context() = default;
  Context(std::map<std::string, std::string, std::less<>> texts,
          std::map<std::string, bool, std::less<>> switches, std::vector<std::string> args = {})
      : texts_(std::move(texts)), switches_(std::move(switches)), args_(std::move(args)) {}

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

  /// The positional arguments that follow the flags, in order.
  const std::vector<std::string>& Args() const { return args_; }

 private:
  std::map<std::string, std::string, std::less<>> texts_;
  std::map<std::string, bool, std::less<>> switches_;
  std::vector<std::string> args_;
};

}  // namespace cmdline
