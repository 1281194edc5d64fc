#pragma once

#include <stdexcept>
#include <string>

// The git client in layers, each folder including only the ones below it:
//   object/     ids, object types, commit and tree parsing, hashing
//   wire/       the byte stream, pkt-lines, the side band
//   transport/  URLs and the byte movers: local program, git daemon, smart HTTP, SSH
//   protocol/   advertisement, negotiation and the fetch exchange
//   pack/       inflating, deltas, the streaming indexer, .idx files, reading objects back
//   worktree/   repository files, lock files, checkout, the index file
//   clone       the whole clone, on top
// This header, with the errors every layer raises, sits beneath them all.
namespace git {

/// Every failure of the git client. what() is the user-visible text, byte-exact, with any URL
/// password already left out.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Throws git::Error("<what> <path>: <reason>") for a failed system call, the reason in the
/// program's one wording of errno values.
[[noreturn]] void ThrowSystem(const std::string& what, const std::string& path, int error);

/// The destination's .git already holds a HEAD: Clone warns instead of failing.
class AlreadyExists : public Error {
 public:
  AlreadyExists() : Error("repository already exists") {}
};

}  // namespace git
