#include "lib/console.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/systemIo.h"

bool DecideColour(const char* term, bool stdoutIsTerminal) {
  if (term != nullptr && std::strcmp(term, "dumb") == 0) return false;
  return stdoutIsTerminal;
}

namespace {

bool stdoutIsTerminal() {
  termios attributes{};
  return tcgetattr(STDOUT_FILENO, &attributes) == 0;
}

// Decided during static initialisation, before main and before any task thread exists.
const bool colourOn = DecideColour(std::getenv("TERM"), stdoutIsTerminal());

}  // namespace

bool ColourEnabled() { return colourOn; }

Printer::Printer(std::initializer_list<int> sgr) : start_("\x1b[") {
  bool first = true;
  for (int parameter : sgr) {
    if (!first) start_ += ';';
    start_ += std::to_string(parameter);
    first = false;
  }
  start_ += 'm';
}

void Printer::operator()(const char* format, ...) const {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text;
  if (length > 0) {
    text.resize(static_cast<size_t>(length) + 1);
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<size_t>(length));
  }
  va_end(args);
  if (ColourEnabled()) WriteAll(STDOUT_FILENO, start_);
  WriteAll(STDOUT_FILENO, text);
  if (ColourEnabled()) WriteAll(STDOUT_FILENO, kResetSequence);
}

const Printer Catchy{1, 36};
const Printer Notice{1, 34};
const Printer Warning{33};
const Printer Error{1, 31};

std::function<void(std::span<const std::byte>)> StandardOutputProgress() {
  return [](std::span<const std::byte> bytes) {
    WriteAll(STDOUT_FILENO, {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
  };
}
