#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

/// Joins the non-empty elements with "/" and cleans the result lexically: runs of slashes become
/// one, "." elements go, ".." eats the element before it, no trailing slash, "" becomes ".".
/// Every path the program builds from the target directory and a dependency name goes through it.
std::string JoinPath(std::initializer_list<std::string_view> elements);

/// The lexical cleaning of JoinPath for one path.
std::string CleanPath(std::string_view path);
