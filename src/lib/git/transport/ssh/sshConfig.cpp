#include "lib/git/transport/ssh/sshConfig.h"

#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include "lib/asciiText.h"
#include "lib/git/errors.h"
#include "lib/git/transport/ssh/knownHosts.h"
#include "lib/git/transport/ssh/sshMatch.h"
#include "lib/git/transport/ssh/sshTokens.h"
#include "lib/git/transport/url.h"
#include "lib/uniqueFd.h"

namespace git {
namespace {

// OpenSSH's own nesting limit. The others bound what a reading can cost, which OpenSSH leaves
// open: a file that includes itself twice at every level would be read 2^16 times, and an Include
// of a device would never end.
constexpr int kMaxIncludeDepth = 16;
constexpr size_t kMaxFileBytes = 4 << 20;
constexpr int kMaxFilesRead = 512;
constexpr size_t kMaxLineBytes = 64 << 10;
constexpr std::string_view kDefaultUser = "git";
constexpr std::string_view kPathTokens = "dhilLnpru";
const std::vector<std::string> kGlobalKnownHosts = {"/etc/ssh/ssh_known_hosts", "/etc/ssh/ssh_known_hosts2"};

// The whole file, or none when it can't be opened or read, or is not a regular file: a missing
// config changes nothing. Throws the reason text for a file beyond the size bound.
std::optional<std::string> readFile(const std::string& path) {
  // Non-blocking, so that opening a FIFO does not wait for a writer.
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat status {};
  if (!file.Valid() || ::fstat(file.Get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  std::string text;
  char buffer[16384];
  for (;;) {
    ssize_t got = ::read(file.Get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) return text;
    text.append(buffer, static_cast<size_t>(got));
    if (text.size() > kMaxFileBytes)
      throw Error(path + ": larger than " + std::to_string(kMaxFileBytes >> 20) + " MiB");
  }
}

// Whether path lies inside root, by its text: no ".." step may lead out.
bool inside(const std::string& path, const std::string& root) {
  if (path.rfind(root + "/", 0) != 0) return false;
  for (size_t at = path.find("/.."); at != std::string::npos; at = path.find("/..", at + 1))
    if (at + 3 == path.size() || path[at + 3] == '/') return false;
  return true;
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

class Reader {
 public:
  Reader(const std::string& home, const SshConfigQuery& query, const SshConfigSandbox& sandbox,
         SshHostConfig& config, bool finalPass, std::string host)
      : home_(home),
        query_(query),
        sandbox_(sandbox),
        config_(config),
        finalPass_(finalPass),
        host_(AsciiLower(host)) {}

  void ReadFile(const std::string& path, int depth, bool active) {
    if (++filesRead_ > kMaxFilesRead)
      throw Error(path + ": more than " + std::to_string(kMaxFilesRead) + " files read");
    std::optional<std::string> text = readFile(path);
    if (!text) return;
    std::string_view rest = *text;
    for (int number = 1; !rest.empty(); ++number) {
      size_t newline = std::min(rest.find('\n'), rest.size());
      std::string_view line = rest.substr(0, newline);
      rest.remove_prefix(std::min(newline + 1, rest.size()));
      try {
        if (line.size() > kMaxLineBytes) throw std::string("line too long");
        active = readLine(line, depth, active);
      } catch (const std::string& reason) {
        throw Error(path + " line " + std::to_string(number) + ": " + reason);
      }
    }
  }

  bool wantsFinalPass = false;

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
      SshMatchResult match = EvaluateMatch(args, matchState(), sandbox_.exec);
      wantsFinalPass = wantsFinalPass || match.wantsFinalPass;
      return match.matches;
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

  // The values a Match line is compared with: what the lines before it have settled.
  SshMatchState matchState() const {
    SshMatchState state;
    state.originalHost = query_.host;
    state.finalPass = finalPass_;
    SshTokens tokens{query_.host, query_.host, "", "", home_};
    state.host = finalPass_         ? host_
                 : config_.hostName ? ExpandTokens(*config_.hostName, tokens)
                                    : query_.host;
    // The login the clone would use so far; git's default where OpenSSH takes the local user's.
    state.user = !query_.user.empty() ? query_.user : config_.user.value_or(std::string(kDefaultUser));
    int port = query_.port.value_or(config_.port.value_or(DefaultPort("ssh")));
    state.tokens = SshTokens{query_.host, state.host, std::to_string(port), state.user, home_};
    return state;
  }

  void include(const std::string& pattern, int depth) {
    std::string path = ExpandTilde(pattern, home_);
    if (path.empty() || path[0] != '/') path = home_ + "/.ssh/" + path;
    if (!sandbox_.includeRoot.empty() && !inside(path, sandbox_.includeRoot)) return;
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

  static const std::string& single(const std::string& keyword, const std::vector<std::string>& args) {
    if (args.empty()) throw "missing argument to " + keyword;
    if (args.size() > 1) throw "keyword " + keyword + " extra arguments at end of line";
    return args[0];
  }

  std::string path(const std::string& value) const {
    CheckTokens(value, kPathTokens);
    CheckEnvironmentReferences(value);
    return ExpandTilde(value, home_);
  }

  std::vector<std::string> paths(const std::string& keyword, const std::vector<std::string>& args) const {
    if (args.empty()) throw "missing argument to " + keyword;
    std::vector<std::string> files;
    for (const std::string& file : args)
      if (AsciiLower(file) != "none") files.push_back(path(file));
    return files;
  }

  void apply(const std::string& keyword, const std::vector<std::string>& args, bool store) {
    if (keyword == "hostname") {
      const std::string& value = single(keyword, args);
      CheckTokens(value, "h");
      if (store && !config_.hostName) config_.hostName = value;
    } else if (keyword == "port") {
      const std::string& value = single(keyword, args);
      int port = 0;
      auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), port);
      if (error != std::errc() || end != value.data() + value.size() || port < 1 || port > 65535)
        throw "bad port number " + value;
      if (store && !config_.port) config_.port = port;
    } else if (keyword == "user") {
      const std::string& value = single(keyword, args);
      if (store && !config_.user) config_.user = value;
    } else if (keyword == "identityfile") {
      std::string value = path(single(keyword, args));
      // The final reading meets the same lines again; each file is offered once.
      if (store && std::find(config_.identityFiles.begin(), config_.identityFiles.end(), value) ==
                       config_.identityFiles.end())
        config_.identityFiles.push_back(std::move(value));
    } else if (keyword == "identitiesonly") {
      std::string value = AsciiLower(single(keyword, args));
      if (value != "yes" && value != "no") throw "unsupported option \"" + value + "\"";
      if (store && !config_.identitiesOnly) config_.identitiesOnly = value == "yes";
    } else if (keyword == "identityagent") {
      std::string value = single(keyword, args);
      if (value.size() > 1 && value[0] == '$' && value[1] != '{') {
        CheckEnvironmentReferences("${" + value.substr(1) + "}");
      } else if (value != "none" && value != "SSH_AUTH_SOCK") {
        value = path(value);
      }
      if (store && !config_.identityAgent) config_.identityAgent = value;
    } else if (keyword == "hostkeyalias") {
      const std::string& value = single(keyword, args);
      if (store && !config_.hostKeyAlias) config_.hostKeyAlias = value;
    } else if (keyword == "userknownhostsfile") {
      std::vector<std::string> files = paths(keyword, args);
      if (store && !config_.userKnownHostsFiles) config_.userKnownHostsFiles = std::move(files);
    } else if (keyword == "globalknownhostsfile") {
      std::vector<std::string> files = paths(keyword, args);
      if (store && !config_.globalKnownHostsFiles) config_.globalKnownHostsFiles = std::move(files);
    } else if (keyword == "proxycommand" || keyword == "proxyjump") {
      if (args.empty()) throw "missing argument to " + keyword;
      std::string value;
      for (const std::string& word : args) (value += value.empty() ? "" : " ") += word;
      if (keyword == "proxycommand") CheckTokens(value, "hnpr");
      if (!store || config_.proxyCommand || config_.proxyJump) return;
      (keyword == "proxycommand" ? config_.proxyCommand : config_.proxyJump) = value;
    }
  }

  const std::string& home_;
  const SshConfigQuery& query_;
  const SshConfigSandbox& sandbox_;
  SshHostConfig& config_;
  bool finalPass_;
  std::string host_;
  int filesRead_ = 0;
};

// The agent IdentityAgent names, else SSH_AUTH_SOCK's; empty for none.
std::string agentSocket(const std::optional<std::string>& identityAgent, const SshTokens& tokens) {
  auto variable = [](const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return std::string(value != nullptr ? value : "");
  };
  if (!identityAgent || *identityAgent == "SSH_AUTH_SOCK") return variable("SSH_AUTH_SOCK");
  if (*identityAgent == "none") return "";
  if (identityAgent->size() > 1 && (*identityAgent)[0] == '$' && (*identityAgent)[1] != '{')
    return variable(identityAgent->substr(1));
  return ExpandPath(*identityAgent, tokens);
}

}  // namespace

SshHostConfig ReadSshConfig(const std::string& home, const SshConfigQuery& query,
                            const SshConfigSandbox& sandbox) {
  SshHostConfig config;
  std::string file = home + "/.ssh/config";
  Reader first(home, query, sandbox, config, false, query.host);
  first.ReadFile(file, 0, true);
  if (first.wantsFinalPass) {
    // "Match final" asks for a second reading, where Host lines and "Match host" see the host
    // name the first one settled; values already set stay, as always.
    SshTokens tokens{query.host, query.host, "", "", home};
    std::string host = config.hostName ? ExpandTokens(*config.hostName, tokens) : query.host;
    Reader final(home, query, sandbox, config, true, host);
    final.ReadFile(file, 0, true);
  }
  return config;
}

SshTarget ResolveSshTarget(const std::string& home, const std::string& host, std::optional<int> urlPort,
                           const std::string& urlUser, const SshConfigSandbox& sandbox) {
  SshHostConfig config = ReadSshConfig(home, SshConfigQuery{host, urlPort, urlUser}, sandbox);
  SshTarget target;
  target.alias = host;
  SshTokens tokens{host, host, "", "", home};
  target.host = config.hostName ? ExpandTokens(*config.hostName, tokens) : host;
  target.port = urlPort.value_or(config.port.value_or(DefaultPort("ssh")));
  target.user = !urlUser.empty() ? urlUser : config.user.value_or(std::string(kDefaultUser));
  tokens = SshTokens{host, target.host, std::to_string(target.port), target.user, home};
  for (const std::string& file : config.identityFiles)
    target.identityFiles.push_back(ExpandPath(file, tokens));
  target.identitiesOnly = config.identitiesOnly.value_or(false);
  target.knownHostsName =
      config.hostKeyAlias ? *config.hostKeyAlias : KnownHostsName(target.host, target.port);
  if (config.userKnownHostsFiles)
    for (const std::string& file : *config.userKnownHostsFiles)
      target.knownHostsFiles.push_back(ExpandPath(file, tokens));
  else
    target.knownHostsFiles = {home + "/.ssh/known_hosts", home + "/.ssh/known_hosts2"};
  std::string standard = home + "/.ssh/known_hosts";
  if (std::find(target.knownHostsFiles.begin(), target.knownHostsFiles.end(), standard) ==
      target.knownHostsFiles.end())
    target.knownHostsFiles.push_back(standard);
  target.globalKnownHostsFiles = config.globalKnownHostsFiles.value_or(kGlobalKnownHosts);
  target.agentSocket = agentSocket(config.identityAgent, tokens);
  if (config.proxyCommand && AsciiLower(*config.proxyCommand) != "none")
    target.proxyCommand = ExpandTokens(*config.proxyCommand, tokens);
  if (config.proxyJump && AsciiLower(*config.proxyJump) != "none") target.proxyJump = *config.proxyJump;
  return target;
}

}  // namespace git
