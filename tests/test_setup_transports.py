"""One product over every transport at once: file, git daemon, http, https (with and without Basic
auth) and ssh (two servers), all cloned in one develop setup run."""
from support.servers_daemon import git_daemon  # noqa: F401  (fixture)
from support.servers_http import PASSWORD, USER, http_servers  # noqa: F401  (fixture)
from support.servers_ssh import ssh_servers  # noqa: F401  (fixture)
from support.setup_e2e import assert_secret_kept, assert_sound_clone, run_setup
from support.repos import make_repo

SSH_SECRET = "pw-S3cret%2Fx"


def test_product_over_every_transport(tmp_path, git_daemon, http_servers, ssh_servers):
    repos = tmp_path / "repos"
    daemon = git_daemon(repos)

    def served_over_http(name, path, scheme="http", userinfo="", area="git"):
        http_servers.add_repo(f"mix-{name}.git", path)
        return http_servers.url(f"{area}/mix-{name}.git", scheme, userinfo)

    ssh = lambda server, path: f"ssh://root:{SSH_SECRET}@127.0.0.1:{server.port}{path}"
    routes = [
        lambda name, path: f"file://{path}",
        lambda name, path: daemon.url(path.name),
        lambda name, path: served_over_http(name, path),
        lambda name, path: served_over_http(name, path, "https"),
        lambda name, path: served_over_http(name, path, "https", f"{USER}:{PASSWORD}@", "auth"),
        lambda name, path: ssh(ssh_servers.server, path),
        lambda name, path: ssh(ssh_servers.rsa_server, path),
    ]
    deps, tips = {}, {}
    for i in range(28):
        name = f"svc{i:02d}"
        path = repos / f"{name}.git"
        tips[name] = make_repo(path, {"README.md": f"# {name}", f"src/{name}.js": "export {}"}, commits=1)
        deps[name] = routes[i % len(routes)](name, path)

    env = {"SSL_CERT_FILE": http_servers.ca_file, **ssh_servers.env("ed25519", "hashed")}
    out = run_setup(tmp_path, deps, env=env)
    assert out.returncode == 0, out.stderr
    assert out.stderr == b"true\n"
    target = tmp_path / "target"
    # Each name exactly once: the names are distinct, so equal sorted lists leave no room for a repeat.
    assert sorted((target / ".gitignore").read_text().splitlines()) == sorted(deps)
    for name, url in deps.items():
        assert f"--| Cloning {name} to {target / name}".encode() in out.stdout
        assert_sound_clone(target / name, tips[name], url)
    assert_secret_kept(PASSWORD, out, target)
    assert_secret_kept(SSH_SECRET, out, target)
