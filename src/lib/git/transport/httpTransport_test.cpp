/*
 * Runs HttpStatusFailure over a table of statuses: the 2xx codes give an empty text, 401 and 404
 * have wording of their own, and the other codes listed, 301 among them, quote the URL and the
 * number.
 */
#include "lib/git/transport/httpTransport.h"

#include <gtest/gtest.h>

namespace git {
namespace {

TEST(HttpTransport, StatusFailures) {
  const std::string url = "https://user@host/r.git/info/refs?service=git-upload-pack";
  const std::string unexpected =
      "unexpected client error: unexpected requesting \"" + url + "\" status code: ";
  struct Case {
    long status;
    std::string failure;
  } cases[] = {
      {200, ""},
      {204, ""},
      {299, ""},
      {301, unexpected + "301"},
      {401, "authorization required"},
      {403, unexpected + "403"},
      {404, "repository not found"},
      {500, unexpected + "500"},
  };
  for (const Case& c : cases) EXPECT_EQ(HttpStatusFailure(c.status, url), c.failure) << c.status;
}

}  // namespace
}  // namespace git
