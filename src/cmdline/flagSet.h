#pragma once

#include <span>
#include <string>
#include <vector>

#include "cmdline/command.h"
#include "cmdline/context.h"

namespace cmdline {

/// Parses the flags at the front of args against flags and returns their values under every name,
/// with the arguments left after the flags as the context's Args(). One or two dashes introduce a
/// name; a text flag takes "=value" or the whole next argument; a switch takes only "=value"; "--"
/// ends the flags and is dropped; the first non-flag argument (a lone "-" included) ends them too.
/// Throws TwoFormsError when two names of one flag were given (even if a later argument was also
/// rejected), else FlagError for the first argument the parser rejects.
Context ParseFlags(std::span<const Flag> flags, std::span<const std::string> args);

/// The order in which a subcommand parses the arguments after its name: from the first argument
/// that begins with "-" (a lone "-" does not count; the scan stops at "--") up to the first "--",
/// then the arguments that stood before that flag, then the "--" and everything after it.
std::vector<std::string> FlagsFirst(std::span<const std::string> args);

}  // namespace cmdline
