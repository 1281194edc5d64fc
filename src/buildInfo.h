#pragma once

#include <string>

/// The short revision the program was built from: seven lowercase hexadecimal digits.
extern const std::string Version;
/// The build's time stamp, e.g. 2026-12-16T03:33:32+0000.
extern const std::string Build;
