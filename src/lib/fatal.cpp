#include "lib/fatal.h"

#include <unistd.h>

#include <string>

#include "lib/systemIo.h"

void Fatal(std::string_view text) {
  std::string line(text);
  line += '\n';
  WriteAll(STDERR_FILENO, line);
  _exit(2);
}
