#include "lib/git/transport/transport.h"

#include "lib/git/transport/daemonTransport.h"
#include "lib/git/errors.h"
#include "lib/git/transport/fileTransport.h"
#include "lib/git/transport/httpTransport.h"
#include "lib/git/transport/ssh/sshTransport.h"

namespace git {

std::unique_ptr<Transport> OpenTransport(const Url& url, ProtocolVersion version) {
  if (url.scheme == "file") return OpenFileTransport(url, version);
  if (url.scheme == "git") return OpenDaemonTransport(url, version);
  if (url.scheme == "http" || url.scheme == "https") return OpenHttpTransport(url, version);
  if (url.scheme == "ssh") return OpenSshTransport(url, version);
  throw Error("unsupported scheme \"" + url.scheme + "\"");
}

}  // namespace git
