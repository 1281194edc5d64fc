#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/git/object/oid.h"

// The reference logs a clone starts: one entry per reference it creates, in git's format, with the
// committer identity git would take where no configuration names one.
namespace git {

/// "Name <email> <seconds> <+hhmm>" for a reflog entry made now: GIT_COMMITTER_NAME, else the
/// account's full name (its login name when that is empty); GIT_COMMITTER_EMAIL, else EMAIL,
/// else login@host as git makes it up; GIT_COMMITTER_DATE when it holds a date read here, else
/// the current time in the local zone. No configuration file is read.
std::string ReflogIdentity();

/// "Name <email> when" with the name and email cleaned as git cleans them: the characters it
/// counts as crud trimmed from both ends, '<', '>' and newlines dropped.
std::string FormatIdentity(std::string_view name, std::string_view email, std::string_view when);

/// A date of GIT_COMMITTER_DATE as "<seconds> <+hhmm>": git's own "<seconds> <+hhmm>", the same
/// with a leading "@" (the zone then optional, local when absent), and ISO 8601
/// "YYYY-MM-DD[T ]HH:MM:SS" with a "+hhmm", "+hh:mm" or "Z" zone. None for any other text.
std::optional<std::string> ParseIdentityDate(std::string_view text);

/// The URL as git's clone names it in its reflog message: any "user[:password]@" before the host
/// left out.
std::string ReflogUrl(std::string_view url);

/// Appends "<old> <new> <identity>\t<message>\n" to gitDir/logs/<ref>, making its directories;
/// the message's runs of white space become one space, as git writes them. Throws git::Error with
/// the system's text.
void AppendReflog(const std::string& gitDir, std::string_view ref, const ObjectId& oldId,
                  const ObjectId& newId, std::string_view identity, std::string_view message);

}  // namespace git
