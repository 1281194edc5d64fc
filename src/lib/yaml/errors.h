#pragma once

#include <stdexcept>
#include <string>

namespace yaml {

/// Every failure of reading or decoding a YAML document. what() is the user-visible text,
/// byte-exact, beginning with "yaml: ".
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace yaml
