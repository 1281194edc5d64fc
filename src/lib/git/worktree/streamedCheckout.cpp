#include "lib/git/worktree/streamedCheckout.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <utility>

#include "lib/git/attributes/treeAttributes.h"
#include "lib/git/errors.h"
#include "lib/git/object/oidMap.h"
#include "lib/git/object/parse.h"
#include "lib/git/worktree/stagingWriter.h"

namespace git {

namespace {

constexpr uint32_t kExpectedLeavesLimit = uint32_t{1} << 18;

}  // namespace

struct StreamedCheckout::Impl {
  std::unique_ptr<Staging> staging;  // none when it could not be made: nothing is taken then
  ObjectId commit;
  std::optional<ObjectId> root;
  // Trees named by a validated tree (or the commit) that have not arrived: their path prefixes.
  std::unordered_map<ObjectId, std::vector<std::string>, ObjectIdHash> awaitedTrees;
  // Trees validated on the way, kept should another path name one again: as the pack holds them,
  // shared with the stream's cache and parsed again then, which is rare (two equal directories).
  std::unordered_map<ObjectId, std::shared_ptr<const std::string>, ObjectIdHash> validTrees;
  std::vector<CheckoutItem> leaves;  // every leaf of the validated trees, named by number below
  std::vector<CheckoutFilter> filters;  // by leaf: the conversion its attributes ask for
  // Every blob named or taken so far: kTaken once taken, else the last leaf named that waits for
  // it; from each waiting leaf, the one named before it for the same blob. A pack sends its trees
  // first, so in a large checkout nearly every leaf waits here at once: a number each, not a copy
  // of its path.
  static constexpr uint32_t kNoLeaf = UINT32_MAX;
  static constexpr uint32_t kTaken = UINT32_MAX - 1;
  ObjectIdMap<uint32_t> blobs;
  std::vector<uint32_t> awaitedBefore;
  // Blobs that came before any tree named them, kept here up to a budget rather than written out
  // under their id and moved into place later: a pack that sends its deltas by family sends some
  // blobs ahead of their trees.
  static constexpr size_t kHeldBudget = size_t{1} << 20;
  std::unordered_map<ObjectId, std::shared_ptr<const std::string>, ObjectIdHash> held;
  size_t heldBytes = 0;
  bool broken = false;  // a tree under the commit's was refused
  // The .gitattributes files met so far, and the files whose conversion waits for one of them.
  TreeAttributes attributes;
  std::vector<uint32_t> waiting;
  std::unique_ptr<StagingWriter> writer;
  size_t written = 0;  // leaves written, once finished

  void nameTree(const ObjectId& id, const std::string& prefix) {
    auto valid = validTrees.find(id);
    if (valid != validTrees.end())
      expand(ParseTree(*valid->second), prefix);
    else
      awaitedTrees[id].push_back(prefix);
  }

  void expand(const std::vector<TreeEntry>& entries, const std::string& prefix) {
    // The directory's own .gitattributes first: it decides for every file beside it.
    for (const TreeEntry& entry : entries) {
      if (!TreeAttributes::IsAttributesFile(entry.name, entry.kind)) continue;
      attributes.Expect(prefix.empty() ? prefix : prefix.substr(0, prefix.size() - 1), entry.id);
      if (!taken(entry.id)) continue;
      if (std::shared_ptr<const std::string> data = recall(entry.id))
        attributes.Supply(entry.id, *data);  // else its files wait, and are left to the later pass
    }
    for (const TreeEntry& entry : entries) {
      std::string path = prefix + entry.name;
      switch (entry.kind) {
        case EntryKind::kTree:
          nameTree(entry.id, path + "/");
          break;
        case EntryKind::kGitlink:
          writer->Write(entry.id, nullptr, {StagedLeaf{path, entry.kind}});
          newLeaf(CheckoutItem{std::move(path), entry.kind, entry.id});
          break;
        default:
          addLeaf(newLeaf(CheckoutItem{std::move(path), entry.kind, entry.id}));
      }
    }
  }

  uint32_t newLeaf(CheckoutItem item) {
    leaves.push_back(std::move(item));
    filters.emplace_back();
    awaitedBefore.push_back(kNoLeaf);
    return static_cast<uint32_t>(leaves.size() - 1);
  }

  StagedLeaf staged(uint32_t leaf) const {
    return StagedLeaf{leaves[leaf].path, leaves[leaf].kind, filters[leaf]};
  }

  // A file below a .gitattributes file waits until every one on its way up has been read; the
  // others go at once.
  void addLeaf(uint32_t leaf) {
    const CheckoutItem& item = leaves[leaf];
    if (attributes.Any() && (item.kind == EntryKind::kFile || item.kind == EntryKind::kExecutable)) {
      std::optional<CheckoutFilter> filter = attributes.FilterFor(item.path);
      if (!filter) {
        waiting.push_back(leaf);
        return;
      }
      filters[leaf] = *filter;
    }
    auto [named, fresh] = blobs.TryEmplace(item.id, leaf);
    if (fresh) return;
    if (*named != kTaken) {
      awaitedBefore[leaf] = *named;
      *named = leaf;
      return;
    }
    auto kept = held.find(item.id);
    if (kept == held.end()) {
      writer->Place(item.id, {staged(leaf)});
      return;
    }
    std::shared_ptr<const std::string> data = kept->second;
    // A converted copy can't be placed elsewhere: the blob stays here for the next path then.
    if (!filters[leaf].Converts()) {
      heldBytes -= data->size();
      held.erase(kept);
    }
    writer->Write(item.id, std::move(data), {staged(leaf)});
  }

  bool taken(const ObjectId& id) const {
    const uint32_t* found = blobs.Find(id);
    return found && *found == kTaken;
  }

  std::shared_ptr<const std::string> recall(const ObjectId& id) {
    auto kept = held.find(id);
    return kept != held.end() ? kept->second : writer->Recall(id);
  }

  // The leaves waiting for a blob, in the order they were named.
  std::vector<StagedLeaf> stagedFor(uint32_t last) const {
    std::vector<StagedLeaf> paths;
    for (uint32_t leaf = last; leaf != kNoLeaf; leaf = awaitedBefore[leaf]) paths.push_back(staged(leaf));
    std::reverse(paths.begin(), paths.end());
    return paths;
  }

  void readAttributes(const ObjectId& id, const std::string& data) {
    attributes.Supply(id, data);
    std::vector<uint32_t> still;
    for (uint32_t leaf : waiting) {
      if (attributes.FilterFor(leaves[leaf].path))
        addLeaf(leaf);
      else
        still.push_back(leaf);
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
        validTrees.emplace(id, std::move(data));
        for (const std::string& prefix : prefixes) expand(entries, prefix);
        return;
      }
      case ObjectType::kBlob: {
        auto [named, fresh] = blobs.TryEmplace(id, kTaken);
        if (!fresh && *named == kTaken) return;
        uint32_t lastWaiting = fresh ? kNoLeaf : std::exchange(*named, kTaken);
        // Written (or held) before the files waiting for it as attributes are placed, itself
        // among them.
        std::shared_ptr<const std::string> attributesData = attributes.Awaits(id) ? data : nullptr;
        if (lastWaiting == kNoLeaf) {
          // No tree has named it yet, or its paths wait.
          if (heldBytes + data->size() <= kHeldBudget) {
            heldBytes += data->size();
            held.emplace(id, std::move(data));
          } else {
            writer->Hold(id, std::move(data));
          }
        } else {
          writer->Write(id, std::move(data), stagedFor(lastWaiting));
        }
        if (attributesData) readAttributes(id, *attributesData);
        return;
      }
      case ObjectType::kTag:
        return;
    }
  }
};

StreamedCheckout::StreamedCheckout(const std::string& gitDir, const ObjectId& commit)
    : impl_(std::make_unique<Impl>()) {
  impl_->commit = commit;
  try {
    impl_->staging = std::make_unique<Staging>(gitDir);
  } catch (const Error&) {
    return;  // the pass from the pack makes its own, or says why it can't
  }
  impl_->writer = std::make_unique<StagingWriter>(impl_->staging->Tree(), impl_->staging->Held());
}

StreamedCheckout::~StreamedCheckout() { impl_->writer.reset(); }

void StreamedCheckout::Expect(uint32_t objects) {
  if (!impl_->writer) return;
  // Nearly every object of a checkout's pack is a leaf's blob, and as many leaves as blobs is the
  // rule. The pack's header is only a claim: past a quarter of a million objects the tables grow
  // as they fill.
  size_t room = std::min<uint32_t>(objects, kExpectedLeavesLimit);
  impl_->blobs.Reserve(room);
  impl_->leaves.reserve(room);
  impl_->filters.reserve(room);
  impl_->awaitedBefore.reserve(room);
  impl_->writer->Reserve(room);
}

void StreamedCheckout::Take(const ObjectId& id, ObjectType type, std::shared_ptr<const std::string> data) {
  if (!impl_->writer || impl_->broken) return;
  impl_->take(id, type, std::move(data));
}

std::shared_ptr<const std::string> StreamedCheckout::Recall(const ObjectId& id) {
  return impl_->writer ? impl_->recall(id) : nullptr;
}

Staged StreamedCheckout::Finish() {
  Staged staged;
  if (impl_->writer) {
    staged.written = impl_->writer->Finish();
    impl_->writer.reset();
  }
  impl_->held.clear();  // never named: the later pass has them from the pack
  std::sort(staged.written.begin(), staged.written.end(),
            [](const IndexEntry& a, const IndexEntry& b) { return a.path < b.path; });
  impl_->written = staged.written.size();
  if (impl_->staging && !impl_->broken && impl_->root && impl_->awaitedTrees.empty()) {
    staged.plan = std::move(impl_->leaves);
    std::sort(staged.plan->begin(), staged.plan->end(),
              [](const CheckoutItem& a, const CheckoutItem& b) { return a.path < b.path; });
  }
  staged.staging = std::move(impl_->staging);
  return staged;
}

size_t StreamedCheckout::Written() const { return impl_->writer ? impl_->writer->Written() : impl_->written; }

}  // namespace git
