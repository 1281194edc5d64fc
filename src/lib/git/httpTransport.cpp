#include "lib/git/httpTransport.h"

#include "lib/git/errors.h"

namespace git {

// Placeholder until the smart HTTP transport lands.
std::unique_ptr<Transport> OpenHttpTransport(const Url&) { throw Error("http transport not available"); }

}  // namespace git
