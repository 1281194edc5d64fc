import re

from conftest import run_velmora


def test_banner_is_first_line():
    out = run_velmora([])
    first = out.stdout.split(b"\n", 1)[0].decode()
    assert re.fullmatch(r"velmora v[0-9a-f]{7} \(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d{4}\)", first), first
