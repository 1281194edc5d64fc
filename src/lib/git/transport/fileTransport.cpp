#include "lib/git/transport/fileTransport.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>

#include "lib/git/errors.h"
#include "lib/git/transport/socketStream.h"
#include "lib/git/transport/statefulTransport.h"
#include "lib/git/transport/timeouts.h"
#include "lib/platform.h"
#include "lib/process.h"
#include "lib/systemError.h"
#include "lib/uniqueFd.h"

namespace git {

namespace {

constexpr const char* kProgram = "git-upload-pack";

// git's own reason when upload-pack gave up before its advertisement: the first "fatal:" or
// "error:" line of what it wrote to standard error, without that word. None for a path that holds
// no repository, which stays "repository not found", and when it said nothing.
std::optional<std::string> refusal(std::string_view text) {
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    for (std::string_view word : {"fatal: ", "error: "}) {
      if (!line.starts_with(word)) continue;
      if (line.find("does not appear to be a git repository") != std::string_view::npos) return std::nullopt;
      return std::string(line.substr(word.size()));
    }
  }
  return std::nullopt;
}

// The child's end of its standard error: a pipe we read only when the child has gone quiet, so
// its end is non-blocking and a talkative child loses words rather than hanging on a full pipe.
struct ErrorPipe {
  UniqueFd ours;
  UniqueFd child;
};

ErrorPipe makeErrorPipe() {
  ErrorPipe pipe;
  if (!platform::NonBlockingPipe(pipe.ours, pipe.child)) throw Error("pipe: " + StrError(errno));
  return pipe;
}

// What upload-pack wrote to standard error, read until it closes that end (it has exited) or for
// at most a second.
std::string readErrors(int fd) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  char buffer[4096];
  while (text.size() < 64 * 1024) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || AwaitReady(fd, Readiness::kRead, left) != 0) break;
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

// Our end of the socket pair, which tells the reason when upload-pack ends before it said anything.
class UploadPackConnection : public Connection {
 public:
  UploadPackConnection(SocketStream stream, UniqueFd errors)
      : stream_(std::move(stream)), errors_(std::move(errors)) {}

  size_t Read(std::span<std::byte> buffer) override {
    size_t n = stream_.Read(buffer);
    if (n > 0) {
      received_ = true;
    } else if (!received_ && errors_.Valid()) {
      std::string text = readErrors(errors_.Get());
      errors_ = UniqueFd();
      if (std::optional<std::string> reason = refusal(text))
        throw Error(std::string(kProgram) + ": " + *reason);
    }
    return n;
  }
  void Write(std::span<const std::byte> bytes) override { stream_.Write(bytes); }

 private:
  SocketStream stream_;
  UniqueFd errors_;
  bool received_ = false;
};

// The upload-pack child talks over one end of a socket pair bound to its standard input and
// output; a socket rather than pipes so that our writes can refuse SIGPIPE when the child has
// died. Its standard error is kept for the reason it gives when it refuses the repository.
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
    ErrorPipe errors = makeErrorPipe();
    // Our spawn closes every descriptor above 2 in the child and gives it SIGPIPE at its default.
    // Its failures, a program missing from PATH included, carry the errno that exec would give.
    try {
      process::Command command{process::LookPath(kProgram),
                               {kProgram, path_},
                               "",
                               childEnd.Get(),
                               childEnd.Get(),
                               errors.child.Get(),
                               {}};
      if (version_ == ProtocolVersion::kV2) command.environment.push_back("GIT_PROTOCOL=version=2");
      child_.emplace(process::Child::Start(command));
    } catch (const process::Error& e) {
      throw Error(std::string("exec ") + kProgram + ": " + StrError(e.Code()));
    }
    return stream_.emplace(std::move(ours), std::move(errors.ours));
  }

  std::string path_;
  ProtocolVersion version_;
  std::optional<process::Child> child_;
  std::optional<UploadPackConnection> stream_;
};

}  // namespace

std::unique_ptr<Transport> OpenFileTransport(const Url& url, ProtocolVersion version) {
  return std::make_unique<FileTransport>(url.path, version);
}

}  // namespace git
