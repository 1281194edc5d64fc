#include "lib/git/protocol/negotiate.h"

#include <algorithm>
#include <array>

#include "lib/git/errors.h"
#include "lib/git/protocol/lsRefs.h"

namespace git {

namespace {

std::optional<Pkt> nextLine(PktLineReader& reader, std::string_view what) {
  std::optional<Pkt> pkt = reader.Next();
  if (!pkt) throw Error("the server closed the connection during the " + std::string(what));
  if (pkt->kind == PktKind::kData && pkt->Text().starts_with("ERR "))
    throw Error("unexpected error: " + std::string(pkt->Line().substr(4)));
  return pkt;
}

ObjectId idAfter(std::string_view line, size_t prefix) {
  std::optional<ObjectId> id = ObjectId::FromHex(line.substr(prefix, 40));
  if (!id || (line.size() > prefix + 40 && line[prefix + 40] != ' '))
    throw Error("protocol error: bad line \"" + Printable(line.substr(0, 100)) + "\"");
  return *id;
}

// The sections a fetch answer may hold after the request's "done", in the order they come.
constexpr std::array<std::string_view, 3> kAfterDone = {"shallow-info", "packfile-uris", "packfile"};

}  // namespace

UploadRequestBytes BuildUploadRequest(const Advertisement& advertisement, const UploadRequest& request) {
  if (!advertisement.HasCapability("shallow")) throw Error("server does not support shallow clients");
  std::string capabilities;
  auto use = [&](std::string_view capability) {
    capabilities += ' ';
    capabilities += capability;
  };
  PackFraming framing = PackFraming::kRaw;
  if (advertisement.HasCapability("side-band-64k")) {
    use("side-band-64k");
    framing = PackFraming::kSideBand64k;
  } else if (advertisement.HasCapability("side-band")) {
    use("side-band");
    framing = PackFraming::kSideBand;
  }
  if (advertisement.HasCapability("ofs-delta")) use("ofs-delta");
  use("shallow");
  // A clone has no objects of its own, so a server sends no pack that is thin; servers that insist
  // on the offer (dulwich) get it as git gives it.
  if (advertisement.HasCapability("thin-pack")) use("thin-pack");
  if (advertisement.HasCapability("include-tag")) use("include-tag");
  if (!request.progress && advertisement.HasCapability("no-progress")) use("no-progress");
  if (!request.agent.empty() && advertisement.HasCapability("agent")) use("agent=" + request.agent);

  UploadRequestBytes out{{}, framing};
  AppendPktLine(out.bytes, "want " + request.want.Hex() + capabilities + "\n");
  AppendPktLine(out.bytes, "deepen 1\n");
  AppendFlush(out.bytes);
  AppendPktLine(out.bytes, "done\n");
  return out;
}

std::string BuildFetchCommand(const Advertisement& capabilities, const UploadRequest& request) {
  if (!capabilities.CommandHasFeature("fetch", "shallow"))
    throw Error("server does not support shallow clients");
  std::string out = CommandHeader(capabilities, "fetch", request.agent);
  AppendPktLine(out, "thin-pack\n");
  if (!request.progress) AppendPktLine(out, "no-progress\n");
  AppendPktLine(out, "include-tag\n");
  AppendPktLine(out, "ofs-delta\n");
  AppendPktLine(out, "deepen 1\n");
  AppendPktLine(out, "want " + request.want.Hex() + "\n");
  AppendPktLine(out, "done\n");
  AppendFlush(out);
  return out;
}

ShallowUpdate ReadFetchResponse(PktLineReader& reader) {
  ShallowUpdate out;
  size_t allowed = 0;  // the first of kAfterDone still allowed
  while (true) {
    std::optional<Pkt> header = nextLine(reader, "fetch answer");
    if (header->kind != PktKind::kData)
      throw Error("protocol error: the fetch answer ends without a packfile section");
    // A copy: the section's lines are read below, and a read may reuse the room the name was in.
    const std::string section(header->Line());
    // Acknowledgments answer a request without "done"; wanted-refs answers "want-ref" lines. The
    // request sent neither, so a server that answers them is answering someone else.
    if (section == "acknowledgments")
      throw Error("protocol error: acknowledgments section after \"done\" in the fetch answer");
    if (section == "wanted-refs")
      throw Error(
          "protocol error: wanted-refs section in the fetch answer, but no reference was asked for by name");
    auto known = std::find(kAfterDone.begin(), kAfterDone.end(), section);
    if (known == kAfterDone.end())
      throw Error("protocol error: unknown section \"" + Printable(section.substr(0, 100)) +
                  "\" in the fetch answer");
    const size_t at = static_cast<size_t>(known - kAfterDone.begin());
    if (at < allowed)
      throw Error("protocol error: " + std::string(section) + " section out of order in the fetch answer");
    allowed = at + 1;
    if (section == "packfile") return out;
    while (true) {
      std::optional<Pkt> pkt = nextLine(reader, section);
      if (pkt->kind == PktKind::kDelim) break;
      if (pkt->kind != PktKind::kData)
        throw Error("protocol error: the fetch answer ends without a packfile section");
      std::string_view line = pkt->Line();
      if (section != "shallow-info") continue;  // packfile-uris: not asked for, and none are fetched
      if (line.starts_with("shallow ")) {
        out.shallow.push_back(idAfter(line, 8));
      } else if (line.starts_with("unshallow ")) {
        throw Error("protocol error: shallow-info unshallows " + idAfter(line, 10).Hex() +
                    ", which this clone does not have");
      } else {
        throw Error("protocol error: bad line \"" + Printable(line.substr(0, 100)) + "\" in shallow-info");
      }
    }
  }
}

ShallowUpdate ReadUploadResponse(PktLineReader& reader) {
  ShallowUpdate out;
  while (true) {
    std::optional<Pkt> pkt = nextLine(reader, "shallow update");
    if (pkt->kind == PktKind::kFlush) break;
    std::string_view line = pkt->Line();
    if (line.starts_with("shallow ")) {
      out.shallow.push_back(idAfter(line, 8));
    } else if (line.starts_with("unshallow ")) {
      throw Error("protocol error: shallow update unshallows " + idAfter(line, 10).Hex() +
                  ", which this clone does not have");
    } else {
      throw Error("protocol error: bad line \"" + Printable(line.substr(0, 100)) + "\" in shallow update");
    }
  }
  std::optional<Pkt> pkt = nextLine(reader, "acknowledgements");
  std::string_view line = pkt->Line();
  if (pkt->kind == PktKind::kData && line == "NAK") return out;
  // An ACK after "done" names a common base, and only under multi_ack; a clone offers no base and
  // asks for no multi_ack, so NAK is the one answer.
  if (pkt->kind == PktKind::kData && line.starts_with("ACK ")) {
    idAfter(line, 4);
    throw Error(
        "protocol error: ACK after \"done\" in the acknowledgements, but this clone offered no object "
        "in common");
  }
  throw Error("protocol error: bad line \"" + Printable(line.substr(0, 100)) + "\" in acknowledgements");
}

}  // namespace git
