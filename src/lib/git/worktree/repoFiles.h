#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/git/object/oid.h"

namespace git {

/// Whether workDir already holds a repository: ".git/HEAD" exists (as anything), or ".git" is a
/// "gitdir:" file as in linked worktrees and submodules.
bool HoldsRepository(const std::string& workDir);

/// Creates workDir with its missing parents, then workDir/.git in git's standard layout: objects/
/// with pack/ and info/, refs/heads/, refs/tags/, HEAD pointing at "refs/heads/master", the config
/// of a non-bare repository, and what git's default template adds: description, info/exclude and
/// the empty hooks/ and branches/. Throws git::Error with the system's text.
void InitRepository(const std::string& workDir);

/// Makes path and every missing directory above it (mkdir -p); throws git::Error with the system's
/// text, ENOTDIR where a file is in the way.
void MakeDirs(const std::string& path);

/// git's configuration file: sections in order, each with its keys in order. Values and subsection
/// names are written quoted and escaped as git writes them, so that `git config` reads them back.
class Config {
 public:
  /// Sets section[.subsection].key, replacing its first value or appending it to the section.
  void Set(std::string_view section, std::string_view subsection, std::string_view key,
           std::string_view value);
  /// The file's text.
  std::string Text() const;

 private:
  struct Section {
    std::string name, subsection;
    std::vector<std::pair<std::string, std::string>> entries;
  };
  std::vector<Section> sections_;
};

/// The configuration `git init` writes for a repository with a working tree.
Config NewRepositoryConfig();

/// Writes config as gitDir/config through a lock file.
void WriteConfig(const std::string& gitDir, const Config& config);

/// Records remote name with its url and the default refspec "+refs/heads/*:refs/remotes/<name>/*".
void RecordRemote(Config& config, const std::string& name, const std::string& url);

/// Narrows the remote's fetch refspec to "+refs/heads/<short>:refs/remotes/<name>/<short>".
void NarrowRemote(Config& config, const std::string& name, const std::string& shortName);

/// Sets branch.<short>.remote and branch.<short>.merge, so that `git pull` knows the upstream.
void SetUpstream(Config& config, const std::string& shortName, const std::string& remote,
                 const std::string& mergeRef);

/// name without the first of "refs/heads/", "refs/tags/", "refs/remotes/", "refs/notes/", "refs/"
/// that it begins with.
std::string ShortRefName(std::string_view name);

/// Whether name is a reference name as git's check-ref-format accepts it (and safe as a path).
bool IsValidRefName(std::string_view name);

/// Writes the loose reference name (e.g. "refs/heads/develop") holding id; throws git::Error for
/// an invalid name or a failed write.
void WriteRef(const std::string& gitDir, const std::string& name, const ObjectId& id);

/// Writes packed-refs holding the one reference name at id, with git's header, as git's clone
/// stores the remote-tracking branch; throws git::Error for an invalid name or a failed write.
void WritePackedRef(const std::string& gitDir, const std::string& name, const ObjectId& id);

/// Points HEAD at the branch target ("refs/heads/develop").
void WriteSymbolicHead(const std::string& gitDir, const std::string& target);

/// Writes the loose symbolic reference name ("refs/remotes/origin/HEAD") pointing at target, as
/// "ref: <target>\n"; throws git::Error for an invalid name or a failed write.
void WriteSymbolicRef(const std::string& gitDir, const std::string& name, const std::string& target);

/// Detaches HEAD at id.
void WriteDetachedHead(const std::string& gitDir, const ObjectId& id);

/// Writes the shallow list (boundary commits of a shallow clone), sorted, one id a line; no file
/// when there is none.
void WriteShallow(const std::string& gitDir, std::vector<ObjectId> commits);

}  // namespace git
