/*
 * Turns the packets that open an upload-pack session into an Advertisement and answers questions
 * about it. ParseAdvertisement handles versions 0 and 1 itself and passes the reader to
 * parseCapabilities on "version 2"; both stop at the flush-pkt and share the final object-format
 * check. The lookups then work on the stored lists alone. For HEAD they prefer a symref=HEAD:
 * capability, then the entry's symrefTarget, and compare object ids only when neither settles it.
 */
#include "lib/git/protocol/advertisement.h"

#include <array>

#include "lib/git/errors.h"

namespace git {

namespace {

constexpr std::string_view kPeeledSuffix = "^{}";

// Quotes at most the first 100 bytes, so that a long line cannot swell the message, and passes
// them through Printable since they may hold NULs or other control bytes.
[[noreturn]] void malformed(std::string_view line) {
  throw Error("protocol error: bad reference advertisement line \"" + Printable(line.substr(0, 100)) + "\"");
}

// "ERR <message>" from a server that refuses the session. git daemon says "access denied or
// repository not exported" (or "no such repository" with informative errors) for a path it does
// not serve.
[[noreturn]] void serverRefused(std::string_view message) {
  // Matched anywhere in the message and case-sensitively: "access denied or repository not
  // exported: /x" contains "not exported". Text that matches none of these reaches the caller as
  // an unexpected error.
  static constexpr std::array<std::string_view, 5> kNotFound = {
      "not found", "not exported", "no such repository", "does not appear to be a git repository",
      "does not exist"};
  for (std::string_view phrase : kNotFound)
    if (message.find(phrase) != std::string_view::npos) throw Error("repository not found");
  throw Error("unexpected error: " + std::string(message));
}

// Only hex is parsed; line is there so that the error can quote the whole line.
ObjectId idOf(std::string_view line, std::string_view hex) {
  std::optional<ObjectId> id = ObjectId::FromHex(hex);
  if (!id) malformed(line);
  return *id;
}

std::vector<std::string> splitCapabilities(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    size_t space = text.find(' ');
    std::string_view word = text.substr(0, space);
    // Doubled, leading or trailing spaces give empty words, which are dropped: "a  b" yields "a"
    // and "b".
    if (!word.empty()) out.emplace_back(word);
    if (space == std::string_view::npos) break;
    text.remove_prefix(space + 1);
  }
  return out;
}

}  // namespace

bool Advertisement::HasCapability(std::string_view name) const {
  for (const std::string& capability : capabilities) {
    std::string_view c = capability;
    // The name must end the capability or be followed by '=', so "side-band" does not match
    // "side-band-64k".
    if (c == name || (c.starts_with(name) && c.size() > name.size() && c[name.size()] == '=')) return true;
  }
  return false;
}

// A bare capability has no value and is passed over. The view returned points into capabilities,
// so it must not outlive that list or a change to it.
std::optional<std::string_view> Advertisement::CapabilityValue(std::string_view name) const {
  for (const std::string& capability : capabilities) {
    std::string_view c = capability;
    if (c.starts_with(name) && c.size() > name.size() && c[name.size()] == '=')
      return c.substr(name.size() + 1);
  }
  return std::nullopt;
}

bool Advertisement::CommandHasFeature(std::string_view command, std::string_view feature) const {
  std::optional<std::string_view> value = CapabilityValue(command);
  if (!value) return false;
  // Compares whole words: "fetch=shallow wait-for-done" offers "shallow" but not "wait".
  for (const std::string& word : splitCapabilities(*value))
    if (word == feature) return true;
  return false;
}

const AdvertisedRef* Advertisement::Find(std::string_view name) const {
  for (const AdvertisedRef& ref : refs)
    if (ref.name == name) return &ref;
  return nullptr;
}

namespace {

// Version 2: "key[=value]" lines up to the flush-pkt.
Advertisement parseCapabilities(PktLineReader& reader) {
  Advertisement out;
  out.version = ProtocolVersion::kV2;
  while (true) {
    std::optional<Pkt> pkt = reader.Next();
    if (!pkt) throw Error("the server closed the connection during the capability advertisement");
    if (pkt->kind == PktKind::kFlush) break;
    std::string_view line = pkt->Line();
    if (pkt->kind != PktKind::kData || line.empty())
      throw Error("protocol error: bad capability advertisement line \"" + Printable(line.substr(0, 100)) +
                  "\"");
    if (line.starts_with("ERR ")) serverRefused(line.substr(4));
    // Kept whole, spaces included, because CommandHasFeature splits the value later.
    out.capabilities.emplace_back(line);
  }
  return out;
}

}  // namespace

Advertisement ParseAdvertisement(PktLineReader& reader) {
  Advertisement out;
  // Stays true past a "version 1" line, so that the line after it is still searched for
  // capabilities. The first shallow or reference line clears it.
  bool first = true;
  while (true) {
    std::optional<Pkt> pkt = reader.Next();
    if (!pkt) {
      // upload-pack for a path that holds no repository dies with nothing on its output.
      if (first) throw Error("repository not found");
      throw Error("the server closed the connection during the reference advertisement");
    }
    if (pkt->kind == PktKind::kFlush) break;
    if (pkt->kind != PktKind::kData)
      throw Error("protocol error: unexpected special pkt-line in reference advertisement");
    std::string_view line = pkt->Line();
    if (line.starts_with("ERR ")) serverRefused(line.substr(4));
    if (first && line == "version 1") continue;
    if (first && line == "version 2") {
      // Replaces the whole result and has already consumed the flush-pkt, so the loop must end
      // here rather than read on.
      out = parseCapabilities(reader);
      break;
    }
    if (first && line.starts_with("version "))
      throw Error("protocol error: unsupported protocol " + std::string(line));
    if (line.starts_with("shallow ")) {
      out.shallow.push_back(idOf(line, line.substr(8)));
      first = false;
      continue;
    }
    std::string_view body = line;
    if (first) {
      size_t nul = line.find('\0');
      // The NUL is required on the first reference line even when no capabilities follow it.
      if (nul == std::string_view::npos) malformed(line);
      out.capabilities = splitCapabilities(line.substr(nul + 1));
      body = line.substr(0, nul);
    }
    // 40 hex digits, a space and at least one character of name make 42.
    if (body.size() < 42 || body[40] != ' ') malformed(line);
    ObjectId id = idOf(line, body.substr(0, 40));
    std::string_view name = body.substr(41);
    if (name.empty()) malformed(line);
    // The placeholder of an empty repository: its capabilities are kept but no reference is added.
    // It is tested before the peeled suffix, since its name ends in "^{}" too.
    if (first && name == "capabilities^{}") {
      if (!id.IsZero()) malformed(line);
      first = false;
      continue;
    }
    first = false;
    if (name.ends_with(kPeeledSuffix)) {
      name.remove_suffix(kPeeledSuffix.size());
      // A peeled line must directly follow its own tag and may come once: "refs/tags/v1^{}" is
      // accepted only while the last reference is an unpeeled "refs/tags/v1".
      if (out.refs.empty() || out.refs.back().name != name || out.refs.back().peeled) malformed(line);
      out.refs.back().peeled = id;
      continue;
    }
    out.refs.push_back(AdvertisedRef{std::string(name), id, std::nullopt, std::nullopt});
  }
  // A server that names no object format is accepted, as the absent value skips the check.
  if (std::optional<std::string_view> format = out.CapabilityValue("object-format");
      format && *format != "sha1")
    throw Error("unsupported object format " + std::string(*format));
  return out;
}

std::optional<ResolvedRef> ResolveReference(const Advertisement& advertisement, std::string_view name) {
  const AdvertisedRef* ref = advertisement.Find(name);
  if (name != "HEAD") {
    if (!ref) return std::nullopt;
    return ResolvedRef{ref->name, ref->id};
  }
  for (const std::string& capability : advertisement.capabilities) {
    std::string_view c = capability;
    if (!c.starts_with("symref=HEAD:")) continue;
    // 12 is the length of "symref=HEAD:". A target that is not listed gives no object id, so the
    // search goes on and may fall back to HEAD's own entry.
    const AdvertisedRef* target = advertisement.Find(c.substr(12));
    if (target) return ResolvedRef{target->name, target->id};
  }
  if (!ref) return std::nullopt;
  // The target itself need not be listed: a version-2 listing of HEAD alone names it.
  if (ref->symrefTarget) return ResolvedRef{*ref->symrefTarget, ref->id};
  // An older server names no symbolic target: take the branch that holds HEAD's object.
  if (const AdvertisedRef* master = advertisement.Find("refs/heads/master"); master && master->id == ref->id)
    return ResolvedRef{master->name, master->id};
  // When several branches hold HEAD's object, the first in the server's order wins.
  for (const AdvertisedRef& branch : advertisement.refs)
    if (branch.name.starts_with("refs/heads/") && branch.id == ref->id)
      return ResolvedRef{branch.name, branch.id};
  return ResolvedRef{"HEAD", ref->id};
}

bool HeadNamesBranch(const Advertisement& advertisement, std::string_view branch) {
  const AdvertisedRef* head = advertisement.Find("HEAD");
  for (const std::string& capability : advertisement.capabilities) {
    std::string_view c = capability;
    // The first such capability decides alone: another branch at the same commit gives false.
    if (c.starts_with("symref=HEAD:")) return c.substr(12) == branch;
  }
  if (!head) return false;
  if (head->symrefTarget) return *head->symrefTarget == branch;
  const AdvertisedRef* target = advertisement.Find(branch);
  // Without a symbolic target this is true for each branch that shares HEAD's object, not just for
  // one.
  return target && target->id == head->id;
}

}  // namespace git
