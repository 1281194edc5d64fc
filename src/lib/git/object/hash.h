#pragma once

#include <openssl/evp.h>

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

/// Incremental SHA-1 through OpenSSL's EVP.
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

 private:
  EVP_MD* md_;
  EVP_MD_CTX* ctx_;
};

/// The id git gives an object of this type and data.
ObjectId HashObject(Sha1& sha, ObjectType type, std::string_view data);

}  // namespace git
