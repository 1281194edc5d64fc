#pragma once

#include <optional>
#include <string>
#include <vector>

namespace git {

/// What a server's credentials are tied to: scheme, host and port (the default port filled in).
struct HttpOrigin {
  std::string scheme;  ///< lower case
  std::string host;    ///< lower case, an IPv6 literal in brackets
  long port = 0;
  bool operator==(const HttpOrigin&) const = default;
};

/// The origin of an absolute http(s) URL; none when it can't be parsed.
std::optional<HttpOrigin> OriginOf(const std::string& url);

/// url without the user name, password and login options of its authority, in libcurl's normal
/// form; none when it can't be parsed.
std::optional<std::string> WithoutUserinfo(const std::string& url);

/// The base of the later requests when the first request, asked as base + a suffix, was answered
/// from final: final with the same suffix cut off; none when final does not end with it.
std::optional<std::string> BaseAfterRedirect(const std::string& base, const std::string& asked,
                                             const std::string& final);

/// The redirects of the reference advertisement's request, followed as git does by default: at
/// most kMaxRedirects hops, to http(s) URLs only, stopping at the first URL seen twice.
class RedirectChain {
 public:
  /// As many hops as git lets libcurl follow.
  static constexpr size_t kMaxRedirects = 20;

  /// The next request of a chain, or why the chain stops there.
  struct Hop {
    std::string url;      ///< the URL to ask next, without userinfo; empty when refused
    std::string refusal;  ///< the reason for stopping, quoting no password; empty when followed
  };

  /// A chain that starts with the request for asked.
  explicit RedirectChain(const std::string& asked);

  /// The hop to a redirect's target (absolute, as libcurl resolved the Location).
  Hop Next(const std::string& target);

 private:
  std::vector<std::string> seen_;
};

}  // namespace git
