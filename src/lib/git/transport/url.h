#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace git {

/// A repository URL taken apart. The scp-like form user@host:path becomes scheme "ssh".
struct Url {
  std::string scheme;    ///< "file", "git", "http", "https" or "ssh", lower case
  std::string user;      ///< percent-decoded; empty when none
  std::string password;  ///< percent-decoded
  bool hasPassword = false;
  std::string host;  ///< without the brackets of an IPv6 literal
  std::optional<int> port;
  /// As it goes to the server ("/srv/repo.git"), percent-decoded; for http(s) the escaped form as
  /// written, without the query.
  std::string path;
  std::string query;     ///< http(s) only: what follows "?", without it; empty when none
  std::string original;  ///< the URL as given

  /// The port dialled: the URL's own, else the scheme's default (0 for file).
  int EffectivePort() const;
};

/// The port a scheme's servers listen on unless the URL names one: git 9418, ssh 22, http 80,
/// https 443; 0 for file and for any scheme we do not speak.
int DefaultPort(std::string_view scheme);

/// Parses url. Throws git::Error with "permanent client error: ...", "invalid endpoint: ..." or
/// "unsupported scheme \"ftp\"" texts.
Url ParseUrl(const std::string& url);

/// text with every occurrence of the URL's password removed, as shown to the user or stored.
/// The URL itself redacted is Redacted(url.original, url).
std::string Redacted(const std::string& text, const Url& url);

/// The URL with its password left out ("https://user@host/x"), for the remote's "url".
std::string WithoutPassword(const Url& url);

}  // namespace git
