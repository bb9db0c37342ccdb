"""The fake file service's web half: keys decide, as the publishing protocol says."""
import http.client
import io
import json
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
import fish_service  # noqa: E402


def ask(port, method, target, body=None):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
    c.request(method, target, body=body)
    r = c.getresponse()
    out = (r.status, r.read())
    c.close()
    return out


def test_put_takes_only_the_write_key_and_get_only_the_read_key(tmp_path):
    root = tmp_path / "root"
    (root / "client").mkdir(parents=True)
    (root / "client" / "d1.fish").write_text(json.dumps({"write": "aa" * 16, "read": "bb" * 16}))
    log = io.StringIO()
    port = fish_service.FishWeb(0, str(root), fish_service.Log(log)).server.server_address[1]
    cases = [
        ("PUT", "/client/d1?key=" + "bb" * 16, b"x", 403),  # the read key writes nothing
        ("PUT", "/client/d1", b"x", 403),
        ("PUT", "/client/d2?key=" + "aa" * 16, b"x", 403),  # no record
        ("PUT", "/../client/d1?key=" + "aa" * 16, b"x", 403),
        ("GET", "/client/d1?key=" + "bb" * 16, None, 403),  # nothing stored yet
        ("PUT", "/client/d1?key=" + "aa" * 16, b"content", 201),
        ("GET", "/client/d1?key=" + "aa" * 16, None, 403),  # the write key reads nothing
        ("GET", "/client/d1?key=" + "bb" * 16, None, 200),
    ]
    for method, target, body, status in cases:
        assert ask(port, method, target, body)[0] == status, (method, target)
    assert ask(port, "GET", "/client/d1?key=" + "bb" * 16) == (200, b"content")
    assert (root / "client" / "d1").read_bytes() == b"content"
    puts = [json.loads(line) for line in log.getvalue().splitlines() if '"put"' in line]
    assert [p["ok"] for p in puts] == [False, False, False, False, True]
