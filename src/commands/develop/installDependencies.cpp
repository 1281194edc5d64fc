#include "commands/develop/installDependencies.h"

// The installation action lands in its own change; until then it does nothing.
void InstallDependencies(const cmdline::Context&) {}
