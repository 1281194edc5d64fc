#include "lib/git/transport/ssh/privateKeyFile.h"

#include <gtest/gtest.h>

#include "lib/git/transport/ssh/agentFilter.h"

namespace git {
namespace {

// An ed25519 key made by ssh-keygen with the passphrase "secret-pass", and its .pub.
constexpr const char* kEncrypted =
    "-----BEGIN OPENSSH PRIVATE KEY-----\n"
    "b3BlbnNzaC1rZXktdjEAAAAACmFlczI1Ni1jdHIAAAAGYmNyeXB0AAAAGAAAABBlJlYoUw\n"
    "RtOgd/p6YvphZxAAAAEAAAAAEAAAAzAAAAC3NzaC1lZDI1NTE5AAAAIElYHoWj8/pid+2+\n"
    "kp7auHiqDD2GSARi5XGBkYUKl3tWAAAAkOx0aQMXmXDH9lOfNCdtvc/rjCWuA9may+uN+E\n"
    "jNplcYtqtj0/3efzBEA2dXQsgvdCo/Yr2MNqYJsPRU0PQev27R/c+0hpU74uT4MCozRtbo\n"
    "27SPSTC4cJ0cH6PU9pInM1LDXvVN9QMUMVii0KlSA9Ws821LxJnp1QBIsPBZVsOmSoJ6ew\n"
    "7D017pJINLd6Eizw==\n"
    "-----END OPENSSH PRIVATE KEY-----\n";
constexpr const char* kPub =
    "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIElYHoWj8/pid+2+kp7auHiqDD2GSARi5XGBkYUKl3tW fixture\n";

TEST(PrivateKeyFile, PublicHalfWithoutThePassphrase) {
  EXPECT_EQ(PrivateKeyFilePublicBlob(kEncrypted), PublicKeyBlob(kPub));
  EXPECT_EQ(PrivateKeyFilePublicBlob(std::string(kEncrypted) + "\r\n"), PublicKeyBlob(kPub));
}

TEST(PrivateKeyFile, OtherTextsGiveNoKey) {
  std::string text = kEncrypted;
  const std::string cases[] = {
      "",
      // PKCS#8: the public half is not outside the private part.
      "-----BEGIN PRIVATE KEY-----\nMC4CAQAwBQYDK2VwBCIEILEoU2id4+zoMSDE3sR7Ef0ZeJbMG1QyziT096Euak7C\n"
      "-----END PRIVATE KEY-----\n",
      text.substr(0, text.find("-----END")),                         // no end line
      text.substr(0, 60) + "\n-----END OPENSSH PRIVATE KEY-----\n",  // cut short
      "-----BEGIN OPENSSH PRIVATE KEY-----\n%%%%\n-----END OPENSSH PRIVATE KEY-----\n",
  };
  for (const std::string& bad : cases) EXPECT_EQ(PrivateKeyFilePublicBlob(bad), "") << bad;
}

}  // namespace
}  // namespace git
