#pragma once

#include <string>
#include <string_view>

// The "~", "%" token and "${VAR}" expansions that OpenSSH applies to the paths and commands of its
// client configuration.
namespace git {

/// The values the "%" tokens stand for, as far as they are known when the expansion happens.
struct SshTokens {
  std::string alias;  ///< %n: the host as the URL names it
  std::string host;   ///< %h: the host dialled (HostName, else the alias)
  std::string port;   ///< %p
  std::string user;   ///< %r: the remote login
  std::string home;   ///< %d: the local home directory
};

/// The local login name (%u, Match localuser): the password database's entry for our user id,
/// else USER; empty when neither names one.
std::string LocalUserName();

/// Checks that text uses only the "%" tokens in allowed (and "%%"); throws the reason text as a
/// std::string otherwise.
void CheckTokens(std::string_view text, std::string_view allowed);

/// Checks that every "${" in text is closed by "}" around a variable name; throws the reason text
/// as a std::string otherwise.
void CheckEnvironmentReferences(std::string_view text);

/// text with its "%" tokens replaced (%d %h %i %l %n %p %r %u %%); a token left unknown is kept
/// without its "%".
std::string ExpandTokens(std::string_view text, const SshTokens& tokens);

/// A path as OpenSSH expands it: the "%" tokens as ExpandTokens does and every "${NAME}" replaced
/// by that environment variable, in one pass. Throws git::Error "ssh: env var ${NAME} has no
/// value" for a variable that is not set.
std::string ExpandPath(std::string_view text, const SshTokens& tokens);

/// "~" or "~/..." joined to home; other text as it is. Throws the reason text as a std::string for
/// "~user" forms, which would need another user's home.
std::string ExpandTilde(const std::string& path, const std::string& home);

}  // namespace git
