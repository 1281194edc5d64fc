#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/git/attributes/attributes.h"
#include "lib/git/object/oid.h"

namespace git {

/// What git does to a file's blob on its way into the work tree, decided by the path's attributes
/// with no configuration of the user's: core.autocrlf false and core.eol native, which is LF here.
/// So "text", "text=auto" and "crlf" alone leave the bytes as stored; "eol=crlf" turns LF into
/// CRLF; "ident" expands "$Id$". A "filter" driver is never run (git without the driver's
/// configuration writes the blob as it is), and "working-tree-encoding" is not applied.
struct CheckoutFilter {
  enum class LineEnds {
    kAsStored,
    kCrlf,      ///< "eol=crlf" on a file taken as text: every LF not after a CR gets one
    kAutoCrlf,  ///< "text=auto eol=crlf": the same, unless the blob holds a CR already or looks binary
  };
  LineEnds lineEnds = LineEnds::kAsStored;
  bool ident = false;

  /// Whether a blob can come out changed.
  bool Converts() const { return lineEnds != LineEnds::kAsStored || ident; }
};

/// The filter for the file at path by rules.
CheckoutFilter CheckoutFilterFor(const AttributeRules& rules, std::string_view path);

/// The bytes git writes for blob (whose id is id) through filter; none when they are the blob's own.
std::optional<std::string> ApplyCheckoutFilter(const CheckoutFilter& filter, std::string_view blob,
                                               const ObjectId& id);

}  // namespace git
