#include "lib/manifest/readFile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include "lib/tempDir_test.h"

namespace {

using testdir::TempDir;

void write(const std::filesystem::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

}  // namespace

TEST(ReadFile, WholeContent) {
  TempDir dir;
  std::string content(200'000, 'x');
  content += std::string("\0tail", 5);
  write(dir.Fs() / "big", content);
  EXPECT_EQ(ReadFile((dir.Fs() / "big").string()), content);
}
