#include "lib/git/sshTransport.h"

#include "lib/git/errors.h"

namespace git {

// Placeholder until the SSH transport lands.
std::unique_ptr<Transport> OpenSshTransport(const Url&) { throw Error("ssh transport not available"); }

}  // namespace git
