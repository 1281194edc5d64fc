#pragma once

#include <string>

/// Reads the whole file at path; "open PATH: reason" or "read PATH: reason" is a fatal error.
std::string ReadFile(const std::string& path);
