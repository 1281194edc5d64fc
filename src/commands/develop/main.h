#pragma once

#include <vector>

#include "cmdline/command.h"

/// The program's top-level commands: the one group "develop" with "setup" and "install-dependencies".
extern const std::vector<cmdline::Command> Commands;
