// A server's reference advertisement (version 0, or version 2's capabilities followed by an
// ls-refs answer): parsed, its references resolved the way a clone resolves them, and a request
// built from what it offers.
#include "fuzzing.h"
#include "lib/git/protocol/advertisement.h"
#include "lib/git/errors.h"
#include "lib/git/wire/memoryReader.h"
#include "lib/git/protocol/lsRefs.h"
#include "lib/git/protocol/negotiate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  git::MemoryReader source(std::string(fuzzing::Text(data, size)), 997);
  git::PktLineReader reader(source);
  try {
    git::Advertisement advertisement = git::ParseAdvertisement(reader);
    if (advertisement.version == git::ProtocolVersion::kV2) advertisement.refs = git::ParseLsRefs(reader);
    for (std::string_view name : {"HEAD", "refs/heads/develop", "refs/heads/master", "refs/tags/v1"}) {
      std::optional<git::ResolvedRef> resolved = git::ResolveReference(advertisement, name);
      if (!resolved) continue;
      git::UploadRequest wanted{resolved->id, name == "HEAD", "velmora/0000000"};
      std::string request = advertisement.version == git::ProtocolVersion::kV2
                                ? git::BuildFetchCommand(advertisement, wanted)
                                : git::BuildUploadRequest(advertisement, wanted).bytes;
      // The request we would send must itself be well-formed pkt-lines.
      git::MemoryReader echo(request);
      git::PktLineReader check(echo);
      while (check.Next()) {
      }
    }
  } catch (const git::Error&) {
  }
  return 0;
}
