#pragma once

#include <string>
#include <string_view>

/// The text in double quotes with Go-style escapes (\n, \t, \", \\, \xNN for other control bytes
/// and invalid UTF-8, \u00NN for C1 controls), so that a name shown in a message reads on one line.
std::string Quote(std::string_view text);
