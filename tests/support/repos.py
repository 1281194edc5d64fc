"""Repositories made with real git, and the checks real git makes of a clone of one."""
from conftest import git


def make_repo(path, files, branch="develop", commits=2):
    """A bare repository at path whose branch holds files (name -> text), made by real git."""
    work = path.with_suffix(".work")
    work.mkdir(parents=True)
    git("init", "-q", "-b", branch, cwd=work)
    for i in range(commits):
        for name, text in files.items():
            f = work / name
            f.parent.mkdir(parents=True, exist_ok=True)
            f.write_text(f"{text}\nrevision {i}\n")
        git("add", "-A", cwd=work)
        git("commit", "-qm", f"commit {i}", cwd=work)
    git("clone", "-q", "--bare", str(work), str(path))
    return git("rev-parse", branch, cwd=work).strip()



def assert_sound_copy(path, tip, branch="develop"):
    git("fsck", "--full", cwd=path)
    assert git("status", "--porcelain", cwd=path) == ""
    assert git("rev-parse", "HEAD", cwd=path).strip() == tip
    assert git("symbolic-ref", "HEAD", cwd=path).strip() == f"refs/heads/{branch}"
    assert git("rev-parse", f"origin/{branch}", cwd=path).strip() == tip
    assert git("rev-parse", "--is-shallow-repository", cwd=path).strip() == "true"
