#include "lib/git/wire/sideband.h"

#include <string>

#include "lib/git/errors.h"

namespace git {

bool Demultiplex(PktLineReader& reader, const ByteSink& pack, const ByteSink& progress) {
  while (std::optional<Pkt> pkt = reader.Next()) {
    if (pkt->kind == PktKind::kFlush) return true;
    if (pkt->kind != PktKind::kData) throw Error("protocol error: unexpected special pkt-line in side band");
    if (pkt->data.empty()) throw Error("protocol error: side-band pkt-line without a band");
    std::span<const std::byte> payload = pkt->data.subspan(1);
    switch (static_cast<int>(pkt->data[0])) {
      case 1:
        pack(payload);
        break;
      case 2:
        if (progress) progress(payload);
        break;
      case 3: {
        Pkt message{PktKind::kData, payload};
        throw Error("unexpected error: " + std::string(message.Line()));
      }
      default:
        throw Error("protocol error: bad side band " + std::to_string(static_cast<int>(pkt->data[0])));
    }
  }
  return false;
}

}  // namespace git
