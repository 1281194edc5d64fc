#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/git/attributes/attributes.h"
#include "lib/git/attributes/encoding.h"
#include "lib/git/object/oid.h"

namespace git {

/// What git does to a file's blob on its way into the work tree, decided by the path's attributes
/// with no configuration of the user's: core.autocrlf false and core.eol native, which is LF here.
/// So "text", "text=auto" and "crlf" alone leave the bytes as stored; "eol=crlf" turns LF into
/// CRLF; "ident" expands "$Id$"; "working-tree-encoding" converts the text from UTF-8. A "filter"
/// driver is never run (git without the driver's configuration writes the blob as it is).
struct CheckoutFilter {
  enum class LineEnds {
    kAsStored,
    kCrlf,      ///< "eol=crlf" on a file taken as text: every LF not after a CR gets one
    kAutoCrlf,  ///< "text=auto eol=crlf": the same, unless the blob holds a CR already or looks binary
  };
  LineEnds lineEnds = LineEnds::kAsStored;
  bool ident = false;
  std::string encoding;  ///< the work tree's encoding; empty for the blob's own UTF-8

  /// Whether a blob can come out changed.
  bool Converts() const { return lineEnds != LineEnds::kAsStored || ident || !encoding.empty(); }
};

/// The filter for the file at path by rules. Throws git::Error where git stops the checkout: a
/// "working-tree-encoding" set or unset rather than given a value.
CheckoutFilter CheckoutFilterFor(const AttributeRules& rules, std::string_view path);

/// Passes the bytes git writes for blob (whose id is id) through filter to sink, in pieces of
/// bounded size: "$Id$" expanded, then the line ends, then the encoding, in git's order, with no
/// whole converted copy of the blob. A blob the encoding fails on (bytes that are no UTF-8 or have
/// no form in it, or an encoding the C library does not know) goes without that conversion, as
/// git writes it. Returns whether the bytes differ from the blob's own; when they do not, the sink
/// was given the blob as it is.
bool FilterBlob(const CheckoutFilter& filter, std::string_view blob, const ObjectId& id,
                const ByteSink& sink);

/// The bytes git writes for blob (whose id is id) through filter; none when they are the blob's own.
std::optional<std::string> ApplyCheckoutFilter(const CheckoutFilter& filter, std::string_view blob,
                                               const ObjectId& id);

}  // namespace git
