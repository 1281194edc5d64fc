/*
 * Checks the key list rewriting and the public key parsing as plain functions, with no agent,
 * socket or thread. Expected lists are built by the same helper as the input, so a comparison
 * covers the count, the lengths and the comments as well as the order.
 */
#include "lib/git/transport/ssh/agentFilter.h"

#include <gtest/gtest.h>

namespace git {
namespace {

std::string uint32(uint32_t value) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xff);
  return out;
}

// Each comment is "c" and the blob's first character, hence the fixed length 2: k1 gets the
// comment ck.
std::string answer(const std::vector<std::string>& blobs) {
  std::string out(1, '\x0c');
  out += uint32(static_cast<uint32_t>(blobs.size()));
  for (const std::string& blob : blobs)
    out += uint32(static_cast<uint32_t>(blob.size())) + blob + uint32(2) + "c" + blob[0];
  return out;
}

TEST(AgentFilter, ChosenKeysFirstOrOnly) {
  const std::string agentSays = answer({"k1", "k2", "k3", "k4"});
  struct Case {
    std::vector<std::string> preferred;
    bool only;
    std::vector<std::string> offered;
  };
  const Case cases[] = {
      {{}, false, {"k1", "k2", "k3", "k4"}},
      {{"k4", "k2"}, false, {"k4", "k2", "k1", "k3"}},
      {{"k4", "k2"}, true, {"k4", "k2"}},
      {{"absent", "k3", "k3"}, true, {"k3"}},
      {{"absent"}, true, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ReorderIdentities(agentSays, c.preferred, c.only), answer(c.offered));
}

TEST(AgentFilter, UnreadableAnswersPassUnchanged) {
  // A failure message, an answer cut after the first blob's length, and a count of 9 with no
  // entries.
  for (const std::string& text :
       {std::string("\x05"), answer({"k1"}).substr(0, 9), std::string("\x0c\0\0\0\x09", 5)})
    EXPECT_EQ(ReorderIdentities(text, {"k1"}, true), text);
}

TEST(AgentFilter, PublicKeyBlobFromThePubFile) {
  // Eight base64 characters decode to six bytes. The size is given because the expected text
  // starts with zero bytes, which would end a plain literal.
  EXPECT_EQ(PublicKeyBlob("ssh-ed25519 AAAAC3Nz user@host\n"), std::string("\x00\x00\x00\x0bss", 6));
  EXPECT_EQ(PublicKeyBlob("  ssh-rsa\tAAAAC3Nz"), std::string("\x00\x00\x00\x0bss", 6));
  EXPECT_EQ(PublicKeyBlob("not a key"), "");
  EXPECT_EQ(PublicKeyBlob(""), "");
}

}  // namespace
}  // namespace git
