#include "lib/git/transport/ssh/knownHosts.h"

#include <gtest/gtest.h>

namespace git {
namespace {

constexpr const char* kEd25519 = "AAAAC3NzaC1lZDI1NTE5AAAAIPnYxgWfh7euwQO2Ggk3BUK4Q9E/idlhkbI+3EkRLRJq";
constexpr const char* kEcdsa =
    "AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTYAAABBBEjD32l7vo7NkwdvcCzK9CW6K189/cJhfmmhcASPR0Y2"
    "5/oGYXcY0Isd4+M0kfT4oHkL9fB/jopQcm1+NIhOPXQ=";

std::string blob(const char* base64) { return DecodeBase64(base64).value(); }

TEST(KnownHosts, NameCarriesPortUnlessDefault) {
  EXPECT_EQ(KnownHostsName("git.example.com", 22), "git.example.com");
  EXPECT_EQ(KnownHostsName("127.0.0.1", 2222), "[127.0.0.1]:2222");
  EXPECT_EQ(KnownHostsName("::1", 2222), "[::1]:2222");
}

TEST(KnownHosts, HostFieldPatterns) {
  struct Case {
    const char* field;
    const char* name;
    bool matches;
  };
  const Case cases[] = {
      {"example.com", "example.com", true},
      {"Example.COM", "example.com", true},
      {"example.com", "EXAMPLE.com", true},
      {"example.com", "[example.com]:2222", false},
      {"[example.com]:2222", "[example.com]:2222", true},
      {"[example.com]:2222", "example.com", false},
      {"other,example.com", "example.com", true},
      {"*.example.com", "git.example.com", true},
      {"*.example.com", "example.com", false},
      {"git?.example.com", "git1.example.com", true},
      {"git?.example.com", "git12.example.com", false},
      {"*", "anything", true},
      {"*.example.com,!bad.example.com", "bad.example.com", false},
      {"!bad.example.com,*.example.com", "good.example.com", true},
      {"!bad.example.com", "good.example.com", false},
      {"[127.0.0.*]:2222", "[127.0.0.1]:2222", true},
      {"a*b*c", "aXXbYYc", true},
      {"a*b*c", "aXXbYY", false},
      {"", "example.com", false},
      // The hashes of "example.com" and "[example.com]:2222" as ssh-keygen -H writes them.
      {"|1|09VrYBNauRhJVmQx17boWXO71BU=|JB961nNEv+K4PCQYdeSTwZl76mM=", "example.com", true},
      {"|1|09VrYBNauRhJVmQx17boWXO71BU=|JB961nNEv+K4PCQYdeSTwZl76mM=", "Example.com", true},
      {"|1|09VrYBNauRhJVmQx17boWXO71BU=|JB961nNEv+K4PCQYdeSTwZl76mM=", "example.org", false},
      {"|1|30/YQ2sDJu912u9foG511OsrwZY=|TZiabtAfMuVDBpsax6wWQzQlYcw=", "[example.com]:2222", true},
      {"|1|30/YQ2sDJu912u9foG511OsrwZY=|TZiabtAfMuVDBpsax6wWQzQlYcw=", "example.com", false},
      {"|1|not base64!|TZiabtAfMuVDBpsax6wWQzQlYcw=", "example.com", false},
      {"|1|30/YQ2sDJu912u9foG511OsrwZY=", "[example.com]:2222", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(HostFieldMatches(c.field, c.name), c.matches) << c.field << " vs " << c.name;
}

TEST(KnownHosts, Base64) {
  EXPECT_EQ(DecodeBase64("aGVsbG8="), "hello");
  EXPECT_EQ(DecodeBase64("aGVsbG8"), "hello");
  EXPECT_EQ(DecodeBase64(""), "");
  EXPECT_EQ(DecodeBase64("aGVs bG8="), std::nullopt);
  EXPECT_EQ(DecodeBase64("a"), std::nullopt);
}

TEST(KnownHosts, ChecksPresentedKey) {
  std::string text = std::string("# comment\n\n") +
                     "|1|09VrYBNauRhJVmQx17boWXO71BU=|JB961nNEv+K4PCQYdeSTwZl76mM= ssh-ed25519 " + kEd25519 +
                     "\n" + "[example.com]:2222 ecdsa-sha2-nistp256 " + kEcdsa + " comment words\r\n" +
                     "  *.example.org,!bad.example.org ssh-ed25519 " + kEd25519 + "\n" + "garbage line\n" +
                     "broken.example.net ssh-ed25519 %%%%\n" +
                     "@cert-authority *.example.com ecdsa-sha2-nistp256 " + kEcdsa + "\n" +
                     "@revoked revoked.example.org ssh-ed25519 " + kEd25519 + "\n" +
                     "revoked.example.org ssh-ed25519 " + kEd25519 + "\n";
  KnownHosts hosts(text);
  EXPECT_EQ(hosts.Check("example.com", blob(kEd25519)), HostKeyVerdict::kAccepted);
  EXPECT_EQ(hosts.Check("example.com", blob(kEcdsa)), HostKeyVerdict::kMismatch);
  EXPECT_EQ(hosts.Check("[example.com]:2222", blob(kEcdsa)), HostKeyVerdict::kAccepted);
  EXPECT_EQ(hosts.Check("[example.com]:2222", blob(kEd25519)), HostKeyVerdict::kMismatch);
  EXPECT_EQ(hosts.Check("[example.com]:2223", blob(kEcdsa)), HostKeyVerdict::kNoEntry);
  EXPECT_EQ(hosts.Check("git.example.org", blob(kEd25519)), HostKeyVerdict::kAccepted);
  EXPECT_EQ(hosts.Check("bad.example.org", blob(kEd25519)), HostKeyVerdict::kNoEntry);
  EXPECT_EQ(hosts.Check("broken.example.net", blob(kEd25519)), HostKeyVerdict::kNoEntry);
  // A certificate authority vouches for certificates only, never for a plain host key.
  EXPECT_EQ(hosts.Check("git.example.com", blob(kEcdsa)), HostKeyVerdict::kCertAuthorityOnly);
  EXPECT_EQ(hosts.Check("git.example.com", blob(kEd25519)), HostKeyVerdict::kCertAuthorityOnly);
  EXPECT_EQ(hosts.Check("revoked.example.org", blob(kEd25519)), HostKeyVerdict::kRevoked);

  EXPECT_EQ(hosts.KeyTypesFor("example.com"), std::vector<std::string>{"ssh-ed25519"});
  EXPECT_EQ(hosts.KeyTypesFor("[example.com]:2222"), std::vector<std::string>{"ecdsa-sha2-nistp256"});
  EXPECT_TRUE(hosts.KeyTypesFor("nowhere").empty());
}

}  // namespace
}  // namespace git
