#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "lib/leftovers.h"
#include "lib/uniqueFd.h"

// The system calls every unit needs in the same shape: writes that continue until done, positioned
// reads and temporary files renamed into place. One copy of each, so one
// failure reads the same whichever unit meets it.

/// A failed system call: "<what> <path>: <reason>", the reason as SystemText words it.
class SystemError : public std::runtime_error {
 public:
  SystemError(const std::string& what, int code);
  /// The errno value of the failure.
  int Code() const { return code_; }

 private:
  int code_;
};

/// Writes every byte of bytes to fd, continuing short and interrupted writes. Returns false with
/// errno set when a write fails; the caller decides whether that matters.
bool WriteAll(int fd, std::span<const std::byte> bytes);
inline bool WriteAll(int fd, std::string_view text) {
  return WriteAll(fd, std::as_bytes(std::span<const char>(text.data(), text.size())));
}

/// Reads exactly buffer.size() bytes at offset, continuing short and interrupted reads. Returns false
/// when the file ends first; throws SystemError("read <name>: ...") when a read fails.
bool ReadAt(int fd, uint64_t offset, std::span<std::byte> buffer, std::string_view name);

/// A file created under a unique name in a directory, unlinked when dropped unless published, and
/// by an early end of the run (it is scratch until then).
class TempFile {
 public:
  /// Creates directory/prefixXXXXXX; throws SystemError("create ...").
  TempFile(const std::string& directory, const std::string& prefix);
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  int Fd() const { return fd_.Get(); }
  const std::string& Path() const { return path_; }

  /// Gives the file mode's bits, syncs it and renames it to finalPath; throws SystemError.
  void Publish(const std::string& finalPath, unsigned mode);

 private:
  UniqueFd fd_;
  std::string path_;
  LeftoverPath leftover_;
};
