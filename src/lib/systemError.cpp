#include "lib/systemError.h"

#include <cstring>

std::string SystemText(int errnum) {
  // strerrordesc_np is the untranslated text and leaves the unknown case to us.
  const char* description = strerrordesc_np(errnum);
  if (description == nullptr) return "errno " + std::to_string(errnum);
  std::string text(description);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}
