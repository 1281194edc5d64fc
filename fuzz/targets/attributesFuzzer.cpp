// A repository's .gitattributes files decide how its blobs are written: any file must be read, any
// path looked up and any blob filtered without a fault, in bounded time.
#include <array>
#include <string>
#include <vector>

#include "fuzzing.h"
#include "lib/git/attributes/attributes.h"
#include "lib/git/attributes/checkoutFilter.h"
#include "lib/git/errors.h"
#include "lib/git/object/oid.h"

namespace {

constexpr std::array<std::string_view, 12> kNames = {"text",
                                                     "eol",
                                                     "crlf",
                                                     "ident",
                                                     "filter",
                                                     "binary",
                                                     "diff",
                                                     "merge",
                                                     "working-tree-encoding",
                                                     "export-ignore",
                                                     "linguist-vendored",
                                                     "whitespace"};

// Paths of the shapes a tree holds, looked up whatever the input brings.
constexpr std::array<std::string_view, 8> kPaths = {"README",          "Makefile",           "src/main.c",
                                                    "sub/run.sh",      "sub/deep/setup.bat", "docs/guide.md",
                                                    "assets/logo.PNG", "sub/.gitattributes"};

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  while (true) {
    size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

}  // namespace

// Byte 0: bit 0 case folding. Then up to four parts separated by NUL: the top-level .gitattributes,
// the one of directory "sub", more paths (one a line) and the blob to filter.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::Input input(data, size);
  bool fold = input.Byte() & 1;
  std::vector<std::string_view> parts = split(input.Rest(), '\0');
  parts.resize(std::max<size_t>(parts.size(), 4));

  git::AttributeRules rules(fold ? git::AttributeCase::kFold : git::AttributeCase::kExact);
  rules.AddFile("", parts[0]);
  if (!parts[1].empty()) rules.AddFile("sub", parts[1]);
  std::vector<std::string_view> paths(kPaths.begin(), kPaths.end());
  if (!parts[2].empty())
    for (std::string_view path : split(parts[2], '\n')) paths.push_back(path);
  std::string_view blob =
      parts[3].empty() ? std::string_view("first\nsecond\r\n$Id$ and $Id: old $\n") : parts[3];
  const git::ObjectId id{};

  for (std::string_view path : paths) {
    std::vector<git::AttributeValue> values = rules.Lookup(path, kNames);
    if (values.size() != kNames.size()) std::abort();
    try {
      git::CheckoutFilter filter = git::CheckoutFilterFor(rules, path);
      std::optional<std::string> out = git::ApplyCheckoutFilter(filter, blob, id);
      if (!filter.Converts() && out) std::abort();
      if (out && *out == blob) std::abort();  // "changed" means changed
      // Line ends turned to CRLF leave no LF alone (in UTF-8; another encoding has its own bytes).
      bool utf8 = values[8].state == git::AttributeValue::State::kUnspecified;
      if (out && utf8 && filter.lineEnds == git::CheckoutFilter::LineEnds::kCrlf)
        for (size_t i = 0; i < out->size(); ++i)
          if ((*out)[i] == '\n' && (i == 0 || (*out)[i - 1] != '\r')) std::abort();
    } catch (const git::Error&) {
      // A checkout git stops, as for a blob its working-tree-encoding can't take.
    }
  }
  return 0;
}
