// Benchmark driver for the whole clone: transfer, indexing, checkout and index.
//
//   bench_cloneBench URL DESTINATION [REFERENCE]
//
// Clones REFERENCE (default refs/heads/develop) of URL into DESTINATION with no progress and
// prints the commit it checked out.
#include <csignal>
#include <cstdio>
#include <string>

#include "lib/git/clone.h"
#include "lib/git/errors.h"
#include "lib/platform.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_cloneBench URL DESTINATION [REFERENCE]\n");
    return 2;
  }
  // The process set-up the program does before its clones start.
  std::signal(SIGPIPE, SIG_IGN);
  platform::TuneAllocator();
  git::CloneOptions options;
  options.destination = argv[2];
  options.reference = argc > 3 ? argv[3] : "refs/heads/develop";
  try {
    options.url = git::PrepareClone(options.destination, argv[1]);
    git::CloneResult result = git::CloneRepository(options);
    std::printf("%s %s\n", result.branch.c_str(), result.commit.Hex().c_str());
  } catch (const git::Error& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  }
  return 0;
}
