#include "lib/git/protocol/fetch.h"

#include <unistd.h>

#include <array>

#include "lib/systemIo.h"
#include "lib/git/errors.h"
#include "lib/git/protocol/negotiate.h"
#include "lib/git/wire/pktLine.h"

namespace git {

ByteSink StandardOutputProgress() {
  return [](std::span<const std::byte> bytes) {
    WriteAll(STDOUT_FILENO, {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
  };
}

Advertisement ReadAdvertisement(Transport& transport) {
  PktLineReader reader(transport.Advertisement());
  Advertisement advertisement = ParseAdvertisement(reader);
  // The server waits for our request after its flush-pkt; anything more would be lost with this
  // reader, so it is a broken server.
  if (reader.Buffered() != 0) throw Error("protocol error: data after the reference advertisement");
  if (advertisement.refs.empty()) throw Error("remote repository is empty");
  return advertisement;
}

std::vector<ObjectId> FetchPack(Transport& transport, const Advertisement& advertisement,
                                const ObjectId& want, const ByteSink& pack, const FetchOptions& options) {
  UploadRequestBytes request = BuildUploadRequest(
      advertisement, UploadRequest{want, static_cast<bool>(options.progress), options.agent});
  PktLineReader reader(transport.Request(std::as_bytes(std::span(request.bytes))));
  ShallowUpdate update = ReadUploadResponse(reader);
  if (request.framing == PackFraming::kRaw) {
    std::array<std::byte, 65536> buffer;
    while (size_t n = reader.ReadRaw(buffer)) pack(std::span<const std::byte>(buffer.data(), n));
  } else {
    Demultiplex(reader, pack, options.progress);
  }
  return update.shallow;
}

}  // namespace git
