#pragma once

#include <stdexcept>
#include <string>

namespace git {

/// Every failure of the git client. what() is the user-visible text, byte-exact, with any URL
/// password already left out.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// The destination's .git already holds a HEAD: Clone warns instead of failing.
class AlreadyExists : public Error {
 public:
  AlreadyExists() : Error("repository already exists") {}
};

}  // namespace git
