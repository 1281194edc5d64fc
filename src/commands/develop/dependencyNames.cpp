#include "commands/develop/dependencyNames.h"

#include <map>
#include <vector>

#include "lib/path.h"
#include "lib/quote.h"

namespace {

// The elements of a cleaned path; "." has none.
std::vector<std::string_view> elementsOf(std::string_view cleaned) {
  std::vector<std::string_view> elements;
  size_t pos = 0;
  while (pos < cleaned.size()) {
    size_t end = cleaned.find('/', pos);
    if (end == std::string_view::npos) end = cleaned.size();
    std::string_view element = cleaned.substr(pos, end - pos);
    if (!element.empty() && element != ".") elements.push_back(element);
    pos = end + 1;
  }
  return elements;
}

// C0 controls, DEL, and the C1 controls as UTF-8 encodes them (C2 80 to C2 9F, NEL among them).
bool holdsControl(std::string_view name) {
  for (size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7f) return true;
    if (c == 0xc2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) < 0xa0 &&
        static_cast<unsigned char>(name[i + 1]) >= 0x80)
      return true;
  }
  return false;
}

bool isDotGit(std::string_view element) {
  if (element.size() != 4 || element[0] != '.') return false;
  static constexpr std::string_view kGit = "git";
  for (size_t i = 0; i < 3; ++i) {
    char c = element[i + 1];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kGit[i]) return false;
  }
  return true;
}

// Whether the cleaned path dir lies strictly below the cleaned path base, by elements alone.
bool strictlyInside(std::string_view base, std::string_view dir) {
  if (base.empty() || dir.empty()) return false;
  if ((base.front() == '/') != (dir.front() == '/')) return false;
  const auto baseElements = elementsOf(base);
  const auto dirElements = elementsOf(dir);
  if (dirElements.size() <= baseElements.size()) return false;
  for (size_t i = 0; i < dirElements.size(); ++i) {
    if (i < baseElements.size() ? dirElements[i] != baseElements[i] : dirElements[i] == "..") return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> UnsafeDependencyName(std::string_view target, std::string_view name) {
  const std::string shown = "dependency " + Quote(name);
  if (holdsControl(name)) return shown + " holds a control character";
  for (std::string_view element : elementsOf(name)) {
    if (isDotGit(element)) return shown + " has a \".git\" path element";
  }
  if (!strictlyInside(CleanPath(target), JoinPath({target, name})))
    return shown + " is not a directory inside the target";
  return std::nullopt;
}

std::optional<std::string> UnsafeDependencyNames(std::string_view target, const ProductConfig& product) {
  for (const auto& [name, record] : product.Dependencies) {
    if (auto error = UnsafeDependencyName(target, name)) return error;
  }
  return std::nullopt;
}

std::optional<std::string> SameDependencyDirectory(std::string_view target, const ProductConfig& product) {
  std::map<std::string, std::string_view> owners;
  for (const auto& [name, record] : product.Dependencies) {
    auto [it, fresh] = owners.emplace(JoinPath({target, name}), name);
    if (!fresh) {
      return "dependencies " + Quote(it->second) + " and " + Quote(name) + " name the same directory " +
             Quote(it->first);
    }
  }
  return std::nullopt;
}
