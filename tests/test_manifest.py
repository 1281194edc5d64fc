"""Manifest failures through the built binary: status 2 and the text alone on standard error."""
import pytest

from conftest import run_velmora


@pytest.mark.parametrize("manifest, error", [
    (None, b"open ./velmora.yml: no such file or directory\n"),
    (b"name: shop\ndependencies:\n  web: https://example.com/web.git\n  api: [x]\n",
     b"yaml: unmarshal errors:\n"
     b"  line 3: cannot unmarshal !!str `https:/...` into lib.DependencyConfig\n"
     b"  line 4: cannot unmarshal !!seq into lib.DependencyConfig\n"),
    (b"%YAML 1.2\n---\nname: shop\n", b"yaml: line 1: found incompatible YAML document\n"),
])
def test_manifest_errors_are_fatal(tmp_path, manifest, error):
    if manifest is not None:
        (tmp_path / "velmora.yml").write_bytes(manifest)
    result = run_velmora(["develop", "install-dependencies"], cwd=tmp_path)
    assert (result.returncode, result.stderr) == (2, error)
    assert b"Installing dependencies" not in result.stdout
