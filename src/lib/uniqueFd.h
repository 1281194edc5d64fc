#pragma once

/// An owned file descriptor, closed when dropped or replaced; move-only.
class UniqueFd {
 public:
  UniqueFd() = default;
  /// Takes ownership of fd; a negative fd holds nothing (so a failed open() can be wrapped as it is).
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Reset(); }

  /// The descriptor, or -1 when none is held.
  int Get() const { return fd_; }
  /// Whether a descriptor is held.
  bool Valid() const { return fd_ >= 0; }
  /// Gives up ownership without closing.
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  /// Closes the held descriptor, if any, and takes fd.
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};
