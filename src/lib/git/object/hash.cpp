#include "lib/git/object/hash.h"

#include <algorithm>
#include <cstring>

#include "lib/git/errors.h"
#include "lib/git/object/sha1Blocks.h"

namespace git {

std::string ObjectHashHeader(ObjectType type, uint64_t size) {
  std::string header(TypeName(type));
  header += ' ';
  header += std::to_string(size);
  header += '\0';
  return header;
}

Sha1::Sha1() : Sha1(sha1blocks::Available()) {}

Sha1::Sha1(UseOpenSsl) : Sha1(false) {}

Sha1::Sha1(bool blocks) : blocks_(blocks) {
  if (!blocks_) {
    md_ = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    ctx_ = EVP_MD_CTX_new();
    if (md_ == nullptr || ctx_ == nullptr) {
      EVP_MD_free(md_);
      EVP_MD_CTX_free(ctx_);
      throw Error("OpenSSL: SHA-1 is not available");
    }
  }
  Reset();
}

Sha1::~Sha1() {
  EVP_MD_CTX_free(ctx_);
  EVP_MD_free(md_);
}

void Sha1::Reset() {
  if (!blocks_) {
    if (EVP_DigestInit_ex2(ctx_, md_, nullptr) != 1) throw Error("OpenSSL: cannot start SHA-1");
    return;
  }
  static constexpr uint32_t kInitial[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
  std::memcpy(state_, kInitial, sizeof state_);
  partialLength_ = 0;
  length_ = 0;
}

const std::byte* Sha1::fill(std::span<const std::byte>& bytes) {
  if (partialLength_ == 0 && bytes.size() >= sizeof partial_) return nullptr;  // whole blocks come straight
  size_t take = std::min(bytes.size(), sizeof partial_ - partialLength_);
  if (take > 0) std::memcpy(partial_ + partialLength_, bytes.data(), take);
  partialLength_ += take;
  bytes = bytes.subspan(take);
  if (partialLength_ < sizeof partial_) return nullptr;
  partialLength_ = 0;
  return partial_;
}

void Sha1::keepTail(std::span<const std::byte> bytes) {
  size_t tail = bytes.size() % sizeof partial_;
  if (tail > 0) std::memcpy(partial_ + partialLength_, bytes.data() + bytes.size() - tail, tail);
  partialLength_ += tail;
}

void Sha1::Update(std::span<const std::byte> bytes) {
  if (bytes.empty()) return;
  if (!blocks_) {
    if (EVP_DigestUpdate(ctx_, bytes.data(), bytes.size()) != 1) throw Error("OpenSSL: SHA-1 update failed");
    return;
  }
  length_ += bytes.size();
  if (const std::byte* block = fill(bytes)) sha1blocks::Compress(state_, block, 1);
  if (partialLength_ > 0) return;  // all of it went into the partial block
  sha1blocks::Compress(state_, bytes.data(), bytes.size() / 64);
  keepTail(bytes);
}

void Sha1::UpdateBoth(Sha1& first, std::span<const std::byte> a, Sha1& second, std::span<const std::byte> b) {
  if (!first.blocks_ || !second.blocks_ || &first == &second) {
    first.Update(a);
    second.Update(b);
    return;
  }
  first.length_ += a.size();
  second.length_ += b.size();
  // Each stream first completes its partial block, if it has one; then whole blocks come straight
  // from the input, two by two while both have them.
  const std::byte* firstBlock = first.fill(a);
  const std::byte* secondBlock = second.fill(b);
  if (firstBlock != nullptr && secondBlock != nullptr)
    sha1blocks::CompressTwo(first.state_, firstBlock, second.state_, secondBlock, 1);
  else if (firstBlock != nullptr)
    sha1blocks::Compress(first.state_, firstBlock, 1);
  else if (secondBlock != nullptr)
    sha1blocks::Compress(second.state_, secondBlock, 1);
  if (first.partialLength_ > 0) a = {};  // all of a went into the partial block
  if (second.partialLength_ > 0) b = {};
  size_t together = std::min(a.size(), b.size()) / 64;
  sha1blocks::CompressTwo(first.state_, a.data(), second.state_, b.data(), together);
  a = a.subspan(together * 64);
  b = b.subspan(together * 64);
  sha1blocks::Compress(first.state_, a.data(), a.size() / 64);
  sha1blocks::Compress(second.state_, b.data(), b.size() / 64);
  first.keepTail(a);
  second.keepTail(b);
}

ObjectId Sha1::Final() {
  ObjectId id;
  if (!blocks_) {
    unsigned length = 0;
    if (EVP_DigestFinal_ex(ctx_, id.bytes.data(), &length) != 1 || length != id.bytes.size())
      throw Error("OpenSSL: SHA-1 final failed");
    return id;
  }
  // The padding: a one bit, zeros to 8 bytes short of a block's end, the length in bits.
  std::byte tail[128] = {};
  std::memcpy(tail, partial_, partialLength_);
  tail[partialLength_] = std::byte{0x80};
  size_t blocks = partialLength_ + 1 + 8 <= 64 ? 1 : 2;
  uint64_t bits = length_ * 8;
  for (int i = 0; i < 8; ++i) tail[blocks * 64 - 1 - i] = static_cast<std::byte>(bits >> (8 * i));
  sha1blocks::Compress(state_, tail, blocks);
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 4; ++j) id.bytes[4 * i + j] = static_cast<uint8_t>(state_[i] >> (24 - 8 * j));
  return id;
}

ObjectId HashObject(Sha1& sha, ObjectType type, std::string_view data) {
  sha.Reset();
  sha.Update(ObjectHashHeader(type, data.size()));
  sha.Update(data);
  return sha.Final();
}

}  // namespace git
