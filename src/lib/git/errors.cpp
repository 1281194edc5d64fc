#include "lib/git/errors.h"

#include "lib/systemError.h"

namespace git {

void ThrowSystem(const std::string& what, const std::string& path, int error) {
  throw Error(what + " " + path + ": " + SystemText(error));
}

}  // namespace git
