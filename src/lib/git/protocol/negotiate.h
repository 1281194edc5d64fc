#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/git/object/oid.h"
#include "lib/git/protocol/advertisement.h"
#include "lib/git/wire/pktLine.h"

namespace git {

/// How the server is to send the pack, as agreed in the request.
enum class PackFraming { kSideBand64k, kSideBand, kRaw };

/// What to ask an upload-pack server for: one object, one commit deep.
struct UploadRequest {
  ObjectId want;
  bool progress = false;  ///< whether the server's progress text is wanted
  std::string agent;      ///< our agent token ("velmora/1a2b3c4"); sent only when the server sends its own
};

/// The request body and how its answer comes.
struct UploadRequestBytes {
  std::string bytes;
  PackFraming framing;
};

/// Builds the version-0 request of a fresh shallow clone: "want" with the capabilities we use out
/// of those offered (side-band-64k, ofs-delta, shallow, thin-pack, include-tag, no-progress when
/// progress is off, agent), "deepen 1", flush-pkt, "done". Throws git::Error when the server cannot
/// serve shallow clients.
UploadRequestBytes BuildUploadRequest(const Advertisement& advertisement, const UploadRequest& request);

/// Builds the version-2 "command=fetch" request of a fresh shallow clone: thin-pack, no-progress
/// when progress is off, include-tag, ofs-delta, "deepen 1", the want, "done". Its answer's pack
/// always comes on the side band. Throws git::Error when the server offers no shallow fetch.
std::string BuildFetchCommand(const Advertisement& capabilities, const UploadRequest& request);

/// The server's shallow update: commits whose parents we do not get.
struct ShallowUpdate {
  std::vector<ObjectId> shallow;
};

/// Reads the version-0 answer to the request of BuildUploadRequest up to the pack: the shallow
/// update and its flush-pkt, then the one NAK. Throws git::Error: "unexpected error: <message>" for
/// an ERR line; a protocol error for an "unshallow" line (a fresh clone has no shallow commit to
/// undo) and for an ACK (with no "have" sent and no multi_ack asked for, no object is in common).
ShallowUpdate ReadUploadResponse(PktLineReader& reader);

/// Reads the version-2 answer to the request of BuildFetchCommand up to the pack: shallow-info and
/// packfile-uris (ignored), in that order, up to the "packfile" header, after which the side band
/// follows. Throws git::Error: "unexpected error: <message>" for an ERR line; a protocol error naming
/// the section for what the request rules out: acknowledgments (it sent "done"), wanted-refs (it
/// sent no "want-ref"), an "unshallow" line (a fresh clone has no shallow commit to undo).
ShallowUpdate ReadFetchResponse(PktLineReader& reader);

}  // namespace git
