#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

/// Whether styles are written: decided once at start from TERM and whether fd 1 is a terminal.
bool ColourEnabled();

/// Decides the colour mode as the program does at start, from a TERM value (null when unset)
/// and whether standard output is a terminal.
bool DecideColour(const char* term, bool stdoutIsTerminal);

/// A console printer: printf-style text on standard output wrapped in a fixed SGR style.
class Printer {
 public:
  Printer(std::initializer_list<int> sgr);

  /// Prints one message: start sequence, the formatted text, reset sequence, each as one write.
  void operator()(const char* format, ...) const __attribute__((format(printf, 2, 3)));

  /// The bytes that start this printer's style ("\x1b[1;36m" for Catchy).
  const std::string& StartSequence() const { return start_; }

 private:
  std::string start_;
};

/// The SGR reset sequence written after every styled message.
inline constexpr std::string_view kResetSequence = "\x1b[0m";

extern const Printer Catchy;   ///< bold cyan: the banner and task headings
extern const Printer Notice;   ///< bold blue: per-dependency progress lines
extern const Printer Warning;  ///< yellow: an existing working copy
extern const Printer Error;    ///< bold red

/// The printer of a server's progress text: every piece goes to standard output unchanged, at once
/// and unbuffered, so that it meets the printers' lines in the order things happen.
std::function<void(std::span<const std::byte>)> StandardOutputProgress();
