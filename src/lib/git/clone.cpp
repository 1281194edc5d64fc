#include "lib/git/clone.h"

#include <optional>
#include <utility>

#include "buildInfo.h"
#include "lib/git/errors.h"
#include "lib/git/object/parse.h"
#include "lib/git/pack/indexer.h"
#include "lib/git/pack/objectStore.h"
#include "lib/git/protocol/advertisement.h"
#include "lib/git/protocol/fetch.h"
#include "lib/git/transport/transport.h"
#include "lib/git/transport/url.h"
#include "lib/git/worktree/pathCollisions.h"
#include "lib/git/worktree/reflog.h"
#include "lib/git/worktree/repoFiles.h"
#include "lib/git/worktree/worktreeCheckout.h"

namespace git {

namespace {

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Tags ride along only when the server sent their objects anyway (include-tag, or a tag naming
// the commit itself); nothing is fetched for them.
void storeArrivedTags(const std::string& gitDir, const Advertisement& advertisement, ObjectReader& store) {
  for (const AdvertisedRef& ref : advertisement.refs) {
    if (!startsWith(ref.name, "refs/tags/") || !IsValidRefName(ref.name)) continue;
    if (store.Contains(ref.id)) WriteRef(gitDir, ref.name, ref.id);
  }
}

// The reflogs git's clone starts (core.logAllRefUpdates logs HEAD, refs/heads/ and refs/remotes/):
// HEAD, the branch and the remote's HEAD when it was recorded, each created by "clone: from <url>".
// The remote-tracking branch gets none: git writes it straight into packed-refs, without a log.
void writeReflogs(const std::string& gitDir, const Url& url, const std::string& remote,
                  const ResolvedRef& resolved, bool remoteHead) {
  const std::string identity = ReflogIdentity();
  const std::string message = "clone: from " + Redacted(ReflogUrl(url.original), url);
  const ObjectId none;
  if (startsWith(resolved.name, "refs/heads/"))
    AppendReflog(gitDir, resolved.name, none, resolved.id, identity, message);
  if (remoteHead)
    AppendReflog(gitDir, "refs/remotes/" + remote + "/HEAD", none, resolved.id, identity, message);
  AppendReflog(gitDir, "HEAD", none, resolved.id, identity, message);
}

// A pack cut short because the server hung up is reported as the hang-up it is.
PackInfo finishPack(PackIndexer& indexer, const FetchResult& fetched) {
  if (!fetched.hungUp) return indexer.Finish();
  try {
    return indexer.Finish();
  } catch (const Error&) {
    throw Error("the server closed the connection in the middle of the pack");
  }
}

CloneResult cloneInto(const CloneOptions& options, const std::string& gitDir) {
  const Url& url = options.url;
  const std::string remote = options.remoteName.empty() ? "origin" : options.remoteName;
  const std::string reference = options.reference.empty() ? "HEAD" : options.reference;

  Config config = NewRepositoryConfig();
  if (IgnoresCase(gitDir)) config.Set("core", "", "ignorecase", "true");  // as git records it
  RecordRemote(config, remote, WithoutPassword(url));
  WriteConfig(gitDir, config);

  FetchOptions fetchOptions;
  fetchOptions.agent = "velmora/" + Version;
  fetchOptions.progress = options.progress;
  // Version 2 is asked for everywhere, as git does; a server that answers in version 0 is spoken
  // to in version 0.
  std::unique_ptr<Transport> transport = OpenTransport(url, ProtocolVersion::kV2);
  Advertisement advertisement = ListReferences(*transport, reference, fetchOptions);
  std::optional<ResolvedRef> resolved = ResolveReference(advertisement, reference);
  if (!resolved) throw Error("reference not found");
  if (reference != "HEAD" && !startsWith(resolved->name, "refs/heads/")) throw Error("object not found");
  const bool onBranch = startsWith(resolved->name, "refs/heads/");
  if (onBranch && !IsValidRefName(resolved->name)) throw Error("reference not found");

  // The checkout begins before the pack is asked for: it may write the work tree while the pack
  // arrives.
  WorktreeCheckout checkout(gitDir, options.destination, resolved->id);
  PackIndexer indexer(gitDir + "/objects/pack", checkout.Sink());
  FetchResult fetched = FetchPack(
      *transport, advertisement, resolved->id,
      [&](std::span<const std::byte> bytes) { indexer.Append(bytes); }, fetchOptions);
  PackInfo pack = finishPack(indexer, fetched);
  WriteShallow(gitDir, fetched.shallow);
  PackObjectStore store(pack.packPath, pack.idxPath);
  ObjectId tree = CommitTree(store.Read(resolved->id));

  const std::string shortName = ShortRefName(resolved->name);
  // git records the remote's HEAD only when it names the branch cloned (a branch named HEAD would
  // make it point at itself).
  const bool remoteHead = onBranch && shortName != "HEAD" && HeadNamesBranch(advertisement, resolved->name);
  if (onBranch) {
    WriteRef(gitDir, resolved->name, resolved->id);
    WriteSymbolicHead(gitDir, resolved->name);
    WritePackedRef(gitDir, "refs/remotes/" + remote + "/" + shortName, resolved->id);
    if (remoteHead)
      WriteSymbolicRef(gitDir, "refs/remotes/" + remote + "/HEAD",
                       "refs/remotes/" + remote + "/" + shortName);
  } else {
    WriteDetachedHead(gitDir, resolved->id);
  }
  storeArrivedTags(gitDir, advertisement, store);
  writeReflogs(gitDir, url, remote, *resolved, remoteHead);

  std::vector<PathCollision> collisions = checkout.Complete(store, tree);

  if (onBranch) {
    NarrowRemote(config, remote, shortName);
    SetUpstream(config, shortName, remote, resolved->name);
    WriteConfig(gitDir, config);
  }
  return CloneResult{options.destination, gitDir, resolved->name, resolved->id, std::move(collisions)};
}

}  // namespace

Url PrepareClone(const std::string& destination, const std::string& url) {
  if (HoldsRepository(destination)) throw AlreadyExists();
  InitRepository(destination);
  if (url.empty()) throw Error("URL field is required");
  return ParseUrl(url);
}

CloneResult CloneRepository(const CloneOptions& options) {
  try {
    return cloneInto(options, options.destination + "/.git");
  } catch (const Error& e) {
    // Every text that might quote the URL leaves its password out, whoever raised it.
    if (!options.url.hasPassword) throw;
    throw Error(Redacted(e.what(), options.url));
  }
}

}  // namespace git
