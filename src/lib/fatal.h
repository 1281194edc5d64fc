#pragma once

#include <string_view>

/// Ends the process at once with exit status 2 after writing text and "\n" to standard error.
/// Other threads are not unwound; children keep running on their own. When several threads fail at
/// once, only the first one's text is written.
[[noreturn]] void Fatal(std::string_view text);
