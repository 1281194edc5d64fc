#pragma once

#include <string>

/// The C library's description of an errno value with its first letter in lower case, as in
/// "no such file or directory"; "errno N" for a value the library doesn't know.
std::string SystemText(int errnum);

/// The C library's own description of an errno value, capitalised as strerror words it
/// ("Connection refused"); safe to call from any thread.
std::string StrError(int errnum);
