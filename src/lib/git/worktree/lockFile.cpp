#include "lib/git/worktree/lockFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lib/git/errors.h"
#include "lib/systemIo.h"

namespace git {

LockFile::LockFile(std::string path) : path_(std::move(path)), lockPath_(path_ + ".lock") {
  fd_.Reset(::open(lockPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (!fd_.Valid()) ThrowSystem("open", lockPath_, errno);
  leftover_ = LeftoverPath(lockPath_, Leftover::kScratch);
}

LockFile::~LockFile() {
  fd_.Reset();
  if (!committed_) ::unlink(lockPath_.c_str());
}

void LockFile::Write(std::string_view data) {
  if (!fd_.Valid()) throw Error("write " + lockPath_ + ": lock file is closed");
  if (!WriteAll(fd_.Get(), data)) ThrowSystem("write", lockPath_, errno);
}

void LockFile::Commit() {
  if (!fd_.Valid()) throw Error("commit " + lockPath_ + ": lock file is closed");
  // The close is checked here: a failed one may mean the data never reached the disk.
  if (::close(fd_.Release()) != 0) ThrowSystem("close", lockPath_, errno);
  if (::rename(lockPath_.c_str(), path_.c_str()) != 0) ThrowSystem("rename", lockPath_, errno);
  committed_ = true;
  leftover_.Release();
}

void WriteFileAtomically(const std::string& path, std::string_view data) {
  LockFile lock(path);
  lock.Write(data);
  lock.Commit();
}

}  // namespace git
