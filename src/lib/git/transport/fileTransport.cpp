#include "lib/git/transport/fileTransport.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>
#include <optional>
#include <string>

#include "lib/git/errors.h"
#include "lib/git/transport/socketStream.h"
#include "lib/git/transport/statefulTransport.h"
#include "lib/platform.h"
#include "lib/process.h"
#include "lib/systemError.h"
#include "lib/uniqueFd.h"

namespace git {

namespace {

constexpr const char* kProgram = "git-upload-pack";

// The upload-pack child talks over one end of a socket pair bound to its standard input and
// output; a socket rather than pipes so that our writes can refuse SIGPIPE when the child has
// died. Its standard error goes to the null device.
class FileTransport : public StatefulTransport {
 public:
  FileTransport(std::string path, ProtocolVersion version) : path_(std::move(path)), version_(version) {}

  ~FileTransport() override {
    // Closing our end first: a child still writing gets EPIPE, one still reading gets EOF. One
    // that does neither (it hangs, or went silent and made our read time out) would hold the
    // clone in its wait for ever, so whatever is still running then is ended before it is reaped.
    stream_.reset();
    if (child_) child_->Stop();
  }

 private:
  Connection& Connect() override {
    UniqueFd ourEnd, childEnd;
    if (!platform::SocketPair(AF_UNIX, SOCK_STREAM, ourEnd, childEnd))
      throw Error("socketpair: " + StrError(errno));
    SocketStream ours(ourEnd.Release(), kProgram);
    // Our spawn closes every descriptor above 2 in the child and gives it SIGPIPE at its default.
    // Its failures, a program missing from PATH included, carry the errno that exec would give.
    try {
      UniqueFd null = process::OpenFile("/dev/null", O_WRONLY);
      process::Command command{
          process::LookPath(kProgram), {kProgram, path_}, "", childEnd.Get(), childEnd.Get(), null.Get(), {}};
      if (version_ == ProtocolVersion::kV2) command.environment.push_back("GIT_PROTOCOL=version=2");
      child_.emplace(process::Child::Start(command));
    } catch (const process::Error& e) {
      throw Error(std::string("exec ") + kProgram + ": " + StrError(e.Code()));
    }
    return stream_.emplace(std::move(ours));
  }

  std::string path_;
  ProtocolVersion version_;
  std::optional<process::Child> child_;
  std::optional<SocketStream> stream_;
};

}  // namespace

std::unique_ptr<Transport> OpenFileTransport(const Url& url, ProtocolVersion version) {
  return std::make_unique<FileTransport>(url.path, version);
}

}  // namespace git
