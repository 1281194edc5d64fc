#pragma once

#include <cstddef>
#include <functional>
#include <span>

#include "lib/git/wire/pktLine.h"

namespace git {

/// Where a run of bytes goes: the pack writer, or the progress output.
using ByteSink = std::function<void(std::span<const std::byte>)>;

/// Reads side-band pkt-lines until a flush-pkt or the end of the stream: band 1 goes to pack,
/// band 2 to progress unchanged (dropped when progress is empty), and band 3 ends the transfer
/// with git::Error("unexpected error: <the server's message>"). Returns whether the flush-pkt came
/// (false: the server hung up).
bool Demultiplex(PktLineReader& reader, const ByteSink& pack, const ByteSink& progress);

}  // namespace git
