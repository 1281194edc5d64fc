// git's delta format applied to a base: every copy inside the base, every insert inside the
// delta, the result exactly its declared size.
#include <cstdlib>

#include "fuzzing.h"
#include "lib/git/pack/delta.h"
#include "lib/git/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::Input input(data, size);
  std::string_view base = input.Take(input.Short());
  std::string_view delta = input.Rest();
  std::span<const std::byte> bytes = std::as_bytes(std::span<const char>(delta));
  try {
    git::DeltaSizes sizes = git::ReadDeltaSizes(bytes);
    std::string result = git::ApplyDelta(base, bytes);
    if (result.size() != sizes.resultSize || sizes.baseSize != base.size()) std::abort();
  } catch (const git::Error&) {
  }
  return 0;
}
