#include "lib/git/object/hash.h"

#include "lib/git/errors.h"

namespace git {

std::string ObjectHashHeader(ObjectType type, uint64_t size) {
  std::string header(TypeName(type));
  header += ' ';
  header += std::to_string(size);
  header += '\0';
  return header;
}

Sha1::Sha1() : md_(EVP_MD_fetch(nullptr, "SHA1", nullptr)), ctx_(EVP_MD_CTX_new()) {
  if (md_ == nullptr || ctx_ == nullptr) {
    EVP_MD_free(md_);
    EVP_MD_CTX_free(ctx_);
    throw Error("OpenSSL: SHA-1 is not available");
  }
  Reset();
}

Sha1::~Sha1() {
  EVP_MD_CTX_free(ctx_);
  EVP_MD_free(md_);
}

void Sha1::Reset() {
  if (EVP_DigestInit_ex2(ctx_, md_, nullptr) != 1) throw Error("OpenSSL: cannot start SHA-1");
}

void Sha1::Update(std::span<const std::byte> bytes) {
  if (!bytes.empty() && EVP_DigestUpdate(ctx_, bytes.data(), bytes.size()) != 1)
    throw Error("OpenSSL: SHA-1 update failed");
}

ObjectId Sha1::Final() {
  ObjectId id;
  unsigned length = 0;
  if (EVP_DigestFinal_ex(ctx_, id.bytes.data(), &length) != 1 || length != id.bytes.size())
    throw Error("OpenSSL: SHA-1 final failed");
  return id;
}

ObjectId HashObject(Sha1& sha, ObjectType type, std::string_view data) {
  sha.Reset();
  sha.Update(ObjectHashHeader(type, data.size()));
  sha.Update(data);
  return sha.Final();
}

}  // namespace git
