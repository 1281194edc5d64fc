#pragma once

#include <exception>
#include <string_view>

/// Ends the process at once with exit status 2 after writing text and "\n" to standard error and
/// removing the run's scratch files (staging directories, temporary packs, locks). Other threads
/// are not unwound; children keep running on their own. When several threads fail at once, only
/// the first one's text is written. While the user is stopping the run (a signal), the caller
/// waits instead for the stop to end the process.
[[noreturn]] void Fatal(std::string_view text);

/// Fatal with the error's text; a failed allocation says so in words ("out of memory").
[[noreturn]] void Fatal(const std::exception& error);
