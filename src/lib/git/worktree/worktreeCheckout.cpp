#include "lib/git/worktree/worktreeCheckout.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "lib/git/errors.h"
#include "lib/git/worktree/checkout.h"
#include "lib/git/worktree/indexFile.h"
#include "lib/git/worktree/staging.h"
#include "lib/git/worktree/streamedCheckout.h"

namespace git {

namespace {

// The items of plan that written does not hold; both sorted by path.
std::vector<CheckoutItem> unwritten(const std::vector<CheckoutItem>& plan,
                                    const std::vector<IndexEntry>& written) {
  std::vector<CheckoutItem> rest;
  auto done = written.begin();
  for (const CheckoutItem& item : plan) {
    while (done != written.end() && done->path < item.path) ++done;
    if (done == written.end() || done->path != item.path) rest.push_back(item);
  }
  return rest;
}

}  // namespace

WorktreeCheckout::WorktreeCheckout(const std::string& gitDir, const std::string& workDir,
                                   const ObjectId& commit)
    : gitDir_(gitDir), workDir_(workDir) {
  if (!IgnoresCase(gitDir) && IsWorktreeClean(workDir))
    streamed_ = std::make_unique<StreamedCheckout>(gitDir, commit);
}

WorktreeCheckout::~WorktreeCheckout() = default;

ObjectSink* WorktreeCheckout::Sink() { return streamed_.get(); }

std::vector<PathCollision> WorktreeCheckout::Complete(ObjectReader& pack, const ObjectId& tree) {
  CheckWorktreeClean(workDir_);
  Staged staged = streamed_ ? streamed_->Finish() : Staged{};
  if (!staged.staging) staged.staging = std::make_unique<Staging>(gitDir_);
  std::vector<CheckoutItem> plan = staged.plan ? std::move(*staged.plan) : PlanCheckout(pack, tree);
  // A blob the pack lacks fails the checkout before its first leaf leaves the staging directory.
  for (const CheckoutItem& item : plan)
    if (item.kind != EntryKind::kGitlink && !pack.Contains(item.id)) throw Error("object not found");

  std::vector<IndexEntry> entries = std::move(staged.written);
  std::vector<PathCollision> collisions;
  std::vector<CheckoutItem> left = unwritten(plan, entries);
  // The files written now go through their .gitattributes as well; nothing is read when none is left.
  TreeAttributes attributes;
  if (!left.empty())
    attributes =
        ReadTreeAttributes(pack, plan, IgnoresCase(gitDir_) ? AttributeCase::kFold : AttributeCase::kExact);
  std::vector<IndexEntry> rest =
      WriteCheckout(pack, left, staged.staging->Tree(), workDir_, 0, &collisions, &attributes);
  entries.insert(entries.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
  staged.staging->Publish(workDir_, entries);
  WriteIndex(gitDir_, std::move(entries));
  return collisions;
}

}  // namespace git
