#include "lib/git/transport/ssh/sshTokens.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "lib/git/errors.h"

namespace git {
namespace {

bool isNameCharacter(char c, bool first) {
  return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (!first && c >= '0' && c <= '9');
}

std::string hostName(bool shortForm) {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  std::string host(name);
  if (shortForm) host = host.substr(0, host.find('.'));
  return host;
}

}  // namespace

std::string LocalUserName() {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_name != nullptr)
    return found->pw_name;
  const char* user = std::getenv("USER");
  return user != nullptr ? user : "";
}

void CheckTokens(std::string_view text, std::string_view allowed) {
  for (size_t at = text.find('%'); at != std::string_view::npos; at = text.find('%', at + 2)) {
    if (at + 1 >= text.size()) throw std::string("unfinished % token");
    char token = text[at + 1];
    if (token != '%' && allowed.find(token) == std::string_view::npos)
      throw std::string("unknown token %") + token;
  }
}

void CheckEnvironmentReferences(std::string_view text) {
  for (size_t at = text.find("${"); at != std::string_view::npos; at = text.find("${", at + 2)) {
    size_t close = text.find('}', at + 2);
    if (close == std::string_view::npos) throw std::string("invalid environment expansion: no closing }");
    std::string_view name = text.substr(at + 2, close - at - 2);
    bool valid = !name.empty();
    for (size_t i = 0; i < name.size() && valid; ++i) valid = isNameCharacter(name[i], i == 0);
    if (!valid) throw "invalid environment variable name ${" + std::string(name) + "}";
  }
}

namespace {

std::string expand(std::string_view text, const SshTokens& tokens, bool environment) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size(); ++at) {
    if (environment && text.compare(at, 2, "${") == 0) {
      size_t close = text.find('}', at + 2);
      if (close != std::string_view::npos) {
        std::string name(text.substr(at + 2, close - at - 2));
        const char* value = std::getenv(name.c_str());
        if (value == nullptr) throw Error("ssh: env var ${" + name + "} has no value");
        out += value;
        at = close;
        continue;
      }
    }
    if (text[at] != '%' || at + 1 >= text.size()) {
      out += text[at];
      continue;
    }
    switch (text[++at]) {
      case 'h':
        out += tokens.host;
        break;
      case 'n':
        out += tokens.alias;
        break;
      case 'p':
        out += tokens.port;
        break;
      case 'r':
        out += tokens.user;
        break;
      case 'd':
        out += tokens.home;
        break;
      case 'u':
        out += LocalUserName();
        break;
      case 'i':
        out += std::to_string(::getuid());
        break;
      case 'l':
        out += hostName(false);
        break;
      case 'L':
        out += hostName(true);
        break;
      default:
        out += text[at];
        break;  // "%%"; others were refused as the file was read
    }
  }
  return out;
}

}  // namespace

std::string ExpandTokens(std::string_view text, const SshTokens& tokens) {
  return expand(text, tokens, false);
}

std::string ExpandPath(std::string_view text, const SshTokens& tokens) { return expand(text, tokens, true); }

std::string ExpandTilde(const std::string& path, const std::string& home) {
  if (path == "~" || path.rfind("~/", 0) == 0) return home + path.substr(1);
  if (!path.empty() && path[0] == '~') throw std::string("~user paths are not supported: " + path);
  return path;
}

}  // namespace git
