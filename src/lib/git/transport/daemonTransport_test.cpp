#include "lib/git/transport/daemonTransport.h"

#include <gtest/gtest.h>

#include <string>

namespace git {
namespace {

using namespace std::string_literals;

// The line that opens a git:// session, framed: the host parameter names the port only when the
// URL does, the "/~user" path loses its slash, and version 2 goes in the extra parameters after a
// second NUL.
TEST(DaemonTransport, RequestLine) {
  struct Case {
    const char* url;
    ProtocolVersion version;
    std::string request;
  } cases[] = {
      {"git://example.com/srv/r.git", ProtocolVersion::kV0,
       "0030git-upload-pack /srv/r.git\0host=example.com\0"s},
      {"git://example.com:9418/r", ProtocolVersion::kV2,
       "0038git-upload-pack /r\0host=example.com:9418\0\0version=2\0"s},
      {"git://[::1]:2222/~alice/r.git", ProtocolVersion::kV0,
       "0031git-upload-pack ~alice/r.git\0host=[::1]:2222\0"s},
      {"git://h/a%20b", ProtocolVersion::kV2, "002bgit-upload-pack /a b\0host=h\0\0version=2\0"s},
  };
  for (const Case& c : cases) EXPECT_EQ(DaemonRequest(ParseUrl(c.url), c.version), c.request) << c.url;
}

}  // namespace
}  // namespace git
