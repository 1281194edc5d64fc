#include "lib/path.h"

#include <vector>

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';

  // Elements kept so far; a leading run of ".." survives only in a relative path.
  std::vector<std::string_view> kept;
  size_t leadingUp = 0;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view element = path.substr(pos, end - pos);
    pos = end + 1;
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      if (kept.size() > leadingUp) {
        kept.pop_back();
      } else if (!rooted) {
        kept.push_back(element);
        ++leadingUp;
      }
      continue;
    }
    kept.push_back(element);
  }

  std::string out;
  if (rooted) out.push_back('/');
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '/';
    out += kept[i];
  }
  return out.empty() ? "." : out;
}

std::string JoinPath(std::initializer_list<std::string_view> elements) {
  std::string joined;
  bool any = false;
  for (std::string_view element : elements) {
    if (element.empty()) continue;
    if (any) joined += '/';
    joined += element;
    any = true;
  }
  return any ? CleanPath(joined) : std::string();
}
