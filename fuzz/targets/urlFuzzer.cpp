// Repository URLs come from the manifest: every form must parse or fail with git::Error, and the
// password must never survive redaction.
#include <cstdlib>

#include "fuzzing.h"
#include "lib/git/errors.h"
#include "lib/git/transport/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(fuzzing::Text(data, size));
  git::Url url;
  try {
    url = git::ParseUrl(text);
  } catch (const git::Error& error) {
    return 0;
  }
  if (url.original != text) std::abort();
  const std::string shown = git::Redacted(text, url);
  const std::string stored = git::WithoutPassword(url);
  if (url.hasPassword && !url.password.empty()) {
    if (shown.find(url.password) != std::string::npos) std::abort();
  }
  // The remote's "url" is the same place without the password.
  git::Url again;
  try {
    again = git::ParseUrl(stored);
  } catch (const git::Error&) {
    std::abort();
  }
  if (again.hasPassword || again.scheme != url.scheme || again.user != url.user || again.host != url.host ||
      again.port != url.port || again.path != url.path || again.query != url.query)
    std::abort();
  // An error text that quotes the URL twice, with other words around it.
  const std::string twice = git::Redacted("fetch " + text + ": " + text + " failed", url);
  if (url.hasPassword && !url.password.empty() && twice.find(url.password) != std::string::npos) std::abort();
  return 0;
}
