#include "lib/git/wire/sideband.h"

#include <string>

#include "lib/git/errors.h"

namespace git {

bool Demultiplex(PktLineReader& reader, const ByteSink& pack, const ByteSink& progress) {
  while (std::optional<PktLineReader::Header> header = reader.NextHeader()) {
    if (header->kind == PktKind::kFlush) return true;
    if (header->kind != PktKind::kData) throw Error("protocol error: unexpected special pkt-line in side band");
    if (header->payload == 0) throw Error("protocol error: side-band pkt-line without a band");
    int band = static_cast<int>(reader.ReadPayload(1)[0]);
    size_t left = header->payload - 1;
    if (band == 1) {
      // The pack goes on in pieces as they are read, never moved up in the buffer to lie whole.
      while (left > 0) {
        std::span<const std::byte> piece = reader.ReadPayload(left);
        pack(piece);
        left -= piece.size();
      }
      continue;
    }
    std::span<const std::byte> payload = reader.ReadPayloadWhole(left);
    switch (band) {
      case 2:
        if (progress) progress(payload);
        break;
      case 3: {
        Pkt message{PktKind::kData, payload};
        throw Error("unexpected error: " + std::string(message.Line()));
      }
      default:
        throw Error("protocol error: bad side band " + std::to_string(band));
    }
  }
  return false;
}

}  // namespace git
