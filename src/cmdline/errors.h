#pragma once

#include <stdexcept>
#include <string>

namespace cmdline {

/// Base of every error the command-line layer raises; what() is the text the user sees.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// A flag the parser rejects: an undefined name, a missing value, a bad switch value, bad syntax.
class FlagError : public Error {
 public:
  using Error::Error;
};

/// Two different names of one flag given in the same argument list.
class TwoFormsError : public Error {
 public:
  using Error::Error;
};

}  // namespace cmdline
