// Times decoding of a generated product manifest with many dependencies.
// Usage: bench_manifestBench [dependencies] [rounds]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "lib/manifest/decode.h"

namespace {

std::string manifest(int dependencies) {
  std::string text =
      "name: bench\nversion: 1.10\ndescription: generated\n"
      "defaults: &defaults\n  version: 1.0.0\n  artifacts: dist\n"
      "dependencies:\n";
  for (int i = 0; i < dependencies; ++i) {
    std::string name = "service-" + std::to_string(i);
    text += "  " + name + ":\n";
    if (i % 4 == 0) text += "    <<: *defaults\n";
    text += "    version: \"2." + std::to_string(i) + "\"\n";
    text += "    repository: git@git.example.com:product/" + name + ".git\n";
    if (i % 3 == 0) text += "    artifacts: build/" + name + "\n";
    if (i % 5 == 0) text += "    owner: team-" + std::to_string(i % 7) + "\n";
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  int dependencies = argc > 1 ? std::atoi(argv[1]) : 10'000;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 20;
  std::string text = manifest(dependencies);
  double best = 1e9, total = 0;
  size_t decoded = 0;
  for (int round = 0; round < rounds; ++round) {
    auto start = std::chrono::steady_clock::now();
    ProductConfig config = yaml::DecodeManifest(text);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    decoded = config.Dependencies.size();
    best = seconds < best ? seconds : best;
    total += seconds;
  }
  std::printf(
      "manifest: %d dependencies, %zu bytes, %zu decoded; best %.1f ms, mean %.1f ms over %d rounds\n",
      dependencies, text.size(), decoded, best * 1e3, total / rounds * 1e3, rounds);
  return decoded == static_cast<size_t>(dependencies) ? 0 : 1;
}
