"""The program in the foreground: its identity comes from the MAC address of
the default-route interface, and the console keys steer it."""
import json
import os
import pty
import subprocess

from conftest import DEVICE_ID, read, wait_for


def test_without_a_default_route_it_stops_at_once(vorn, netns, tmp_path):
    ns = netns(default_route=False)
    run = subprocess.run(ns.command(vorn), cwd=tmp_path, capture_output=True, timeout=30)
    assert run.returncode == 1
    assert b"Failed to get MAC from default route interface.\r\n" in run.stdout
    assert b"Initializing VornCore" not in run.stdout
    assert os.listdir(tmp_path) == []  # nothing started


def test_identity_follows_the_mac_and_the_keys_work(vorn, netns, tmp_path):
    ns = netns()
    master, slave = pty.openpty()
    proc = subprocess.Popen(ns.command(vorn, "port=/dev/ttyS1"), cwd=tmp_path, stdin=slave, stdout=slave,
                            stderr=slave, env={**os.environ, "TERM": "dumb"})
    ns.pids.append(proc.pid)
    os.close(slave)
    output = bytearray()

    os.set_blocking(master, False)

    def seen(text):
        try:
            while chunk := os.read(master, 65536):
                output.extend(chunk)
        except OSError:  # nothing more for now, or the program has closed its side
            pass
        return text.encode() in output

    try:
        assert wait_for(lambda: seen("Setting timezone to"), 30), output.decode(errors="replace")
        config = json.loads(read(tmp_path / "config.json"))
        assert config["id"] == DEVICE_ID
        assert (tmp_path / "certs").is_dir() and (tmp_path / "tmp").is_dir()

        os.write(master, b"s")
        assert wait_for(lambda: seen("StateMachineWorker stats enabled!"), 10)
        os.write(master, b"q")
        assert proc.wait(timeout=30) == 0
        seen("")
        text = output.decode(errors="replace")
        stop = text.index("VornController_Dispose")
        assert text.index("App_Dispose(b3c99a29-8a48-4cd1-8236-475447509b44)", stop) > stop
        assert "Rebooting..." not in text
    finally:
        os.close(master)
        if proc.poll() is None:
            proc.kill()
            proc.wait()
