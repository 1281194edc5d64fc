#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "lib/git/object/object.h"
#include "lib/git/object/oid.h"

// How git names an object: the SHA-1 of "<type> <size>\0" followed by the object's data.
namespace git {

/// The header git hashes in front of an object's data: "<type> <size>\0".
std::string ObjectHashHeader(ObjectType type, uint64_t size);

/// Incremental SHA-1: on the processor's SHA instructions where it has them, through OpenSSL's EVP
/// elsewhere.
class Sha1 {
 public:
  Sha1();
  ~Sha1();
  Sha1(const Sha1&) = delete;
  Sha1& operator=(const Sha1&) = delete;
  /// Starts over.
  void Reset();
  void Update(std::span<const std::byte> bytes);
  void Update(std::string_view text) { Update(std::as_bytes(std::span<const char>(text))); }
  /// The digest; Reset before the next use.
  ObjectId Final();

  /// first.Update(a) and second.Update(b), with the blocks of the two streams hashed side by side
  /// where the processor's SHA instructions are used: the pair takes little more time than the
  /// longer one alone.
  static void UpdateBoth(Sha1& first, std::span<const std::byte> a, Sha1& second, std::span<const std::byte> b);

  /// For tests: OpenSSL's EVP even where the processor has SHA instructions.
  struct UseOpenSsl {};
  explicit Sha1(UseOpenSsl);

 private:
  explicit Sha1(bool blocks);
  /// Adds bytes to the partial block; returns the block once it is whole, else null, and drops
  /// from bytes what it took.
  const std::byte* fill(std::span<const std::byte>& bytes);
  /// Keeps what is left after the whole blocks of bytes as the next partial block.
  void keepTail(std::span<const std::byte> bytes);

  // With the SHA instructions: the state, the partial block and the length so far.
  bool blocks_;
  uint32_t state_[5] = {};
  std::byte partial_[64] = {};
  size_t partialLength_ = 0;
  uint64_t length_ = 0;
  // Without them.
  EVP_MD* md_ = nullptr;
  EVP_MD_CTX* ctx_ = nullptr;
};

/// The id git gives an object of this type and data.
ObjectId HashObject(Sha1& sha, ObjectType type, std::string_view data);

}  // namespace git
