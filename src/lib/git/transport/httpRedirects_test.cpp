#include "lib/git/transport/httpRedirects.h"

#include <gtest/gtest.h>

namespace git {
namespace {

TEST(HttpRedirects, Origins) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"http://host/a", "http://host:80/b", true},          {"https://Host/a", "https://host:443/b?x", true},
      {"http://alice:pw@host/a", "http://host/a", true},    {"http://host/a", "https://host/a", false},
      {"http://host:8080/a", "http://host:8081/a", false},  {"http://host/a", "http://other/a", false},
      {"http://[::1]:8080/a", "http://[::1]:8080/b", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " " + c.b);
    ASSERT_TRUE(OriginOf(c.a) && OriginOf(c.b));
    EXPECT_EQ(*OriginOf(c.a) == *OriginOf(c.b), c.same);
  }
  EXPECT_FALSE(OriginOf("not a url"));
}

TEST(HttpRedirects, UserinfoDropped) {
  EXPECT_EQ(WithoutUserinfo("http://mallory:pw@host:81/r.git/info/refs?service=git-upload-pack"),
            "http://host:81/r.git/info/refs?service=git-upload-pack");
  EXPECT_EQ(WithoutUserinfo("https://bob;auth=x@host/r"), "https://host/r");
  EXPECT_EQ(WithoutUserinfo("https://host/r"), "https://host/r");
}

TEST(HttpRedirects, BaseFollowsTheAnswer) {
  const std::string asked = "http://a/r.git/info/refs?service=git-upload-pack";
  EXPECT_EQ(
      BaseAfterRedirect("http://a/r.git", asked, "http://b:81/new/r.git/info/refs?service=git-upload-pack"),
      "http://b:81/new/r.git");
  // A login page is not a repository's new home.
  EXPECT_FALSE(BaseAfterRedirect("http://a/r.git", asked, "http://b/login?next=r.git"));
}

TEST(HttpRedirects, ChainStops) {
  const std::string asked = "http://a/r.git/info/refs?service=git-upload-pack";
  {
    RedirectChain chain(asked);
    EXPECT_EQ(chain.Next("http://b/r.git/info/refs?service=git-upload-pack").url,
              "http://b/r.git/info/refs?service=git-upload-pack");
    RedirectChain::Hop back = chain.Next("http://u:secret@a/r.git/info/refs?service=git-upload-pack");
    EXPECT_EQ(back.url, "");
    EXPECT_EQ(back.refusal, "redirect loop: redirected back to \"" + asked + "\"");
  }
  {
    RedirectChain chain(asked);
    EXPECT_EQ(chain.Next(asked).refusal, "redirect loop: redirected back to \"" + asked + "\"");
  }
  {
    RedirectChain chain(asked);
    EXPECT_EQ(chain.Next("ftp://a/r.git").refusal, "redirected to \"ftp://a/r.git\", not an http(s) URL");
    EXPECT_EQ(chain.Next("file:///etc/passwd").refusal,
              "redirected to \"file:///etc/passwd\", not an http(s) URL");
  }
  {
    RedirectChain chain(asked);
    for (size_t hop = 1; hop <= RedirectChain::kMaxRedirects; ++hop)
      ASSERT_EQ(chain.Next("http://a/" + std::to_string(hop)).refusal, "") << hop;
    EXPECT_EQ(chain.Next("http://a/last").refusal, "stopped after 20 redirects");
  }
}

}  // namespace
}  // namespace git
