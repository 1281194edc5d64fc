#include "lib/config.h"

#include "lib/fatal.h"
#include "lib/files.h"
#include "lib/yaml/errors.h"
#include "lib/yaml/manifest.h"

ProductConfig GetProductConfig(const std::string& path) {
  std::string content = ReadFile(path);
  try {
    return yaml::DecodeManifest(content);
  } catch (const yaml::Error& error) {
    Fatal(error.what());
  }
}
