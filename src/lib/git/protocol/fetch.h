#pragma once

#include <string>
#include <vector>

#include "lib/git/protocol/advertisement.h"
#include "lib/git/object/oid.h"
#include "lib/git/wire/sideband.h"
#include "lib/git/transport/transport.h"

// The protocol layer: what the bytes of an upload-pack session mean. The server's advertisement,
// the request (wants, depth, capabilities) and the answer's sections, over any transport.
namespace git {

/// How one fetch runs.
struct FetchOptions {
  /// Receives the server's progress text unchanged, as it arrives. Empty: the server is asked
  /// for none (when it offers that) and whatever it sends is dropped.
  ByteSink progress;
  /// Our agent token, sent as "agent=<token>" to servers that name their own.
  std::string agent = "velmora";
};

/// A progress sink that writes every piece to standard output at once, unbuffered.
ByteSink StandardOutputProgress();

/// Connects and reads the server's reference advertisement. Throws git::Error: "repository not
/// found", "remote repository is empty" (no references at all), or the transport's own texts.
Advertisement ReadAdvertisement(Transport& transport);

/// Asks for want, one commit deep, and hands the pack to pack piece by piece as it arrives (the
/// caller verifies it). Returns the server's shallow list: the commits whose parents were not
/// sent. Throws git::Error, "unexpected error: <message>" when the server reports one.
std::vector<ObjectId> FetchPack(Transport& transport, const Advertisement& advertisement,
                                const ObjectId& want, const ByteSink& pack, const FetchOptions& options);

}  // namespace git
