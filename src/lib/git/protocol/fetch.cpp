#include "lib/git/protocol/fetch.h"

#include <unistd.h>

#include <array>

#include "lib/git/errors.h"
#include "lib/git/protocol/lsRefs.h"
#include "lib/git/protocol/negotiate.h"
#include "lib/git/wire/pktLine.h"
#include "lib/systemIo.h"

namespace git {

namespace {

// The server waits for our next request after each answer's flush-pkt; anything more would be lost
// with the reader, so it is a broken server.
void expectNothingMore(const PktLineReader& reader, std::string_view what) {
  if (reader.Buffered() != 0) throw Error("protocol error: data after the " + std::string(what));
}

std::vector<AdvertisedRef> lsRefs(Transport& transport, const Advertisement& capabilities,
                                  const std::vector<std::string>& prefixes, const FetchOptions& options) {
  std::string request = BuildLsRefsRequest(capabilities, prefixes, options.agent);
  PktLineReader reader(transport.Request(std::as_bytes(std::span(request))));
  std::vector<AdvertisedRef> refs = ParseLsRefs(reader);
  expectNothingMore(reader, "reference listing");
  return refs;
}

}  // namespace

Advertisement ListReferences(Transport& transport, std::string_view reference, const FetchOptions& options) {
  PktLineReader reader(transport.Advertisement());
  Advertisement advertisement = ParseAdvertisement(reader);
  expectNothingMore(reader, advertisement.version == ProtocolVersion::kV2 ? "capability advertisement"
                                                                          : "reference advertisement");
  if (advertisement.version == ProtocolVersion::kV2) {
    if (!advertisement.HasCapability("ls-refs") || !advertisement.HasCapability("fetch"))
      throw Error("protocol error: the server offers no ls-refs and fetch commands");
    // The tags are listed too: those whose objects arrive with the pack are kept, as in version 0;
    // and HEAD, whose target decides whether the remote's HEAD is recorded.
    std::vector<std::string> prefixes = {std::string(reference), "refs/tags/"};
    if (reference != "HEAD") prefixes.insert(prefixes.begin(), "HEAD");
    advertisement.refs = lsRefs(transport, advertisement, prefixes, options);
    const AdvertisedRef* head = advertisement.Find("HEAD");
    if (reference == "HEAD" && head && !head->symrefTarget) {
      // A HEAD that names no branch is matched to a branch holding its commit.
      for (AdvertisedRef& branch : lsRefs(transport, advertisement, {"refs/heads/"}, options))
        advertisement.refs.push_back(std::move(branch));
    }
    // Nothing matched: whether the repository has any reference at all decides the error.
    if (advertisement.refs.empty()) advertisement.refs = lsRefs(transport, advertisement, {}, options);
  }
  if (advertisement.refs.empty()) throw Error("remote repository is empty");
  return advertisement;
}

FetchResult FetchPack(Transport& transport, const Advertisement& advertisement, const ObjectId& want,
                      const ByteSink& pack, const FetchOptions& options) {
  UploadRequest wanted{want, static_cast<bool>(options.progress), options.agent};
  FetchResult result;
  if (advertisement.version == ProtocolVersion::kV2) {
    std::string request = BuildFetchCommand(advertisement, wanted);
    PktLineReader reader(transport.Request(std::as_bytes(std::span(request))));
    result.shallow = ReadFetchResponse(reader).shallow;
    result.hungUp = !Demultiplex(reader, pack, options.progress);
    return result;
  }
  UploadRequestBytes request = BuildUploadRequest(advertisement, wanted);
  PktLineReader reader(transport.Request(std::as_bytes(std::span(request.bytes))));
  result.shallow = ReadUploadResponse(reader).shallow;
  if (request.framing == PackFraming::kRaw) {
    std::array<std::byte, 65536> buffer;
    while (size_t n = reader.ReadRaw(buffer)) pack(std::span<const std::byte>(buffer.data(), n));
  } else {
    result.hungUp = !Demultiplex(reader, pack, options.progress);
  }
  return result;
}

}  // namespace git
