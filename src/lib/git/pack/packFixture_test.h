#pragma once

// Helpers for the pack unit tests: temporary directories, running the real git, and hand-made packs.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "lib/git/object/hash.h"
#include "lib/git/pack/entry.h"
#include "lib/tempDir_test.h"

namespace git::testing {

using testdir::TempDir;

/// Runs a shell command line and returns its standard output; a failing command fails the test.
inline std::string Shell(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("popen failed");
  std::string out;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  int status = ::pclose(pipe);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("command failed: " + command);
  return out;
}

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteBytes(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::span<const std::byte> AsBytes(std::string_view text) {
  return std::as_bytes(std::span<const char>(text));
}

inline std::string Deflate(std::string_view data) {
  uLongf length = compressBound(static_cast<uLong>(data.size()));
  std::string out(length, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &length, reinterpret_cast<const Bytef*>(data.data()),
            static_cast<uLong>(data.size()), 6);
  out.resize(length);
  return out;
}

/// Builds packs entry by entry, with whatever (possibly wrong) header values a test wants.
class PackBuilder {
 public:
  /// Appends an entry with the given type number, declared size and zlib data; returns its offset.
  uint64_t AddRaw(unsigned type, uint64_t size, std::string_view zlib, std::string_view baseReference = {}) {
    uint64_t offset = 12 + body_.size();
    uint8_t first = static_cast<uint8_t>(type << 4 | (size & 0x0f));
    size >>= 4;
    while (size != 0) {
      body_ += static_cast<char>(first | 0x80);
      first = static_cast<uint8_t>(size & 0x7f);
      size >>= 7;
    }
    body_ += static_cast<char>(first);
    body_ += baseReference;
    body_ += zlib;
    ++count_;
    return offset;
  }
  uint64_t Add(unsigned type, std::string_view data) { return AddRaw(type, data.size(), Deflate(data)); }
  /// An ofs-delta entry on the entry at baseOffset.
  uint64_t AddOfsDelta(uint64_t baseOffset, std::string_view delta) {
    uint64_t distance = 12 + body_.size() - baseOffset;
    std::string encoded(1, static_cast<char>(distance & 0x7f));
    while (distance >>= 7) encoded.insert(encoded.begin(), static_cast<char>(0x80 | (--distance & 0x7f)));
    return AddRaw(6, delta.size(), Deflate(delta), encoded);
  }
  uint64_t AddRefDelta(const ObjectId& base, std::string_view delta) {
    return AddRaw(7, delta.size(), Deflate(delta),
                  std::string_view(reinterpret_cast<const char*>(base.bytes.data()), 20));
  }
  /// The whole pack; count overrides the object count in the header.
  std::string Bytes(std::optional<uint32_t> count = std::nullopt) const {
    uint32_t n = count.value_or(count_);
    std::string pack = "PACK";
    for (uint32_t value : {2u, n})
      for (int i = 3; i >= 0; --i) pack += static_cast<char>(value >> (8 * i));
    pack += body_;
    Sha1 sha;
    sha.Update(pack);
    ObjectId sum = sha.Final();
    pack.append(reinterpret_cast<const char*>(sum.bytes.data()), 20);
    return pack;
  }

 private:
  std::string body_;
  uint32_t count_ = 0;
};

}  // namespace git::testing
