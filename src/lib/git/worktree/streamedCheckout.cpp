#include "lib/git/worktree/streamedCheckout.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "lib/git/errors.h"
#include "lib/git/object/parse.h"
#include "lib/git/worktree/stagingWriter.h"
#include "lib/git/worktree/treeAttributes.h"

namespace git {

struct StreamedCheckout::Impl {
  std::unique_ptr<Staging> staging;  // none when it could not be made: nothing is taken then
  ObjectId commit;
  std::optional<ObjectId> root;
  // Trees named by a validated tree (or the commit) that have not arrived: their path prefixes.
  std::unordered_map<ObjectId, std::vector<std::string>, ObjectIdHash> awaitedTrees;
  // Trees validated on the way, kept should another path name one again: as the pack holds them,
  // shared with the stream's cache and parsed again then, which is rare (two equal directories).
  std::unordered_map<ObjectId, std::shared_ptr<const std::string>, ObjectIdHash> validTrees;
  std::unordered_map<ObjectId, std::vector<StagedLeaf>, ObjectIdHash> awaitedBlobs;
  std::unordered_set<ObjectId, ObjectIdHash> takenBlobs;
  std::vector<CheckoutItem> leaves;  // every leaf of the validated trees
  bool broken = false;               // a tree under the commit's was refused
  // The .gitattributes files met so far, and the files whose conversion waits for one of them.
  TreeAttributes attributes;
  std::vector<std::pair<ObjectId, StagedLeaf>> waiting;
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

  // A file below a .gitattributes file waits until every one on its way up has been read; the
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
        validTrees.emplace(id, std::move(data));
        for (const std::string& prefix : prefixes) expand(entries, prefix);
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

void StreamedCheckout::Take(const ObjectId& id, ObjectType type, std::shared_ptr<const std::string> data) {
  if (!impl_->writer || impl_->broken) return;
  impl_->take(id, type, std::move(data));
}

std::shared_ptr<const std::string> StreamedCheckout::Recall(const ObjectId& id) {
  return impl_->writer ? impl_->writer->Recall(id) : nullptr;
}

Staged StreamedCheckout::Finish() {
  Staged staged;
  if (impl_->writer) {
    staged.written = impl_->writer->Finish();
    impl_->writer.reset();
  }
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
