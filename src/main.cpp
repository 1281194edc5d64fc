#include <string>

#include "lib/cli.h"

extern const std::string Version;
extern const std::string Build;

int main(int, char**) {
  Catchy("%s v%s (%s)\n", "velmora", Version.c_str(), Build.c_str());
  return 0;
}
