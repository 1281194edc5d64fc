// The product manifest, as the file gives it: decoded, or refused with a yaml::Error.
#include "fuzzing.h"
#include "lib/yaml/errors.h"
#include "lib/manifest/decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    ProductConfig product = yaml::DecodeManifest(fuzzing::Text(data, size));
    (void)product;
  } catch (const yaml::Error&) {
  }
  return 0;
}
