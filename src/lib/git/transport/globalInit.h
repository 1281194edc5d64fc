#pragma once

#include <curl/curl.h>

namespace git {

/// Starts libcurl and libssh and makes the shared TLS session cache. Call once from main before any
/// thread starts; later calls (the transports make them too) do nothing.
void GlobalInit();

/// The process-wide curl share handle through which HTTPS clones reuse TLS sessions.
CURLSH* CurlShare();

}  // namespace git
