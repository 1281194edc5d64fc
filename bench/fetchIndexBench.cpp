// Benchmark driver for storing and indexing a pack.
//
//   bench_fetchIndexBench index PACK_DIRECTORY < PACK
//       reads a pack from standard input in 64 KiB pieces, as a fetch hands them over, and indexes it
//       into PACK_DIRECTORY (what `git index-pack --stdin` does).
//   bench_fetchIndexBench fetch URL REFERENCE PACK_DIRECTORY
//       fetches REFERENCE one commit deep from URL, storing and indexing the pack as it arrives
//       (the transfer half of `git clone --depth 1 --single-branch --no-checkout`).
//
// Prints the pack's checksum and object count.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lib/git/errors.h"
#include "lib/git/protocol/fetch.h"
#include "lib/git/pack/indexer.h"
#include "lib/git/transport/transport.h"
#include "lib/git/transport/url.h"

namespace {

int indexFromStandardInput(const std::string& packDirectory) {
  git::PackIndexer indexer(packDirectory);
  std::vector<std::byte> buffer(64 << 10);
  while (true) {
    ssize_t n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::fprintf(stderr, "read: %s\n", std::strerror(errno));
      return 1;
    }
    if (n == 0) break;
    indexer.Append(std::span<const std::byte>(buffer.data(), static_cast<size_t>(n)));
  }
  git::PackInfo info = indexer.Finish();
  std::printf("pack %s: %u objects\n", info.checksum.Hex().c_str(), info.objectCount);
  return 0;
}

int fetchAndIndex(const std::string& url, const std::string& reference, const std::string& packDirectory) {
  std::unique_ptr<git::Transport> transport = git::OpenTransport(git::ParseUrl(url), git::ProtocolVersion::kV2);
  git::Advertisement advertisement = git::ListReferences(*transport, reference, git::FetchOptions{});
  const git::AdvertisedRef* ref = advertisement.Find(reference);
  if (ref == nullptr) throw git::Error("reference not found");
  git::PackIndexer indexer(packDirectory);
  git::FetchPack(
      *transport, advertisement, ref->id, [&](std::span<const std::byte> bytes) { indexer.Append(bytes); },
      git::FetchOptions{});
  git::PackInfo info = indexer.Finish();
  std::printf("pack %s: %u objects\n", info.checksum.Hex().c_str(), info.objectCount);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if (args.size() == 2 && args[0] == "index") return indexFromStandardInput(args[1]);
    if (args.size() == 4 && args[0] == "fetch") return fetchAndIndex(args[1], args[2], args[3]);
  } catch (const git::Error& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  }
  std::fprintf(stderr,
               "usage: bench_fetchIndexBench index PACK_DIRECTORY < PACK\n"
               "       bench_fetchIndexBench fetch URL REFERENCE PACK_DIRECTORY\n");
  return 2;
}
