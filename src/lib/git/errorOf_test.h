#pragma once

// The text of the git::Error a step raises: the unit tests compare fault texts byte for byte.

#include <string>

#include "lib/git/errors.h"

namespace git::testing {

/// The text of the git::Error that step() throws, or "" when it completes.
template <class Step>
std::string ErrorOf(Step&& step) {
  try {
    step();
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

}  // namespace git::testing
