#include "lib/git/transport/url.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

#include "lib/asciiText.h"
#include "lib/git/errors.h"

namespace git {

namespace {

// The schemes we speak, each with the port its servers listen on by default.
struct Scheme {
  std::string_view name;
  int defaultPort;
};
constexpr std::array<Scheme, 5> kSchemes = {
    {{"file", 0}, {"git", 9418}, {"http", 80}, {"https", 443}, {"ssh", 22}}};

const Scheme* findScheme(std::string_view name) {
  auto found =
      std::find_if(kSchemes.begin(), kSchemes.end(), [&](const Scheme& s) { return s.name == name; });
  return found == kSchemes.end() ? nullptr : &*found;
}

bool isSchemeStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

bool isSchemeChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
}

// Length of a leading "scheme://", or 0 when text does not start with one.
size_t schemePrefixLength(std::string_view text) {
  if (text.empty() || !isSchemeStart(text[0])) return 0;
  size_t i = 1;
  while (i < text.size() && isSchemeChar(text[i])) ++i;
  if (text.substr(i, 3) != "://") return 0;
  return i + 3;
}

// The text of a URL (or anything shaped like one) with the password of its userinfo and the colon
// before it removed: "https://u:pw@h/x" gives "https://u@h/x". Used where a URL did not parse, so
// it has to work from the text alone.
std::string withoutUserinfoPassword(std::string_view text) {
  size_t start = text.find("//");
  if (start == std::string_view::npos) return std::string(text);
  start += 2;
  size_t end = text.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = text.size();
  std::string_view authority = text.substr(start, end - start);
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(text);
  size_t colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::string(text);
  std::string out(text.substr(0, start + colon));
  out += text.substr(start + at);
  return out;
}

[[noreturn]] void parseFailure(std::string_view url, std::string_view reason) {
  throw Error("permanent client error: parse \"" + withoutUserinfoPassword(url) +
              "\": " + std::string(reason));
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes %XX escapes; none when an escape is malformed (its text goes into bad).
std::optional<std::string> percentDecode(std::string_view text, std::string& bad) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) {
      bad = std::string(text.substr(i, 3));
      return std::nullopt;
    }
    int hi = hexValue(text[i + 1]);
    int lo = hexValue(text[i + 2]);
    if (hi < 0 || lo < 0) {
      bad = std::string(text.substr(i, 3));
      return std::nullopt;
    }
    out += static_cast<char>(hi << 4 | lo);
    i += 2;
  }
  return out;
}

std::string decodeOrFail(std::string_view url, std::string_view part) {
  std::string bad;
  std::optional<std::string> decoded = percentDecode(part, bad);
  if (!decoded) parseFailure(url, "invalid URL escape \"" + bad + "\"");
  return *decoded;
}

// host[:port] or [v6]:port, as in the authority of a URL.
void parseHostPort(std::string_view url, std::string_view hostPort, Url& out) {
  std::string_view host = hostPort;
  std::string_view port;
  bool hasPort = false;
  if (!hostPort.empty() && hostPort[0] == '[') {
    size_t close = hostPort.find(']');
    if (close == std::string_view::npos) parseFailure(url, "missing ']' in host");
    host = hostPort.substr(1, close - 1);
    std::string_view rest = hostPort.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') parseFailure(url, "invalid port \"" + std::string(rest) + "\" after host");
      port = rest.substr(1);
      hasPort = true;
    }
  } else {
    size_t colon = hostPort.rfind(':');
    if (colon != std::string_view::npos) {
      host = hostPort.substr(0, colon);
      port = hostPort.substr(colon + 1);
      hasPort = true;
      if (host.find(':') != std::string_view::npos)
        parseFailure(url, "invalid port \":" + std::string(port) + "\" after host");
    }
  }
  if (hasPort && !port.empty()) {
    bool digits = port.size() <= 5 &&
                  std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
    int value = digits ? std::stoi(std::string(port)) : -1;
    if (!digits || value > 65535) parseFailure(url, "invalid port \":" + std::string(port) + "\" after host");
    out.port = value;
  }
  for (char c : host) {
    if (c == ' ' || c == '<' || c == '>' || c == '"' || c == '{' || c == '}' || c == '|' || c == '\\' ||
        c == '^' || c == '`')
      parseFailure(url, "invalid character \"" + std::string(1, c) + "\" in host name");
  }
  out.host = decodeOrFail(url, host);
}

Url parseSchemeUrl(const std::string& text, size_t prefix) {
  Url out;
  out.original = text;
  out.scheme = AsciiLower(std::string_view(text).substr(0, prefix - 3));

  std::string_view rest = std::string_view(text).substr(prefix);
  size_t hash = rest.find('#');
  if (hash != std::string_view::npos) rest = rest.substr(0, hash);
  std::string_view query;
  size_t question = rest.find('?');
  if (question != std::string_view::npos) {
    query = rest.substr(question + 1);
    rest = rest.substr(0, question);
  }
  size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);

  size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    authority = authority.substr(at + 1);
    size_t colon = userinfo.find(':');
    out.user = decodeOrFail(text, userinfo.substr(0, colon));
    if (colon != std::string_view::npos) {
      out.password = decodeOrFail(text, userinfo.substr(colon + 1));
      out.hasPassword = true;
    }
  }
  parseHostPort(text, authority, out);

  bool http = out.scheme == "http" || out.scheme == "https";
  if (http) {
    decodeOrFail(text, path);  // checked, but kept escaped: it goes back into a request URL
    out.path = std::string(path);
    out.query = std::string(query);
  } else {
    out.path = decodeOrFail(text, path);
  }

  if (findScheme(out.scheme) == nullptr) throw Error("unsupported scheme \"" + out.scheme + "\"");
  return out;
}

// [user@]host:[/]path, where host holds no ':' or '/' (so a path with a slash before any colon is
// a local path, which we do not take).
std::optional<Url> parseScpLike(const std::string& text) {
  std::string_view rest = text;
  Url out;
  out.original = text;
  out.scheme = "ssh";
  size_t colon = rest.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view head = rest.substr(0, colon);
  std::string_view path = rest.substr(colon + 1);
  size_t at = head.rfind('@');
  std::string_view host = head;
  if (at != std::string_view::npos) {
    out.user = std::string(head.substr(0, at));
    host = head.substr(at + 1);
    if (out.user.empty()) return std::nullopt;
  }
  if (host.empty() || host.find_first_of("/@ \t") != std::string_view::npos) return std::nullopt;
  if (out.user.find('/') != std::string::npos) return std::nullopt;
  if (!path.empty() && path[0] == '/') path.remove_prefix(1);
  if (path.empty()) return std::nullopt;
  out.host = std::string(host);
  out.path = "/" + std::string(path);
  return out;
}

}  // namespace

Url ParseUrl(const std::string& url) {
  for (char c : url) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      parseFailure(url, "invalid control character in URL");
  }
  if (size_t prefix = schemePrefixLength(url); prefix != 0) return parseSchemeUrl(url, prefix);
  if (std::optional<Url> scp = parseScpLike(url)) return *scp;
  throw Error("permanent client error: invalid endpoint: " + withoutUserinfoPassword(url));
}

int DefaultPort(std::string_view scheme) {
  const Scheme* known = findScheme(scheme);
  return known == nullptr ? 0 : known->defaultPort;
}

int Url::EffectivePort() const { return port.value_or(DefaultPort(scheme)); }

std::string Redacted(const std::string& text, const Url& url) {
  if (!url.hasPassword) return text;
  // The URL's own userinfo first, so that "u:pw@" becomes "u@" rather than "u:@".
  std::string out = text;
  std::string original = url.original;
  std::string bare = withoutUserinfoPassword(original);
  for (size_t at = out.find(original); at != std::string::npos; at = out.find(original, at + bare.size()))
    out.replace(at, original.size(), bare);
  // Then any other appearance, escaped or not; removing can join pieces into a new occurrence,
  // hence the loop until none is left.
  size_t rawStart = original.find(':', schemePrefixLength(original));
  std::string raw;
  size_t at = original.rfind('@', original.find_first_of("/?#", schemePrefixLength(original)));
  if (rawStart != std::string::npos && at != std::string::npos && rawStart < at)
    raw = original.substr(rawStart + 1, at - rawStart - 1);
  for (const std::string& secret : {raw, url.password}) {
    if (secret.empty()) continue;
    for (size_t pos = out.find(secret); pos != std::string::npos; pos = out.find(secret))
      out.erase(pos, secret.size());
  }
  return out;
}

// Only the userinfo's password goes: the same text elsewhere in the URL (a host or path that happens
// to contain it) is part of the address.
std::string WithoutPassword(const Url& url) {
  return url.hasPassword ? withoutUserinfoPassword(url.original) : url.original;
}

}  // namespace git
