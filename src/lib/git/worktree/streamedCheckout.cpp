#include "lib/git/worktree/streamedCheckout.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <unordered_map>
#include <unordered_set>

#include "lib/git/errors.h"
#include "lib/git/object/parse.h"
#include "lib/git/worktree/stagingWriter.h"
#include "lib/git/worktree/treeAttributes.h"
#include "lib/uniqueFd.h"

namespace git {

namespace {

std::vector<std::string> namesIn(int dirFd, const std::string& path) {
  int copy = ::dup(dirFd);
  if (copy < 0) ThrowSystem("dup", path, errno);
  DIR* dir = ::fdopendir(copy);
  if (!dir) {
    int error = errno;
    ::close(copy);
    ThrowSystem("open", path, error);
  }
  std::unique_ptr<DIR, int (*)(DIR*)> guard(dir, ::closedir);
  std::vector<std::string> names;
  while (true) {
    errno = 0;
    struct dirent* d = ::readdir(dir);
    if (!d) {
      if (errno != 0) ThrowSystem("read", path, errno);
      return names;
    }
    std::string_view name = d->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
}

UniqueFd openDirectory(int parent, const std::string& name, const std::string& path) {
  UniqueFd fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.Valid()) ThrowSystem("open", path, errno);
  return fd;
}

}  // namespace

struct StreamedCheckout::Impl {
  std::string workDir;
  std::string stagingDir;  // empty when it could not be made: nothing is taken then
  UniqueFd staging;        // stagingDir/tree: the work tree as it is written
  UniqueFd held;           // stagingDir/held: blobs no tree has named yet, by id
  ObjectId commit;
  std::optional<ObjectId> root;
  // Trees named by a validated tree (or the commit) that have not arrived: their path prefixes.
  std::unordered_map<ObjectId, std::vector<std::string>, ObjectIdHash> awaitedTrees;
  // Trees validated on the way, kept should another path name one again.
  std::unordered_map<ObjectId, std::vector<TreeEntry>, ObjectIdHash> validTrees;
  std::unordered_map<ObjectId, std::vector<StagedLeaf>, ObjectIdHash> awaitedBlobs;
  std::unordered_set<ObjectId, ObjectIdHash> takenBlobs;
  std::vector<CheckoutItem> leaves;  // every leaf of the validated trees
  bool broken = false;               // a tree under the commit's was refused
  // The .gitattributes files met so far, and the files whose conversion waits for one of them.
  TreeAttributes attributes;
  std::vector<std::pair<ObjectId, StagedLeaf>> waiting;
  std::unique_ptr<StagingWriter> writer;
  std::vector<IndexEntry> written;

  void nameTree(const ObjectId& id, const std::string& prefix) {
    auto valid = validTrees.find(id);
    if (valid != validTrees.end())
      expand(valid->second, prefix);
    else
      awaitedTrees[id].push_back(prefix);
  }

  void expand(const std::vector<TreeEntry>& entries, const std::string& prefix) {
    // The directory's own .gitattributes first: it decides for every file beside it.
    for (const TreeEntry& entry : entries) {
      if (!TreeAttributes::IsAttributesFile(entry.name, entry.kind)) continue;
      attributes.Expect(prefix.empty() ? prefix : prefix.substr(0, prefix.size() - 1), entry.id);
      if (!takenBlobs.contains(entry.id)) continue;
      if (std::shared_ptr<const std::string> data = writer->Recall(entry.id))
        attributes.Supply(entry.id, *data);  // else its files wait, and are left to the later pass
    }
    for (const TreeEntry& entry : entries) {
      std::string path = prefix + entry.name;
      switch (entry.kind) {
        case EntryKind::kTree:
          nameTree(entry.id, path + "/");
          break;
        case EntryKind::kGitlink:
          leaves.push_back(CheckoutItem{path, entry.kind, entry.id});
          writer->Write(entry.id, nullptr, {StagedLeaf{std::move(path), entry.kind}});
          break;
        default:
          leaves.push_back(CheckoutItem{path, entry.kind, entry.id});
          addLeaf(entry.id, StagedLeaf{std::move(path), entry.kind});
      }
    }
  }

  // A file under a .gitattributes file waits until every one on its way up has been read; the
  // others go at once.
  void addLeaf(const ObjectId& id, StagedLeaf leaf) {
    if (attributes.Any() && (leaf.kind == EntryKind::kFile || leaf.kind == EntryKind::kExecutable)) {
      std::optional<CheckoutFilter> filter = attributes.FilterFor(leaf.path);
      if (!filter) {
        waiting.emplace_back(id, std::move(leaf));
        return;
      }
      leaf.filter = *filter;
    }
    if (takenBlobs.contains(id))
      writer->Place(id, {std::move(leaf)});
    else
      awaitedBlobs[id].push_back(std::move(leaf));
  }

  void readAttributes(const ObjectId& id, const std::string& data) {
    attributes.Supply(id, data);
    std::vector<std::pair<ObjectId, StagedLeaf>> still;
    for (auto& [blob, leaf] : waiting) {
      if (attributes.FilterFor(leaf.path))
        addLeaf(blob, std::move(leaf));
      else
        still.emplace_back(blob, std::move(leaf));
    }
    waiting = std::move(still);
  }

  void take(const ObjectId& id, ObjectType type, std::shared_ptr<const std::string> data) {
    switch (type) {
      case ObjectType::kCommit:
        if (id != commit || root) return;
        try {
          root = CommitTree(Object{type, *data});
        } catch (const Error&) {
          return;  // the later pass reads the commit again and refuses it
        }
        nameTree(*root, "");
        return;
      case ObjectType::kTree: {
        auto awaited = awaitedTrees.find(id);
        if (awaited == awaitedTrees.end()) return;
        std::vector<std::string> prefixes = std::move(awaited->second);
        awaitedTrees.erase(awaited);
        std::vector<TreeEntry> entries;
        try {
          entries = ParseTree(*data);
        } catch (const Error&) {
          broken = true;  // PlanCheckout will refuse it in the same words
          return;
        }
        const std::vector<TreeEntry>& stored = validTrees.emplace(id, std::move(entries)).first->second;
        for (const std::string& prefix : prefixes) expand(stored, prefix);
        return;
      }
      case ObjectType::kBlob: {
        if (!takenBlobs.insert(id).second) return;
        // Written (or held) before the files waiting for it as attributes are placed, itself
        // among them.
        std::shared_ptr<const std::string> attributesData = attributes.Awaits(id) ? data : nullptr;
        auto awaited = awaitedBlobs.find(id);
        if (awaited == awaitedBlobs.end()) {
          writer->Hold(id, std::move(data));  // no tree has named it yet, or its paths wait
        } else {
          std::vector<StagedLeaf> paths = std::move(awaited->second);
          awaitedBlobs.erase(awaited);
          writer->Write(id, std::move(data), std::move(paths));
        }
        if (attributesData) readAttributes(id, *attributesData);
        return;
      }
      case ObjectType::kTag:
        return;
    }
  }

  // Moves every entry of the directory from into the directory to; rel is their path prefix.
  void moveChildren(int from, int to, const std::string& rel) {
    for (const std::string& name : namesIn(from, stagingDir + "/tree/" + rel))
      moveEntry(from, to, name, rel + name);
  }

  void moveEntry(int from, int to, const std::string& name, const std::string& rel) {
    if (::renameat(from, name.c_str(), to, name.c_str()) == 0) return;
    int error = errno;
    const std::string full = workDir + "/" + rel;
    struct stat source {
    }, target{};
    if (::fstatat(from, name.c_str(), &source, AT_SYMLINK_NOFOLLOW) != 0 ||
        ::fstatat(to, name.c_str(), &target, AT_SYMLINK_NOFOLLOW) != 0)
      ThrowSystem("rename", full, error);
    if (S_ISDIR(source.st_mode) && S_ISDIR(target.st_mode)) {
      // A directory the work tree already had (empty, or holding only directories): merge into it.
      UniqueFd sub = openDirectory(from, name, stagingDir + "/tree/" + rel);
      UniqueFd into = openDirectory(to, name, full);
      moveChildren(sub.Get(), into.Get(), rel + "/");
      ::unlinkat(from, name.c_str(), AT_REMOVEDIR);
      return;
    }
    // What WriteCheckout meets when it creates a leaf where a directory is.
    if (S_ISDIR(target.st_mode)) ThrowSystem(S_ISLNK(source.st_mode) ? "symlink" : "open", full, EEXIST);
    ThrowSystem("rename", full, error);
  }
};

StreamedCheckout::StreamedCheckout(const std::string& gitDir, const std::string& workDir,
                                   const ObjectId& commit)
    : impl_(std::make_unique<Impl>()) {
  impl_->workDir = workDir;
  impl_->commit = commit;
  std::string pattern = gitDir + "/checkout-staging-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return;
  impl_->stagingDir = pattern;
  auto subdirectory = [&](const char* name) {
    std::string path = pattern + "/" + name;
    if (::mkdir(path.c_str(), 0777) != 0) return UniqueFd();
    return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  };
  impl_->staging = subdirectory("tree");
  impl_->held = subdirectory("held");
  if (!impl_->staging.Valid() || !impl_->held.Valid()) return;
  impl_->writer = std::make_unique<StagingWriter>(impl_->staging.Get(), impl_->held.Get());
}

StreamedCheckout::~StreamedCheckout() {
  impl_->writer.reset();
  if (!impl_->stagingDir.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(impl_->stagingDir, ignored);
  }
}

void StreamedCheckout::Take(const ObjectId& id, ObjectType type, std::shared_ptr<const std::string> data) {
  if (!impl_->writer || impl_->broken) return;
  impl_->take(id, type, std::move(data));
}

std::shared_ptr<const std::string> StreamedCheckout::Recall(const ObjectId& id) {
  return impl_->writer ? impl_->writer->Recall(id) : nullptr;
}

void StreamedCheckout::Finish() {
  if (!impl_->writer) return;
  impl_->written = impl_->writer->Finish();
  impl_->writer.reset();
}

size_t StreamedCheckout::Written() const {
  return impl_->writer ? impl_->writer->Written() : impl_->written.size();
}

std::optional<std::vector<CheckoutItem>> StreamedCheckout::Plan() const {
  if (impl_->stagingDir.empty() || impl_->broken || !impl_->root || !impl_->awaitedTrees.empty())
    return std::nullopt;
  std::vector<CheckoutItem> plan = impl_->leaves;
  std::sort(plan.begin(), plan.end(),
            [](const CheckoutItem& a, const CheckoutItem& b) { return a.path < b.path; });
  return plan;
}

std::vector<IndexEntry> StreamedCheckout::Publish() {
  Finish();
  std::vector<IndexEntry> written = std::move(impl_->written);
  if (!impl_->staging.Valid()) return written;
  UniqueFd work(::open(impl_->workDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!work.Valid()) ThrowSystem("open", impl_->workDir, errno);
  impl_->moveChildren(impl_->staging.Get(), work.Get(), "");
  // A rename gives the top-level entries a new ctime; the index takes their stat data from here.
  for (IndexEntry& entry : written) {
    if (entry.path.find('/') != std::string::npos) continue;
    struct stat st {};
    if (::fstatat(work.Get(), entry.path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      ThrowSystem("stat", impl_->workDir + "/" + entry.path, errno);
    entry = MakeIndexEntry(entry.path, entry.mode, entry.id, st);
  }
  std::sort(written.begin(), written.end(),
            [](const IndexEntry& a, const IndexEntry& b) { return a.path < b.path; });
  impl_->staging = UniqueFd();
  return written;
}

std::vector<CheckoutItem> Unwritten(const std::vector<CheckoutItem>& plan,
                                    const std::vector<IndexEntry>& written) {
  std::vector<CheckoutItem> rest;
  auto done = written.begin();
  for (const CheckoutItem& item : plan) {
    while (done != written.end() && done->path < item.path) ++done;
    if (done == written.end() || done->path != item.path) rest.push_back(item);
  }
  return rest;
}

}  // namespace git
