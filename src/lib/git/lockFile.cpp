#include "lib/git/lockFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lib/git/errors.h"

namespace git {

namespace {

[[noreturn]] void throwSystem(const std::string& what, const std::string& path, int error) {
  throw Error(what + " " + path + ": " + std::strerror(error));
}

}  // namespace

LockFile::LockFile(std::string path) : path_(std::move(path)), lockPath_(path_ + ".lock") {
  fd_.Reset(::open(lockPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (!fd_.Valid()) throwSystem("open", lockPath_, errno);
}

LockFile::~LockFile() {
  fd_.Reset();
  if (!committed_) ::unlink(lockPath_.c_str());
}

void LockFile::Write(std::string_view data) {
  if (!fd_.Valid()) throw Error("write " + lockPath_ + ": lock file is closed");
  while (!data.empty()) {
    ssize_t n = ::write(fd_.Get(), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throwSystem("write", lockPath_, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
}

void LockFile::Commit() {
  if (!fd_.Valid()) throw Error("commit " + lockPath_ + ": lock file is closed");
  // The close is checked here: a failed one may mean the data never reached the disk.
  if (::close(fd_.Release()) != 0) throwSystem("close", lockPath_, errno);
  if (::rename(lockPath_.c_str(), path_.c_str()) != 0) throwSystem("rename", lockPath_, errno);
  committed_ = true;
}

void WriteFileAtomically(const std::string& path, std::string_view data) {
  LockFile lock(path);
  lock.Write(data);
  lock.Commit();
}

}  // namespace git
