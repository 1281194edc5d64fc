#pragma once
// Test support shared by the git client's unit tests: temporary directories, the real git CLI,
// and an ObjectReader that serves the objects of a repository made by real git.

#include <ftw.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>

#include "lib/git/errors.h"
#include "lib/git/object/object.h"
#include "lib/tempDir_test.h"

namespace gitfixture {

using testdir::TempDir;

/// Runs a shell command (with git's identity fixed) and returns its standard output; throws when
/// it exits with a status other than 0.
inline std::string Sh(const std::string& command) {
  std::string full =
      "export GIT_AUTHOR_NAME=Test GIT_AUTHOR_EMAIL=t@example.com GIT_COMMITTER_NAME=Test "
      "GIT_COMMITTER_EMAIL=t@example.com GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null; " +
      command;
  FILE* pipe = popen(full.c_str(), "r");
  if (!pipe) throw std::runtime_error("popen failed");
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  int status = pclose(pipe);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("command failed: " + command + "\n" + out);
  return out;
}

/// Sh() with the trailing newline removed.
inline std::string Line(const std::string& command) {
  std::string out = Sh(command);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

/// Every object of a repository, read once through `git cat-file --batch-all-objects --batch`.
class GitObjectReader : public git::ObjectReader {
 public:
  explicit GitObjectReader(const std::string& repo) {
    std::string all = Sh("git -C '" + repo + "' cat-file --batch-all-objects --batch");
    size_t pos = 0;
    while (pos < all.size()) {
      size_t eol = all.find('\n', pos);
      std::string header = all.substr(pos, eol - pos);
      size_t sp1 = header.find(' '), sp2 = header.rfind(' ');
      auto id = git::ObjectId::FromHex(header.substr(0, sp1));
      std::string type = header.substr(sp1 + 1, sp2 - sp1 - 1);
      size_t size = std::stoul(header.substr(sp2 + 1));
      git::ObjectType t = type == "commit" ? git::ObjectType::kCommit
                          : type == "tree" ? git::ObjectType::kTree
                          : type == "blob" ? git::ObjectType::kBlob
                                           : git::ObjectType::kTag;
      objects_[*id] = git::Object{t, all.substr(eol + 1, size)};
      pos = eol + 1 + size + 1;
    }
  }
  git::Object Read(const git::ObjectId& id) override {
    auto it = objects_.find(id);
    if (it == objects_.end()) throw git::Error("object not found");
    return it->second;
  }
  bool Contains(const git::ObjectId& id) override { return objects_.count(id) != 0; }

 private:
  std::map<git::ObjectId, git::Object> objects_;
};

inline git::ObjectId Oid(const std::string& hex) {
  auto id = git::ObjectId::FromHex(hex);
  if (!id) throw std::runtime_error("not an object id: " + hex);
  return *id;
}

}  // namespace gitfixture
