#pragma once

#include <string>
#include <string_view>

/// text with the ASCII capitals made small and every other byte kept, whatever the locale: host
/// names, URL schemes, HTTP header values and the servers' messages compare that way.
std::string AsciiLower(std::string_view text);
