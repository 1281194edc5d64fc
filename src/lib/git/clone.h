#pragma once

#include <string>
#include <vector>

#include "lib/git/object/oid.h"
#include "lib/git/transport/url.h"
#include "lib/git/wire/sideband.h"
#include "lib/git/worktree/pathCollisions.h"

// The top of the git client: one clone, from URL to working copy, through every layer below.
namespace git {

/// What to clone, and where.
struct CloneOptions {
  Url url;                  ///< as PrepareClone parsed it
  std::string destination;  ///< the working tree, made ready by PrepareClone
  std::string reference;    ///< a full name ("refs/heads/develop"); empty stands for "HEAD"
  std::string remoteName;   ///< empty stands for "origin"
  ByteSink progress;        ///< the server's progress text as it comes; none: no progress asked
};

/// The working copy a clone made.
struct CloneResult {
  std::string workDir;
  std::string gitDir;
  std::string branch;  ///< "refs/heads/<name>", or "HEAD" when the server's HEAD names no branch
  ObjectId commit;
  /// Paths the file system took for one (README and readme where case is ignored): one of each
  /// group is in the work tree, all are in the index.
  std::vector<PathCollision> collisions;
};

/// The first steps of a clone, before any server is contacted: throws git::AlreadyExists, before
/// touching anything, when destination already holds a repository; otherwise creates destination
/// and destination/.git with its HEAD, and only then checks url ("URL field is required", or the
/// texts of ParseUrl). A URL that fails here thus leaves the .git behind, as every later failure
/// does. Returns url parsed, for CloneRepository and for whoever decides when it may connect.
Url PrepareClone(const std::string& destination, const std::string& url);

/// Makes a shallow (depth 1), single-branch clone of options.reference with its working tree in a
/// destination that PrepareClone made ready. A failure is a git::Error whose text holds no
/// password of the URL; it leaves what was written so far.
CloneResult CloneRepository(const CloneOptions& options);

}  // namespace git
