#include "lib/git/transport/url.h"

#include <gtest/gtest.h>

#include "lib/git/errors.h"

namespace git {
namespace {

TEST(Url, Forms) {
  struct Case {
    const char* url;
    const char* scheme;
    const char* user;
    const char* password;  // null: none
    const char* host;
    int port;  // 0: none
    const char* path;
    const char* query;
  } cases[] = {
      {"https://github.com/org/repo.git", "https", "", nullptr, "github.com", 0, "/org/repo.git", ""},
      {"https://u:p%40ss@host:8443/a%20b/r.git?x=1#frag", "https", "u", "p@ss", "host", 8443, "/a%20b/r.git",
       "x=1"},
      {"http://alice@127.0.0.1/r", "http", "alice", nullptr, "127.0.0.1", 0, "/r", ""},
      {"http://bob:@host/r", "http", "bob", "", "host", 0, "/r", ""},
      {"HTTPS://host", "https", "", nullptr, "host", 0, "", ""},
      {"git://127.0.0.1:9418/srv/r.git", "git", "", nullptr, "127.0.0.1", 9418, "/srv/r.git", ""},
      {"git://[::1]:1234/r", "git", "", nullptr, "::1", 1234, "/r", ""},
      {"git://host:/r", "git", "", nullptr, "host", 0, "/r", ""},
      {"ssh://git@host:2222/~alice/r.git", "ssh", "git", nullptr, "host", 2222, "/~alice/r.git", ""},
      {"file:///srv/my%20repo.git", "file", "", nullptr, "", 0, "/srv/my repo.git", ""},
      {"file:///tmp/r?x#y", "file", "", nullptr, "", 0, "/tmp/r", ""},
      {"git@github.com:org/repo.git", "ssh", "git", nullptr, "github.com", 0, "/org/repo.git", ""},
      {"deploy@host:/srv/r.git", "ssh", "deploy", nullptr, "host", 0, "/srv/r.git", ""},
      {"host:r", "ssh", "", nullptr, "host", 0, "/r", ""},
      {"host:~/r", "ssh", "", nullptr, "host", 0, "/~/r", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    Url url = ParseUrl(c.url);
    EXPECT_EQ(url.scheme, c.scheme);
    EXPECT_EQ(url.user, c.user);
    EXPECT_EQ(url.hasPassword, c.password != nullptr);
    EXPECT_EQ(url.password, c.password ? c.password : "");
    EXPECT_EQ(url.host, c.host);
    EXPECT_EQ(url.port.value_or(0), c.port);
    EXPECT_EQ(url.path, c.path);
    EXPECT_EQ(url.query, c.query);
    EXPECT_EQ(url.original, c.url);
  }
}

// The port a connection goes to: the URL's own, else its scheme's default; an empty port ("host:")
// counts as none.
TEST(Url, PortDialled) {
  struct Case {
    const char* url;
    int port;
  } cases[] = {
      {"git://host/r", 9418}, {"git://host:/r", 9418}, {"git://host:1/r", 1},   {"ssh://host/r", 22},
      {"git@host:r", 22},     {"http://host/r", 80},   {"https://host/r", 443}, {"https://host:8443/r", 8443},
      {"file:///srv/r", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseUrl(c.url).EffectivePort(), c.port) << c.url;
  EXPECT_EQ(DefaultPort("ftp"), 0);
}

TEST(Url, Errors) {
  struct Case {
    const char* url;
    const char* text;
  } cases[] = {
      {"ftp://host/r", "unsupported scheme \"ftp\""},
      {"FTP://host/r", "unsupported scheme \"ftp\""},
      {"svn+ssh://host/r", "unsupported scheme \"svn+ssh\""},
      {"/srv/r.git", "permanent client error: invalid endpoint: /srv/r.git"},
      {"./r:x", "permanent client error: invalid endpoint: ./r:x"},
      {"r.git", "permanent client error: invalid endpoint: r.git"},
      {"host:", "permanent client error: invalid endpoint: host:"},
      {"@host:r", "permanent client error: invalid endpoint: @host:r"},
      {"", "permanent client error: invalid endpoint: "},
      {"http://host:abc/r",
       "permanent client error: parse \"http://host:abc/r\": invalid port \":abc\" after host"},
      {"git://host:99999/r",
       "permanent client error: parse \"git://host:99999/r\": invalid port \":99999\" after host"},
      {"http://u:secret@host:x/r",
       "permanent client error: parse \"http://u@host:x/r\": invalid port \":x\" after host"},
      {"http://u:sec%zzret@host/r",
       "permanent client error: parse \"http://u@host/r\": invalid URL escape \"%zz\""},
      {"file:///tmp/a%2", "permanent client error: parse \"file:///tmp/a%2\": invalid URL escape \"%2\""},
      {"git://[::1/r", "permanent client error: parse \"git://[::1/r\": missing ']' in host"},
      {"http://ho st/r",
       "permanent client error: parse \"http://ho st/r\": invalid character \" \" in host name"},
      {"http://host/r\n",
       "permanent client error: parse \"http://host/r\n\": invalid control character in URL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    try {
      ParseUrl(c.url);
      ADD_FAILURE() << "parsed";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), c.text);
    }
  }
}

TEST(Url, PasswordNeverShown) {
  Url url = ParseUrl("https://user:p%40ss@host/r.git");
  EXPECT_EQ(WithoutPassword(url), "https://user@host/r.git");
  EXPECT_EQ(Redacted(url.original, url), "https://user@host/r.git");
  EXPECT_EQ(
      Redacted("unexpected requesting \"https://user:p%40ss@host/r.git/info/refs\" status code: 500", url),
      "unexpected requesting \"https://user@host/r.git/info/refs\" status code: 500");
  // The password in any other form or place is taken out too.
  EXPECT_EQ(Redacted("auth p@ss and p%40ss failed", url), "auth  and  failed");
  // Removing one occurrence must not leave another behind.
  Url nested = ParseUrl("https://u:ab@host/r");
  EXPECT_EQ(Redacted("aabb", nested), "");

  Url empty = ParseUrl("http://bob:@host/r");
  EXPECT_EQ(WithoutPassword(empty), "http://bob@host/r");
  Url none = ParseUrl("git@host:r.git");
  EXPECT_EQ(WithoutPassword(none), "git@host:r.git");
  EXPECT_EQ(Redacted("text", none), "text");
  // A password that also occurs elsewhere in the URL leaves the rest of the address intact.
  EXPECT_EQ(WithoutPassword(ParseUrl("git://u.er:t@host/t.git")), "git://u.er@host/t.git");
  EXPECT_EQ(WithoutPassword(ParseUrl("https://u:git@github.com/x.git")), "https://u@github.com/x.git");
}

}  // namespace
}  // namespace git
