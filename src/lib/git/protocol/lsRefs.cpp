#include "lib/git/protocol/lsRefs.h"

#include "lib/git/errors.h"

namespace git {

namespace {

[[noreturn]] void malformed(std::string_view line) {
  throw Error("protocol error: bad ls-refs line \"" + Printable(line.substr(0, 100)) + "\"");
}

ObjectId idOf(std::string_view line, std::string_view hex) {
  std::optional<ObjectId> id = ObjectId::FromHex(hex);
  if (!id) malformed(line);
  return *id;
}

}  // namespace

std::string CommandHeader(const Advertisement& capabilities, std::string_view command, std::string_view agent) {
  std::string out;
  AppendPktLine(out, "command=" + std::string(command) + "\n");
  if (!agent.empty() && capabilities.HasCapability("agent")) AppendPktLine(out, "agent=" + std::string(agent) + "\n");
  if (std::optional<std::string_view> format = capabilities.CapabilityValue("object-format"))
    AppendPktLine(out, "object-format=" + std::string(*format) + "\n");
  AppendDelim(out);
  return out;
}

std::string BuildLsRefsRequest(const Advertisement& capabilities, const std::vector<std::string>& prefixes,
                               std::string_view agent) {
  std::string out = CommandHeader(capabilities, "ls-refs", agent);
  AppendPktLine(out, "peel\n");
  AppendPktLine(out, "symrefs\n");
  for (const std::string& prefix : prefixes) AppendPktLine(out, "ref-prefix " + prefix + "\n");
  AppendFlush(out);
  return out;
}

std::vector<AdvertisedRef> ParseLsRefs(PktLineReader& reader) {
  std::vector<AdvertisedRef> refs;
  while (true) {
    std::optional<Pkt> pkt = reader.Next();
    if (!pkt) throw Error("the server closed the connection during the reference listing");
    if (pkt->kind == PktKind::kFlush) return refs;
    std::string_view line = pkt->Line();
    if (pkt->kind != PktKind::kData) throw Error("protocol error: unexpected special pkt-line in the reference listing");
    if (line.starts_with("ERR ")) throw Error("unexpected error: " + std::string(line.substr(4)));
    if (line.size() < 42 || line[40] != ' ') malformed(line);
    AdvertisedRef ref{{}, idOf(line, line.substr(0, 40)), std::nullopt, std::nullopt};
    std::string_view rest = line.substr(41);
    size_t space = rest.find(' ');
    ref.name = std::string(rest.substr(0, space));
    if (ref.name.empty()) malformed(line);
    while (space != std::string_view::npos) {
      rest.remove_prefix(space + 1);
      space = rest.find(' ');
      std::string_view attribute = rest.substr(0, space);
      if (attribute.starts_with("symref-target:")) {
        ref.symrefTarget = std::string(attribute.substr(14));
      } else if (attribute.starts_with("peeled:")) {
        ref.peeled = idOf(line, attribute.substr(7));
      }
      // Attributes this client does not know are left alone, as the protocol asks.
    }
    refs.push_back(std::move(ref));
  }
}

}  // namespace git
