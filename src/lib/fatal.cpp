#include "lib/fatal.h"

#include <unistd.h>

#include <cstring>
#include <mutex>
#include <new>

#include "lib/leftovers.h"
#include "lib/stop.h"
#include "lib/systemIo.h"

namespace {

// A task that fails because the user stopped the run (its transfer was cut) is no failure to
// report: it waits for the stop's thread, which ends the process by the user's signal.
void awaitStopIfRequested() {
  if (!stop::Requested()) return;
  while (true) ::pause();
}

}  // namespace

void Fatal(std::string_view text) {
  awaitStopIfRequested();
  // The first fatal error is the one reported: a task that fails at the same moment as another
  // waits here, never returning, until the first has ended the process.
  static std::mutex reporting;
  reporting.lock();
  awaitStopIfRequested();
  // No allocation on this path: it may be reporting that memory ran out.
  static char line[4096];
  if (text.size() < sizeof line) {
    std::memcpy(line, text.data(), text.size());
    line[text.size()] = '\n';
    WriteAll(STDERR_FILENO, std::string_view(line, text.size() + 1));
  } else {
    WriteAll(STDERR_FILENO, text);
    WriteAll(STDERR_FILENO, "\n");
  }
  RemoveLeftovers(Leftover::kScratch);
  _exit(2);
}

void Fatal(const std::exception& error) {
  if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) Fatal("out of memory");
  Fatal(error.what());
}
