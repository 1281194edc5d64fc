#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/git/object/object.h"
#include "lib/git/object/oid.h"
#include "lib/git/worktree/checkout.h"
#include "lib/git/worktree/indexFile.h"
#include "lib/git/worktree/staging.h"

namespace git {

/// What the streaming leaves for the checkout to complete.
struct Staged {
  std::unique_ptr<Staging> staging;  ///< none when it could not be made
  std::vector<IndexEntry> written;   ///< the leaves written there, sorted by path
  /// The leaves of the commit's tree sorted by path, as PlanCheckout lists them, when every tree
  /// under it arrived whole and valid; none otherwise.
  std::optional<std::vector<CheckoutItem>> plan;
};

/// Checks a commit's tree out while its pack is still arriving. Fed every object the pack yields
/// whole (as an ObjectSink), it validates each tree under the commit's by ParseTree's rules as it
/// comes, and writes each blob that a validated tree names as soon as the blob is there, on a
/// writer thread, into a staging directory inside .git. A blob that comes before any tree names it
/// waits in memory (up to a budget; beyond it, in the staging directory under its id) and is
/// written (or moved) into place when one does; a second path gets a copy. A
/// file below a .gitattributes file waits until every such file on its way up has arrived, and is
/// then written through the conversion they ask for. What
/// it cannot place on the way (an object too large to pass whole, a delta whose base is not at
/// hand, anything under a tree that did not arrive whole, a failed write) is left to the pass from
/// the pack once it is complete. It never throws for what the pack holds: a fault anywhere simply
/// leaves more to that later pass, which meets it in its own words.
class StreamedCheckout : public ObjectSink {
 public:
  /// Stages in a new directory inside gitDir; the tree is commit's, learnt when the commit arrives.
  /// When the staging directory can't be made, it takes nothing and leaves all to the later pass.
  StreamedCheckout(const std::string& gitDir, const ObjectId& commit);
  /// Stops the writer; the staging directory, unless handed over, goes with whatever is in it.
  ~StreamedCheckout() override;
  StreamedCheckout(const StreamedCheckout&) = delete;
  StreamedCheckout& operator=(const StreamedCheckout&) = delete;

  /// Makes room for the leaves of a pack of this many objects (up to a quarter of a million).
  void Expect(uint32_t objects) override;
  /// Called by the pack indexer for each object it has whole, one call at a time. May wait while
  /// the writer catches up.
  void Take(const ObjectId& id, ObjectType type, std::shared_ptr<const std::string> data) override;
  /// A blob taken before, read back from where it was staged.
  std::shared_ptr<const std::string> Recall(const ObjectId& id) override;

  /// Waits for every write handed out so far and hands the staging over; nothing is taken
  /// afterwards.
  Staged Finish();

  /// Leaves written so far, for tests and measurements.
  size_t Written() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace git
