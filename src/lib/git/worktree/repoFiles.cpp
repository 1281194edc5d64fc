#include "lib/git/worktree/repoFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "lib/git/errors.h"
#include "lib/git/worktree/lockFile.h"

namespace git {

namespace {

// git's default template, as `git init` copies it; its sample hooks are left out, since nothing
// here runs them.
constexpr std::string_view kDescription =
    "Unnamed repository; edit this file 'description' to name the repository.\n";
constexpr std::string_view kExclude =
    "# git ls-files --others --exclude-from=.git/info/exclude\n"
    "# Lines that start with '#' are comments.\n"
    "# For a project mostly in C, the following would be a good set of\n"
    "# exclude patterns (uncomment them if you want to use them):\n"
    "# *.[oa]\n"
    "# *~\n";

// A value as git's config writer puts it: quoted when it has leading or trailing blanks or a
// comment character, with '"', '\\', newline and tab escaped.
std::string quoteValue(std::string_view value) {
  bool quote = !value.empty() && (value.front() == ' ' || value.back() == ' ' ||
                                  value.find_first_of(";#") != std::string_view::npos);
  std::string out = quote ? "\"" : "";
  for (char c : value) {
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '"':
      case '\\':
        out += '\\';
        out += c;
        break;
      default:
        out += c;
    }
  }
  if (quote) out += '"';
  return out;
}

std::string quoteSubsection(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

void MakeDirs(const std::string& path) {
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    std::string prefix = path.substr(0, pos);
    if (prefix.empty() || prefix.back() == '/') continue;
    if (::mkdir(prefix.c_str(), 0777) == 0) continue;
    int error = errno;
    struct stat st;
    if (error == EEXIST && ::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    ThrowSystem("mkdir", prefix, error == EEXIST ? ENOTDIR : error);
  }
}

bool HoldsRepository(const std::string& workDir) {
  struct stat st;
  if (::lstat((workDir + "/.git/HEAD").c_str(), &st) == 0) return true;
  if (::lstat((workDir + "/.git").c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  int fd = ::open((workDir + "/.git").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char head[7] = {};
  ssize_t n = ::read(fd, head, sizeof head);
  ::close(fd);
  return n == 7 && std::memcmp(head, "gitdir:", 7) == 0;
}

void InitRepository(const std::string& workDir) {
  std::string gitDir = workDir + "/.git";
  for (const char* sub :
       {"/objects/pack", "/objects/info", "/refs/heads", "/refs/tags", "/hooks", "/branches", "/info"})
    MakeDirs(gitDir + sub);
  WriteSymbolicHead(gitDir, "refs/heads/master");
  WriteConfig(gitDir, NewRepositoryConfig());
  WriteFileAtomically(gitDir + "/description", kDescription);
  WriteFileAtomically(gitDir + "/info/exclude", kExclude);
}

void Config::Set(std::string_view section, std::string_view subsection, std::string_view key,
                 std::string_view value) {
  if (value.find('\0') != std::string_view::npos)
    throw Error("invalid config value for " + std::string(key) + ": contains a NUL byte");
  if (subsection.find_first_of(std::string_view("\n\0", 2)) != std::string_view::npos)
    throw Error("invalid config section name \"" + std::string(subsection) + "\"");
  auto it = std::find_if(sections_.begin(), sections_.end(),
                         [&](const Section& s) { return s.name == section && s.subsection == subsection; });
  if (it == sections_.end()) {
    sections_.push_back(Section{std::string(section), std::string(subsection), {}});
    it = sections_.end() - 1;
  }
  for (auto& entry : it->entries) {
    if (entry.first == key) {
      entry.second = value;
      return;
    }
  }
  it->entries.emplace_back(key, value);
}

std::string Config::Text() const {
  std::string out;
  for (const Section& s : sections_) {
    out += "[" + s.name;
    if (!s.subsection.empty()) out += " " + quoteSubsection(s.subsection);
    out += "]\n";
    for (const auto& [key, value] : s.entries) out += "\t" + key + " = " + quoteValue(value) + "\n";
  }
  return out;
}

Config NewRepositoryConfig() {
  Config config;
  config.Set("core", "", "repositoryformatversion", "0");
  config.Set("core", "", "filemode", "true");
  config.Set("core", "", "bare", "false");
  config.Set("core", "", "logallrefupdates", "true");
  return config;
}

void WriteConfig(const std::string& gitDir, const Config& config) {
  WriteFileAtomically(gitDir + "/config", config.Text());
}

void RecordRemote(Config& config, const std::string& name, const std::string& url) {
  config.Set("remote", name, "url", url);
  config.Set("remote", name, "fetch", "+refs/heads/*:refs/remotes/" + name + "/*");
}

void NarrowRemote(Config& config, const std::string& name, const std::string& shortName) {
  config.Set("remote", name, "fetch", "+refs/heads/" + shortName + ":refs/remotes/" + name + "/" + shortName);
}

void SetUpstream(Config& config, const std::string& shortName, const std::string& remote,
                 const std::string& mergeRef) {
  config.Set("branch", shortName, "remote", remote);
  config.Set("branch", shortName, "merge", mergeRef);
}

std::string ShortRefName(std::string_view name) {
  for (std::string_view prefix : {"refs/heads/", "refs/tags/", "refs/remotes/", "refs/notes/", "refs/"}) {
    if (name.substr(0, prefix.size()) == prefix) return std::string(name.substr(prefix.size()));
  }
  return std::string(name);
}

bool IsValidRefName(std::string_view name) {
  if (name.empty() || name == "@" || name.find('/') == std::string_view::npos) return false;
  if (name.front() == '/' || name.back() == '/' || name.back() == '.') return false;
  if (name.find("..") != std::string_view::npos || name.find("//") != std::string_view::npos ||
      name.find("@{") != std::string_view::npos)
    return false;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f || std::strchr(" ~^:?*[\\", c)) return false;
  }
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view component = name.substr(start, end - start);
    if (component.empty() || component.front() == '.') return false;
    if (component.size() >= 5 && component.substr(component.size() - 5) == ".lock") return false;
    start = end + 1;
  }
  return true;
}

void WriteRef(const std::string& gitDir, const std::string& name, const ObjectId& id) {
  if (!IsValidRefName(name) || name.substr(0, 5) != "refs/")
    throw Error("invalid reference name \"" + name + "\"");
  std::string path = gitDir + "/" + name;
  MakeDirs(path.substr(0, path.rfind('/')));
  WriteFileAtomically(path, id.Hex() + "\n");
}

void WritePackedRef(const std::string& gitDir, const std::string& name, const ObjectId& id) {
  if (!IsValidRefName(name) || name.substr(0, 5) != "refs/")
    throw Error("invalid reference name \"" + name + "\"");
  // A branch is never peeled, so one line says all that "peeled fully-peeled sorted" promises.
  WriteFileAtomically(gitDir + "/packed-refs",
                      "# pack-refs with: peeled fully-peeled sorted \n" + id.Hex() + " " + name + "\n");
}

void WriteSymbolicHead(const std::string& gitDir, const std::string& target) {
  if (!IsValidRefName(target)) throw Error("invalid reference name \"" + target + "\"");
  WriteFileAtomically(gitDir + "/HEAD", "ref: " + target + "\n");
}

void WriteSymbolicRef(const std::string& gitDir, const std::string& name, const std::string& target) {
  if (!IsValidRefName(name) || name.substr(0, 5) != "refs/" || !IsValidRefName(target))
    throw Error("invalid reference name \"" + name + "\"");
  std::string path = gitDir + "/" + name;
  MakeDirs(path.substr(0, path.rfind('/')));
  WriteFileAtomically(path, "ref: " + target + "\n");
}

void WriteDetachedHead(const std::string& gitDir, const ObjectId& id) {
  WriteFileAtomically(gitDir + "/HEAD", id.Hex() + "\n");
}

void WriteShallow(const std::string& gitDir, std::vector<ObjectId> commits) {
  std::sort(commits.begin(), commits.end());
  commits.erase(std::unique(commits.begin(), commits.end()), commits.end());
  // git takes the mere presence of the file for a shallow repository, so a clone of a root
  // commit (no boundary) has none.
  if (commits.empty()) {
    std::string path = gitDir + "/shallow";
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) ThrowSystem("unlink", path, errno);
    return;
  }
  std::string text;
  for (const ObjectId& id : commits) text += id.Hex() + "\n";
  WriteFileAtomically(gitDir + "/shallow", text);
}

}  // namespace git
