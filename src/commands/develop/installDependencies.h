#pragma once

#include "cmdline/context.h"

/// The action of "develop install-dependencies": runs "yarn install" in every dependency
/// directory that holds a package.json, all at once.
void InstallDependencies(const cmdline::Context& context);
