#pragma once

#include <string>
#include <string_view>

/// The text in double quotes with Go-style escapes (\n, \t, \", \\, \xNN for other control bytes
/// and invalid UTF-8, \uNNNN for C1 controls and invisible marks such as U+2028 or U+FEFF), so that a
/// name or a bad value shown in a message reads on one line.
std::string Quote(std::string_view text);
