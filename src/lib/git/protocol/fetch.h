#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/git/object/oid.h"
#include "lib/git/protocol/advertisement.h"
#include "lib/git/transport/transport.h"
#include "lib/git/wire/sideband.h"

// The protocol layer: what the bytes of an upload-pack session mean. The server's advertisement,
// the request (wants, depth, capabilities) and the answer's sections, over any transport, in
// protocol version 2 where the server speaks it and version 0 where it does not.
namespace git {

/// How one fetch runs.
struct FetchOptions {
  /// Receives the server's progress text unchanged, as it arrives. Empty: the server is asked
  /// for none (when it offers that) and whatever it sends is dropped.
  ByteSink progress;
  /// Our agent token, sent as "agent=<token>" to servers that name their own.
  std::string agent = "velmora";
};

/// Connects and learns the references one clone of reference (a full name, or "HEAD") needs:
/// from a version-0 server its whole advertisement; from a version-2 server an ls-refs listing of
/// HEAD, reference and the tags (and, for a HEAD that names no branch, the branches). Throws git::Error:
/// "repository not found", "remote repository is empty" (no references at all), or the
/// transport's own texts.
Advertisement ListReferences(Transport& transport, std::string_view reference, const FetchOptions& options);

/// What a fetch brought besides the pack.
struct FetchResult {
  std::vector<ObjectId> shallow;  ///< the commits whose parents were not sent
  bool hungUp = false;            ///< the pack's side band ended without its flush-pkt
};

/// Asks for want, one commit deep, and hands the pack to pack piece by piece as it arrives (the
/// caller verifies it). Throws git::Error, "unexpected error: <message>" when the server reports
/// one.
FetchResult FetchPack(Transport& transport, const Advertisement& advertisement, const ObjectId& want,
                      const ByteSink& pack, const FetchOptions& options);

}  // namespace git
