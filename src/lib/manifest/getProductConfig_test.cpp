#include "lib/manifest/getProductConfig.h"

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

TEST(GetProductConfig, DecodesTheFile) {
  TempDir dir;
  write(dir.Fs() / "velmora.yml",
        "name: shop\nversion: 1.10\ndependencies:\n  web: {repository: r}\n  api:\n");
  ProductConfig config = GetProductConfig((dir.Fs() / "velmora.yml").string());
  EXPECT_EQ(config.Name, "shop");
  EXPECT_EQ(config.Version, "1.10");
  ASSERT_EQ(config.Dependencies.size(), 2u);
  EXPECT_EQ(config.Dependencies.at("web"), (DependencyConfig{"", "r", ""}));
  EXPECT_FALSE(config.Dependencies.at("api").has_value());
}

// Every failure ends the process with status 2 and the text on standard error.
TEST(GetProductConfigDeathTest, FatalTexts) {
  TempDir dir;
  write(dir.Fs() / "bad.yml", "dependencies:\n  - web\n");
  std::filesystem::create_directory(dir.Fs() / "folder");
  std::string folder = (dir.Fs() / "folder").string();
  std::string bad = (dir.Fs() / "bad.yml").string();
  EXPECT_EXIT(
      {
        if (::chdir(dir.Fs().c_str()) != 0) _exit(1);
        GetProductConfig("./velmora.yml");
      },
      testing::ExitedWithCode(2), "^open \\./velmora\\.yml: no such file or directory\n$");
  EXPECT_EXIT(GetProductConfig(folder), testing::ExitedWithCode(2),
              "^read " + folder + ": is a directory\n$");
  EXPECT_EXIT(GetProductConfig(bad), testing::ExitedWithCode(2),
              "^yaml: unmarshal errors:\n  line 2: cannot unmarshal !!seq into "
              "map\\[string\\]\\*lib\\.DependencyConfig\n$");
}

}  // namespace
