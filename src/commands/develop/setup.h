#pragma once

#include "cmdline/context.h"

/// The action of "develop setup": clone every dependency at once, list them in the target's
/// .gitignore, then install their packages unless "no-deps".
void Setup(const cmdline::Context& context);
