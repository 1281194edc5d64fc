#include "commands/develop/setup.h"

// The clone-and-install action lands with the git client; until then it does nothing.
void Setup(const cmdline::Context&) {}
