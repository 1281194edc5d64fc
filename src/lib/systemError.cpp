#include "lib/systemError.h"

#include <cstring>
#include <optional>
#include <utility>

#include "lib/platform.h"

namespace {

// strerror_r is the XSI one (returns int) or the GNU one (returns the text) depending on the C
// library; these pick the text from either.
[[maybe_unused]] const char* textOf(int, const char* buffer) { return buffer; }
[[maybe_unused]] const char* textOf(const char* text, const char*) { return text; }

}  // namespace

std::string SystemText(int errnum) {
  std::optional<std::string> description = platform::ErrorDescription(errnum);
  if (!description) return "errno " + std::to_string(errnum);
  std::string text(description->data(), description->size());
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

std::string StrError(int errnum) {
  char buffer[256] = "";
  return textOf(strerror_r(errnum, buffer, sizeof buffer), buffer);
}
