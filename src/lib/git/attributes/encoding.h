#pragma once

#include <functional>
#include <string>
#include <string_view>

// "working-tree-encoding": the text of a blob, UTF-8 as git stores it, in the encoding the work tree
// keeps it in, converted by the C library's iconv as git converts it.
namespace git {

/// Where converted bytes go, piece by piece.
using ByteSink = std::function<void(std::string_view)>;

/// Whether name is one of git's spellings of UTF-8 ("UTF-8", "utf8", "Utf-8", ...).
bool IsUtf8Encoding(std::string_view name);

/// Converts UTF-8 text, given in pieces of any size, into an encoding for the work tree, passing
/// the result on in pieces of bounded size. As git: "UTF-16LE-BOM" and "UTF-16BE-BOM" (in any of
/// git's spellings of "UTF") are UTF-16LE and UTF-16BE after a byte-order mark; every other name is
/// the C library's, with "latin-1" read as ISO-8859-1 where the library has only that name, so
/// plain "UTF-16" and "UTF-32" come out as the library writes them (glibc: little-endian after a
/// byte-order mark). Nothing is flushed after the last piece, as git does not.
class WorkTreeEncoder {
 public:
  WorkTreeEncoder(const std::string& encoding, ByteSink sink);
  ~WorkTreeEncoder();
  WorkTreeEncoder(const WorkTreeEncoder&) = delete;
  WorkTreeEncoder& operator=(const WorkTreeEncoder&) = delete;

  /// Whether the C library converts to the encoding at all.
  bool Valid() const;
  /// Converts the next piece; false on bytes that are no UTF-8 or have no form in the encoding,
  /// after which the output is incomplete.
  bool Write(std::string_view piece);
  /// Passes on what is left; false when the text ended inside a character.
  bool Finish();

 private:
  // How much of in was converted (the rest an incomplete character), none on a fault.
  bool convert(std::string_view in, size_t& left);
  void flush();

  void* cd_;  // iconv_t
  std::string bom_;
  ByteSink sink_;
  std::string out_;
  size_t used_ = 0;
  std::string carry_;  // the start of a character the next piece completes
};

}  // namespace git
