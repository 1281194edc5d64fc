// Test-only driver of Clone for the end-to-end tests: cloneTool URL DESTINATION REFERENCE [progress].
// Prints "handle" or "none" after Clone returns; a failure ends the process inside Clone.
#include <csignal>
#include <cstdio>
#include <string>

#include "commands/develop/clone.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s URL DESTINATION REFERENCE [progress]\n", argv[0]);
    return 64;
  }
  std::signal(SIGPIPE, SIG_IGN);  // as the program does at start
  bool progress = argc > 4 && std::string(argv[4]) == "progress";
  auto handle = Clone(argv[1], argv[2], argv[3], progress ? CloneProgress::kShown : CloneProgress::kHidden);
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", handle ? "handle" : "none");
  return 0;
}
