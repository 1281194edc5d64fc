#include "lib/git/transport/fileTransport.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "lib/git/errors.h"
#include "lib/tempDir_test.h"

namespace git {
namespace {

namespace fs = std::filesystem;

std::string readAll(Reader& reader, size_t atMost) {
  std::string out(atMost, '\0');
  size_t got = 0;
  while (got < atMost) {
    size_t n = reader.Read(std::as_writable_bytes(std::span(out)).subspan(got));
    if (n == 0) break;
    got += n;
  }
  out.resize(got);
  return out;
}

// A stand-in git-upload-pack, found along PATH, tells what it was started with and echoes the
// request; without one on PATH the text is exec's.
TEST(FileTransport, StartsUploadPackAlongPath) {
  testdir::TempDir dir;
  const fs::path bin = fs::path(dir.Path()) / "bin";
  const fs::path empty = fs::path(dir.Path()) / "empty";
  const fs::path unrunnable = fs::path(dir.Path()) / "unrunnable";
  for (const fs::path& d : {bin, empty, unrunnable}) fs::create_directories(d);
  std::ofstream(bin / "git-upload-pack") << "#!/bin/sh\nprintf '%s|%s|' \"$1\" \"$GIT_PROTOCOL\"\n"
                                            "read line\nprintf 'got:%s' \"$line\"\n";
  fs::permissions(bin / "git-upload-pack", fs::perms::owner_all);
  std::ofstream(unrunnable / "git-upload-pack") << "#!/bin/sh\n";
  const char* path = ::getenv("PATH");
  const std::string savedPath = path != nullptr ? path : "";

  struct Case {
    fs::path pathDir;
    const char* url;
    ProtocolVersion version;
    const char* started;  // what the program says; null: fails to start
  } cases[] = {
      {bin, "file:///srv/my%20repo.git", ProtocolVersion::kV0, "/srv/my repo.git||"},
      {bin, "file:///srv/r.git", ProtocolVersion::kV2, "/srv/r.git|version=2|"},
      {empty, "file:///srv/r.git", ProtocolVersion::kV2, nullptr},
      {unrunnable, "file:///srv/r.git", ProtocolVersion::kV0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pathDir.filename().string() + " " + c.url);
    ::setenv("PATH", c.pathDir.c_str(), 1);
    std::unique_ptr<Transport> transport = OpenFileTransport(ParseUrl(c.url), c.version);
    if (c.started == nullptr) {
      try {
        transport->Advertisement();
        ADD_FAILURE() << "started";
      } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "exec git-upload-pack: No such file or directory");
      }
      continue;
    }
    EXPECT_EQ(readAll(transport->Advertisement(), std::string_view(c.started).size()), c.started);
    EXPECT_EQ(readAll(transport->Request(std::as_bytes(std::span(std::string_view("want\n")))), 100),
              "got:want");
  }
  ::setenv("PATH", savedPath.c_str(), 1);
}

}  // namespace
}  // namespace git
