#include "lib/fatal.h"

#include <unistd.h>

#include <mutex>
#include <string>

#include "lib/systemIo.h"

void Fatal(std::string_view text) {
  // The first fatal error is the one reported: a task that fails at the same moment as another
  // waits here, never returning, until the first has ended the process.
  static std::mutex reporting;
  reporting.lock();
  std::string line(text);
  line += '\n';
  WriteAll(STDERR_FILENO, line);
  _exit(2);
}
