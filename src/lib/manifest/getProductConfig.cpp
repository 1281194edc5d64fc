#include "lib/manifest/getProductConfig.h"

#include "lib/fatal.h"
#include "lib/manifest/readFile.h"
#include "lib/yaml/errors.h"
#include "lib/manifest/decode.h"

ProductConfig GetProductConfig(const std::string& path) {
  std::string content = ReadFile(path);
  try {
    return yaml::DecodeManifest(content);
  } catch (const yaml::Error& error) {
    Fatal(error.what());
  }
}
