#include "lib/git/transport/ssh/sshConfig.h"

#include <fcntl.h>
#include <glob.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include "lib/asciiText.h"
#include "lib/git/errors.h"
#include "lib/git/transport/ssh/knownHosts.h"
#include "lib/git/transport/url.h"
#include "lib/uniqueFd.h"

namespace git {
namespace {

constexpr int kMaxIncludeDepth = 16;
constexpr std::string_view kDefaultUser = "git";

// The whole file, or none when it can't be opened or read: a missing config changes nothing.
std::optional<std::string> readFile(const std::string& path) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.Valid()) return std::nullopt;
  std::string text;
  char buffer[16384];
  for (;;) {
    ssize_t got = ::read(file.Get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) return text;
    text.append(buffer, static_cast<size_t>(got));
  }
}

// A line's words as OpenSSH splits them: whitespace between words, "=" allowed once after the
// keyword, double quotes around a word with spaces. Throws a reason text on an unclosed quote.
std::vector<std::string> splitLine(std::string_view line) {
  std::vector<std::string> words;
  size_t at = 0;
  auto skipSpace = [&] {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\r')) ++at;
  };
  skipSpace();
  while (at < line.size()) {
    if (words.size() == 1 && line[at] == '=') {
      ++at;
      skipSpace();
      continue;
    }
    std::string word;
    if (line[at] == '"') {
      size_t close = line.find('"', at + 1);
      if (close == std::string_view::npos) throw std::string("no matching quote");
      word = line.substr(at + 1, close - at - 1);
      at = close + 1;
    } else {
      while (at < line.size() && line[at] != ' ' && line[at] != '\t' && line[at] != '\r' &&
             (line[at] != '=' || !words.empty()))
        word += line[at++];
    }
    words.push_back(std::move(word));
    skipSpace();
  }
  return words;
}

// What follows the keyword, as written: a ProxyCommand is a shell command line, quotes and all.
std::string restOfLine(std::string_view line) {
  auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  size_t at = 0;
  while (at < line.size() && isSpace(line[at])) ++at;
  while (at < line.size() && !isSpace(line[at]) && line[at] != '=') ++at;
  while (at < line.size() && isSpace(line[at])) ++at;
  if (at < line.size() && line[at] == '=') ++at;
  while (at < line.size() && isSpace(line[at])) ++at;
  size_t end = line.size();
  while (end > at && isSpace(line[end - 1])) --end;
  return std::string(line.substr(at, end - at));
}

// Checks that text uses only the "%" tokens in allowed (and "%%"); throws the reason otherwise.
void checkTokens(std::string_view text, std::string_view allowed) {
  for (size_t at = text.find('%'); at != std::string_view::npos; at = text.find('%', at + 2)) {
    if (at + 1 >= text.size()) throw std::string("unfinished % token");
    char token = text[at + 1];
    if (token != '%' && allowed.find(token) == std::string_view::npos)
      throw std::string("unknown token %") + token;
  }
}

class Reader {
 public:
  Reader(const std::string& home, std::string_view host) : home_(home), host_(AsciiLower(host)) {}

  void ReadFile(const std::string& path, int depth, bool active) {
    std::optional<std::string> text = readFile(path);
    if (!text) return;
    std::string_view rest = *text;
    for (int number = 1; !rest.empty(); ++number) {
      size_t newline = std::min(rest.find('\n'), rest.size());
      std::string_view line = rest.substr(0, newline);
      rest.remove_prefix(std::min(newline + 1, rest.size()));
      try {
        active = readLine(line, depth, active);
      } catch (const std::string& reason) {
        throw Error(path + " line " + std::to_string(number) + ": " + reason);
      }
    }
  }

  SshHostConfig config;

 private:
  // Applies one line; returns whether the lines that follow apply to the host.
  bool readLine(std::string_view line, int depth, bool active) {
    std::vector<std::string> words = splitLine(line);
    if (words.empty() || words[0][0] == '#') return active;
    std::string keyword = AsciiLower(words[0]);
    std::vector<std::string> args(words.begin() + 1, words.end());
    if (keyword == "host") {
      if (args.empty()) throw std::string("missing argument to Host");
      std::string field;
      for (const std::string& pattern : args) (field += field.empty() ? "" : ",") += pattern;
      return HostFieldMatches(field, host_);
    }
    if (keyword == "match") {
      // Only "Match all" is understood; the criteria of any other block (exec, user, canonical...)
      // are never guessed at, so its settings are never applied.
      if (args.empty()) throw std::string("missing argument to Match");
      return args.size() == 1 && AsciiLower(args[0]) == "all";
    }
    if (keyword == "include") {
      if (args.empty()) throw std::string("missing argument to Include");
      if (!active) return active;
      if (depth >= kMaxIncludeDepth) throw std::string("too many nested Include directives");
      for (const std::string& pattern : args) include(pattern, depth);
      return active;
    }
    // Every line is checked, whether it applies or not, as OpenSSH does.
    if (keyword == "proxycommand" && !args.empty()) args = {restOfLine(line)};
    apply(keyword, args, active);
    return active;
  }

  void include(const std::string& pattern, int depth) {
    std::string path = expandTilde(pattern);
    if (path.empty() || path[0] != '/') path = home_ + "/.ssh/" + path;
    glob_t found{};
    int code = ::glob(path.c_str(), 0, nullptr, &found);
    std::vector<std::string> files;
    if (code == 0)
      for (size_t i = 0; i < found.gl_pathc; ++i) files.emplace_back(found.gl_pathv[i]);
    ::globfree(&found);
    // Every file the pattern names, in glob's sorted order; the included lines start out as
    // active as the Include line itself.
    for (const std::string& file : files) ReadFile(file, depth + 1, true);
  }

  std::string expandTilde(const std::string& path) const {
    if (path == "~" || path.rfind("~/", 0) == 0) return home_ + path.substr(1);
    if (!path.empty() && path[0] == '~') throw std::string("~user paths are not supported: " + path);
    return path;
  }

  static const std::string& single(const std::string& keyword, const std::vector<std::string>& args) {
    if (args.empty()) throw "missing argument to " + keyword;
    if (args.size() > 1) throw "keyword " + keyword + " extra arguments at end of line";
    return args[0];
  }

  void apply(const std::string& keyword, const std::vector<std::string>& args, bool store) {
    if (keyword == "hostname") {
      const std::string& value = single(keyword, args);
      checkTokens(value, "h");
      if (store && !config.hostName) config.hostName = value;
    } else if (keyword == "port") {
      const std::string& value = single(keyword, args);
      int port = 0;
      auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), port);
      if (error != std::errc() || end != value.data() + value.size() || port < 1 || port > 65535)
        throw "bad port number " + value;
      if (store && !config.port) config.port = port;
    } else if (keyword == "user") {
      const std::string& value = single(keyword, args);
      if (store && !config.user) config.user = value;
    } else if (keyword == "identityfile") {
      const std::string& value = single(keyword, args);
      checkTokens(value, "dhnpru");
      if (store) config.identityFiles.push_back(expandTilde(value));
    } else if (keyword == "identitiesonly") {
      std::string value = AsciiLower(single(keyword, args));
      if (value != "yes" && value != "no") throw "unsupported option \"" + value + "\"";
      if (store && !config.identitiesOnly) config.identitiesOnly = value == "yes";
    } else if (keyword == "hostkeyalias") {
      const std::string& value = single(keyword, args);
      if (store && !config.hostKeyAlias) config.hostKeyAlias = value;
    } else if (keyword == "userknownhostsfile") {
      if (args.empty()) throw "missing argument to " + keyword;
      std::vector<std::string> files;
      for (const std::string& file : args) {
        checkTokens(file, "dhnpru");
        files.push_back(expandTilde(file));
      }
      if (store && !config.userKnownHostsFiles) config.userKnownHostsFiles = std::move(files);
    } else if (keyword == "proxycommand" || keyword == "proxyjump") {
      if (args.empty()) throw "missing argument to " + keyword;
      std::string value;
      for (const std::string& word : args) (value += value.empty() ? "" : " ") += word;
      if (keyword == "proxycommand") checkTokens(value, "hnpr");
      if (!store || config.proxyCommand || config.proxyJump) return;
      (keyword == "proxycommand" ? config.proxyCommand : config.proxyJump) = value;
    }
  }

  const std::string& home_;
  std::string host_;
};

struct Tokens {
  std::string alias, host, port, user, home;
};

std::string expand(std::string_view text, const Tokens& tokens) {
  std::string out;
  for (size_t at = 0; at < text.size(); ++at) {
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
      case 'u': {
        const char* name = std::getenv("USER");
        out += name != nullptr ? name : "";
        break;
      }
      default:
        out += text[at];
        break;  // "%%"; others were refused as the file was read
    }
  }
  return out;
}

}  // namespace

SshHostConfig ReadSshConfig(const std::string& home, std::string_view host) {
  Reader reader(home, host);
  reader.ReadFile(home + "/.ssh/config", 0, true);
  return std::move(reader.config);
}

SshTarget ResolveSshTarget(const std::string& home, const std::string& host, std::optional<int> urlPort,
                           const std::string& urlUser) {
  SshHostConfig config = ReadSshConfig(home, host);
  SshTarget target;
  target.alias = host;
  Tokens tokens{host, host, "", "", home};
  target.host = config.hostName ? expand(*config.hostName, tokens) : host;
  target.port = urlPort.value_or(config.port.value_or(DefaultPort("ssh")));
  target.user = !urlUser.empty() ? urlUser : config.user.value_or(std::string(kDefaultUser));
  tokens = Tokens{host, target.host, std::to_string(target.port), target.user, home};
  for (const std::string& file : config.identityFiles) target.identityFiles.push_back(expand(file, tokens));
  target.identitiesOnly = config.identitiesOnly.value_or(false);
  target.knownHostsName =
      config.hostKeyAlias ? *config.hostKeyAlias : KnownHostsName(target.host, target.port);
  if (config.userKnownHostsFiles)
    for (const std::string& file : *config.userKnownHostsFiles)
      target.knownHostsFiles.push_back(expand(file, tokens));
  std::string standard = home + "/.ssh/known_hosts";
  if (std::find(target.knownHostsFiles.begin(), target.knownHostsFiles.end(), standard) ==
      target.knownHostsFiles.end())
    target.knownHostsFiles.push_back(standard);
  if (config.proxyCommand && AsciiLower(*config.proxyCommand) != "none")
    target.proxyCommand = expand(*config.proxyCommand, tokens);
  if (config.proxyJump && AsciiLower(*config.proxyJump) != "none") target.proxyJump = *config.proxyJump;
  return target;
}

}  // namespace git
