"""Servers that are not C git: JGit's daemon and dulwich's git:// and smart-HTTP servers speak
version 0 only and (dulwich) insist that clients offer thin-pack. Each dependency is cloned, real git
finds the working copy sound, and git pull --ff-only brings in a later commit from JGit. (C git's own
pull into a shallow clone fails against dulwich 0.21 over both of its transports, so it is left out
there.)"""
from conftest import git
from support.repos import make_repo
from support.servers_other import DulwichServer, JGitDaemon
from support.setup_e2e import assert_sound_clone, run_setup


def test_jgit_and_dulwich_servers(tmp_path):
    repos = tmp_path / "repos"
    names = ("jgit", "dulwich-git", "dulwich-http")
    tips = {name: make_repo(repos / f"{name}.git", {"README.md": f"# {name}", "lib/x.py": "x = 1"})
            for name in names}
    for name in names:
        git("tag", "-a", "-m", "release", "v1", "develop", cwd=repos / f"{name}.git")
    with JGitDaemon(repos) as jgit, DulwichServer("git", repos) as dgit, DulwichServer("http", repos) as dhttp:
        deps = {"jgit": jgit.url("jgit.git"), "dulwich-git": dgit.url("dulwich-git.git"),
                "dulwich-http": dhttp.url("dulwich-http.git")}
        out = run_setup(tmp_path, deps)
        assert out.returncode == 0, out.stderr
        target = tmp_path / "target"
        assert sorted((target / ".gitignore").read_text().splitlines()) == sorted(names)
        for name, url in deps.items():
            copy = target / name
            assert_sound_clone(copy, tips[name], url)
            # The tags that arrive are those C git's own clone gets from that server (dulwich sends
            # none to a shallow clone).
            reference = tmp_path / "git-clones" / name
            git("clone", "-q", "--depth", "1", "--single-branch", "-b", "develop", url, str(reference))
            assert git("tag", "--list", cwd=copy) == git("tag", "--list", cwd=reference), name

            if name != "jgit":
                continue
            # A later commit on the server comes in with C git's own pull.
            work = repos / f"{name}.work"
            (work / "NEW.md").write_text("later\n")
            git("add", "-A", cwd=work)
            git("commit", "-qm", "later", cwd=work)
            git("push", "-q", str(repos / f"{name}.git"), "develop", cwd=work)
            git("pull", "-q", "--ff-only", cwd=copy)
            assert (copy / "NEW.md").read_text() == "later\n"
            git("fsck", "--full", cwd=copy)
            assert git("status", "--porcelain", cwd=copy) == ""
