"""Protocol version 2 where the server speaks it, version 0 where it does not, over every transport:
the same working copies either way, and the servers' own packet traces show which version each
clone spoke."""
from support.protocol_capture import spoken_version, upload_pack_wrapper, version0_exec_path
from support.repos import make_repo
from support.servers_daemon import git_daemon  # noqa: F401  (fixture)
from support.servers_http import http_servers  # noqa: F401  (fixture)
from support.servers_ssh import ssh_servers  # noqa: F401  (fixture)
from support.setup_e2e import assert_sound_clone, run_setup
from conftest import git
import os
import time


def refs_of(path):
    return git("for-each-ref", "--format=%(refname) %(objectname)", cwd=path)


def test_each_transport_with_version_two_on_and_off_at_the_server(tmp_path, git_daemon, http_servers, ssh_servers):  # noqa: F811
    source = tmp_path / "source.git"
    tip = make_repo(source, {"README.md": "# svc", "src/app.js": "export {}"}, commits=3)
    git("tag", "old", "develop~1", cwd=source)
    git("tag", "light", "develop", cwd=source)
    git("tag", "-a", "-m", "release", "v1", "develop", cwd=source)

    repos = tmp_path / "repos"
    for version in ("v2", "v0"):
        git("clone", "-q", "--bare", str(source), str(repos / version / f"svc-{version}.git"))
    traces = tmp_path / "traces"
    traces.mkdir()
    daemons = {
        "v2": git_daemon(repos / "v2", {"GIT_TRACE_PACKET": str(traces / "daemon-v2")}),
        "v0": git_daemon(repos / "v0", {"GIT_TRACE_PACKET": str(traces / "daemon-v0"),
                                        "GIT_EXEC_PATH": version0_exec_path(tmp_path / "exec-v0",
                                                                            traces / "daemon-v0.requests")}),
    }
    http_servers.add_repo("versions.git", source)
    ssh = {"v2": ssh_servers.server, "v0": ssh_servers.rsa_server}
    deps, captures = {}, {}
    for version in ("v2", "v0"):
        deps[f"file-{version}"] = f"file://{repos / version / f'svc-{version}.git'}"
        captures[f"file-{version}"] = traces / "file" / f"svc-{version}.git.trace"
        deps[f"git-{version}"] = daemons[version].url(f"svc-{version}.git")
        captures[f"git-{version}"] = traces / f"daemon-{version}"
        deps[f"http-{version}"] = http_servers.url(f"{'traced' if version == 'v2' else 'v0'}/versions.git")
        captures[f"http-{version}"] = http_servers.trace(version)
        deps[f"ssh-{version}"] = f"ssh://root@127.0.0.1:{ssh[version].port}{repos / version / f'svc-{version}.git'}"
        captures[f"ssh-{version}"] = ssh[version].trace
    for server in ssh.values():
        server.trace.write_text("")
    for version in ("v2", "v0"):
        http_servers.trace(version).write_text("")

    bin_dir = upload_pack_wrapper(tmp_path / "bin", traces / "file")
    env = {"PATH": f"{bin_dir}:{os.environ['PATH']}", **ssh_servers.env("ed25519", "plain")}
    out = run_setup(tmp_path, deps, env=env)
    assert out.returncode == 0, out.stderr
    for name in deps:
        assert spoken_version(captures[name]) == int(name[-1]), name

    first = None
    for name, url in deps.items():
        copy = tmp_path / "target" / name
        assert_sound_clone(copy, tip, url)
        assert git("tag", "--list", cwd=copy).split() == ["light", "v1"], name
        seen = (refs_of(copy), (copy / ".git" / "shallow").read_text())
        first = first or seen
        assert seen == first, name
    # The version-0 daemon was asked for version 2 all the same.
    assert "GIT_PROTOCOL=version=2 upload-pack" in (traces / "daemon-v0.requests").read_text()


def test_version_zero_advertisement_travels_compressed(tmp_path, http_servers):  # noqa: F811
    source = tmp_path / "source.git"
    tip = make_repo(source, {"README.md": "# svc"})
    for i in range(300):  # an advertisement worth compressing
        git("update-ref", f"refs/pull/{i}/head", tip, cwd=source)
    http_servers.add_repo("compressed.git", source)
    url = http_servers.url("v0/compressed.git")
    out = run_setup(tmp_path, {"svc": url})
    assert out.returncode == 0, out.stderr
    assert_sound_clone(tmp_path / "target" / "svc", tip, url)
    requests = []
    deadline = time.monotonic() + 10
    while not requests and time.monotonic() < deadline:  # lighttpd writes its access log in batches
        time.sleep(0.2)
        requests = [line.split("|") for line in http_servers.access_log.read_text().splitlines()
                    if line.startswith("/v0/compressed.git/info/refs")]
    assert len(requests) == 1, http_servers.access_log.read_text()
    assert len(requests[0]) == 4, requests
    _, accepted, encoding, sent = requests[0]
    assert "gzip" in [word.strip() for word in accepted.split(",")]
    assert encoding in ("gzip", "deflate")
    assert int(sent) < 300 * 60 // 4  # about 60 bytes a reference, uncompressed
