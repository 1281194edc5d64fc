#include "lib/systemIo.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "lib/systemError.h"

SystemError::SystemError(const std::string& what, int code)
    : std::runtime_error(what + ": " + SystemText(code)), code_(code) {}

bool WriteAll(int fd, std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
  return true;
}

bool ReadAt(int fd, uint64_t offset, std::span<std::byte> buffer, std::string_view name) {
  while (!buffer.empty()) {
    ssize_t n = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw SystemError("read " + std::string(name), errno);
    }
    if (n == 0) return false;
    buffer = buffer.subspan(static_cast<size_t>(n));
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

TempFile::TempFile(const std::string& directory, const std::string& prefix) {
  std::string pattern = directory + "/" + prefix + "XXXXXX";
  fd_ = UniqueFd(::mkostemp(pattern.data(), O_CLOEXEC));
  if (!fd_.Valid()) throw SystemError("create " + pattern, errno);
  path_ = std::move(pattern);
  leftover_ = LeftoverPath(path_, Leftover::kScratch);
}

TempFile::~TempFile() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

void TempFile::Publish(const std::string& finalPath, unsigned mode) {
  if (::fchmod(Fd(), static_cast<mode_t>(mode)) != 0) throw SystemError("chmod " + path_, errno);
  if (::fsync(Fd()) != 0) throw SystemError("fsync " + path_, errno);
  if (::rename(path_.c_str(), finalPath.c_str()) != 0) throw SystemError("rename " + finalPath, errno);
  path_.clear();
  leftover_.Release();
}
