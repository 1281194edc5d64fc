// pkt-line framing as a server sends it, read through short reads of every size, with unframed
// reads mixed in the way a raw pack follows the framed response.
#include "fuzzing.h"
#include "lib/git/errors.h"
#include "lib/git/wire/memoryReader.h"
#include "lib/git/wire/pktLine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::Input input(data, size);
  size_t chunk = input.Byte() % 32 + 1;
  size_t rawAfter = input.Byte();  // pkt-lines before switching to unframed reads; 255: never
  git::MemoryReader source(std::string(input.Rest()), chunk == 32 ? size_t{1} << 20 : chunk);
  git::PktLineReader reader(source);
  try {
    for (size_t n = 0;; ++n) {
      if (n == rawAfter) {
        std::byte buffer[4096];
        while (reader.ReadRaw(buffer) != 0) {
        }
        break;
      }
      std::optional<git::Pkt> pkt = reader.Next();
      if (!pkt) break;
      if (pkt->kind == git::PktKind::kData && pkt->data.size() > git::kMaxPktPayload) std::abort();
      (void)pkt->Line();
    }
  } catch (const git::Error&) {
  }
  return 0;
}
