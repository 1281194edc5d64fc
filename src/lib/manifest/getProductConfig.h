#pragma once

#include <string>

#include "lib/manifest/productConfig.h"

/// Reads and decodes the product manifest at path; every failure is a fatal error.
ProductConfig GetProductConfig(const std::string& path);
