#pragma once

// Small helpers shared by the fuzz targets.

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace fuzzing {

/// The fuzzer's bytes as text.
inline std::string_view Text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

/// Takes bytes off the front of the input, for targets that draw a few parameters before the data.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : rest_(Text(data, size)) {}
  /// The next byte, or 0 when none is left.
  uint8_t Byte() {
    if (rest_.empty()) return 0;
    uint8_t b = static_cast<uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return b;
  }
  /// The next two bytes, big-endian.
  uint16_t Short() { return static_cast<uint16_t>(Byte() << 8 | Byte()); }
  /// Up to n bytes.
  std::string_view Take(size_t n) {
    std::string_view out = rest_.substr(0, n);
    rest_.remove_prefix(out.size());
    return out;
  }
  /// Everything left.
  std::string_view Rest() const { return rest_; }

 private:
  std::string_view rest_;
};

/// A directory made once per process and removed at exit; targets that write files clear it after
/// each input.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmora-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& Path() const { return path_; }
  /// Removes everything inside, keeping the directory.
  void Clear() const {
    for (const auto& entry : std::filesystem::directory_iterator(path_)) std::filesystem::remove_all(entry);
  }

 private:
  std::string path_;
};

}  // namespace fuzzing
